#!/usr/bin/env bash
# Builds the Debian packages with scripts/package, checks what they hold and declare,
# extracts the tool's package into a temporary root and runs what it installed; builds
# them a second time elsewhere, under another umask and time zone, for the same bytes.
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
package() {
  local dir=$1
  shift
  env "$@" "$source_dir/scripts/package" "$dir" >"$dir.log" 2>&1 || {
    cat "$dir.log"
    fail "scripts/package failed"
  }
}
package "$work/build"
cat "$work/build.log"
tool=$work/build/velk-roomdeck_${version}_amd64.deb
dev=$work/build/libvelk-dev_${version}_amd64.deb
[ -f "$tool" ] || fail "no $tool"
[ -f "$dev" ] || fail "no $dev"

files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
expected_tool="./usr/bin/velk_roomdeck
./usr/share/bash-completion/completions/velk_roomdeck
./usr/share/doc/velk-roomdeck/README.md.gz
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

# Debian policy 12.3: documentation over 4 kB is compressed; the copyright file never is.
for deb in "$tool" "$dev"; do
  big=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $3 > 4096 && $6 ~ /^\.\/usr\/share\/doc\// && $6 !~ /\.gz$/ {print $6}')
  [ -z "$big" ] || fail "$(basename "$deb") has documentation over 4 kB uncompressed: $big"
done

field() { dpkg-deb -f "$1" "$2"; }
for deb in "$tool" "$dev"; do
  # No placeholder address: the field is left out until the project has a page.
  if dpkg-deb -f "$deb" | grep -qi '^Homepage:'; then fail "$(basename "$deb") has a Homepage field"; fi
  [ -n "$(field "$deb" Maintainer)" ] || fail "$(basename "$deb") has no Maintainer"
done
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

# The dates the packages carry are the source's, not the build's: SOURCE_DATE_EPOCH, else
# the last commit's (the test knows the commit only in a checkout of the tree itself).
epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ] && [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$(realpath "$source_dir")" ]; then
  epoch=$(git -C "$source_dir" log -1 --format=%ct)
fi
if [ -n "$epoch" ]; then
  day=$(date -u -d "@$epoch" +%F)
  zcat "$page" | grep -qx "\.TH VELK_ROOMDECK 1 $day .*" ||
    fail "the man page is not dated $day: $(zcat "$page" | grep '^\.TH')"
  stamp=$(date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S +0000')
  zcat "$root/usr/share/doc/velk-roomdeck/changelog.gz" | grep -qF ">  $stamp" ||
    fail "the changelog is not dated $stamp: $(zcat "$root/usr/share/doc/velk-roomdeck/changelog.gz" | tail -1)"
fi

# Again, in another directory, with another umask, time zone and locale: the same bytes.
(umask 0027 && package "$work/again" TZ=Pacific/Kiritimati LC_ALL=C.UTF-8)
for deb in "$tool" "$dev"; do
  again=$work/again/$(basename "$deb")
  cmp "$deb" "$again" || fail "a second build of $(basename "$deb") differs: $(cmp -l "$deb" "$again" | wc -l) bytes"
done
echo "packages: the same bytes from a second build"
