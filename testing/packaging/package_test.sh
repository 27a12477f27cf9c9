#!/usr/bin/env bash
# Builds the Debian packages with scripts/package, checks what they hold and declare,
# extracts the tool's package into a temporary root and runs what it installed.
#   package_test.sh <source dir> <work dir> <version>
# Exits 77 (skipped) where dpkg-deb is missing.
set -euo pipefail
source_dir=$1 work=$2 version=$3
if ! command -v dpkg-deb >/dev/null; then
  echo "skipped: dpkg-deb is not installed"
  exit 77
fi
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$source_dir/scripts/package" "$work/build" >"$work/package.log" 2>&1 || {
  cat "$work/package.log"
  fail "scripts/package failed"
}
cat "$work/package.log"
tool=$work/build/velk-roomdeck_${version}_amd64.deb
dev=$work/build/libvelk-dev_${version}_amd64.deb
[ -f "$tool" ] || fail "no $tool"
[ -f "$dev" ] || fail "no $dev"

files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
expected_tool="./usr/bin/velk_roomdeck
./usr/share/bash-completion/completions/velk_roomdeck
./usr/share/doc/velk-roomdeck/README.md
./usr/share/doc/velk-roomdeck/changelog.gz
./usr/share/doc/velk-roomdeck/copyright
./usr/share/fish/vendor_completions.d/velk_roomdeck.fish
./usr/share/man/man1/velk_roomdeck.1.gz
./usr/share/zsh/vendor-completions/_velk_roomdeck"
diff <(echo "$expected_tool") <(files "$tool") || fail "velk-roomdeck holds other files than these"

dev_files=$(files "$dev")
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
for name in text events paths logger json openrpc roomdeck_sdk proc_sdk; do
  pc=${name//_/-}
  for f in "./$libdir/libvelk_$name.a" "./$libdir/pkgconfig/velk-$pc.pc"; do
    grep -qxF "$f" <<<"$dev_files" || fail "libvelk-dev lacks $f"
  done
done
for f in "./$libdir/cmake/velk/velkConfig.cmake" "./$libdir/cmake/velk/velkConfigVersion.cmake" \
  "./$libdir/cmake/velk/velkTargets.cmake" ./usr/include/velk/logger/logger.hpp \
  ./usr/include/velk/roomdeck/methods.hpp ./usr/share/doc/libvelk-dev/copyright; do
  grep -qxF "$f" <<<"$dev_files" || fail "libvelk-dev lacks $f"
done
unexpected=$(grep -vE "^\./($libdir/(libvelk_[a-z0-9_]+\.a|pkgconfig/velk-[a-z0-9-]+\.pc|cmake/velk/velk[A-Za-z-]+\.cmake)|usr/include/velk/[a-z0-9_]+/[a-z0-9_]+\.hpp|usr/share/doc/libvelk-dev/(copyright|changelog\.gz))$" <<<"$dev_files" || true)
[ -z "$unexpected" ] || fail "libvelk-dev holds unexpected files: $unexpected"

field() { dpkg-deb -f "$1" "$2"; }
grep -q 'libc6' <<<"$(field "$tool" Depends)" || fail "Depends without libc6: $(field "$tool" Depends)"
[ "$(field "$tool" Recommends)" = libcurl4 ] || fail "Recommends: $(field "$tool" Recommends)"
if grep -q curl <<<"$(field "$tool" Depends)"; then fail "libcurl in Depends"; fi
field "$tool" Description | grep -q 'loaded only when' || fail "the description does not say why libcurl4 is only recommended"

root=$work/root
dpkg-deb -x "$tool" "$root"
binary=$root/usr/bin/velk_roomdeck
file "$binary" | grep -q ', stripped' || fail "not stripped: $(file "$binary")"
[ "$("$binary" --version)" = "velk_roomdeck $version" ] || fail "--version printed '$("$binary" --version)'"
page=$root/usr/share/man/man1/velk_roomdeck.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings on the installed page: $warnings"
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^COMMANDS' || fail "the installed page has no COMMANDS"
echo "installed binary: $(stat -c %s "$binary") bytes, stripped"
