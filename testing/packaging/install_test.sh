#!/usr/bin/env bash
# The tool component of a plain `cmake --install`, file by file, and what it installed
# working from there: the program and its man page.
#   install_test.sh <build dir> <work dir> <version>
set -euo pipefail
build_dir=$1 work=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" --component tool >/dev/null
expected="bin/velk_roomdeck
share/bash-completion/completions/velk_roomdeck
share/doc/velk-roomdeck/LICENSE
share/doc/velk-roomdeck/README.md
share/fish/vendor_completions.d/velk_roomdeck.fish
share/man/man1/velk_roomdeck.1
share/zsh/vendor-completions/_velk_roomdeck"
diff <(echo "$expected") <(cd "$prefix" && find . -type f | sed 's|^\./||' | sort) ||
  fail "the tool component installs other files than these"

[ "$("$prefix/bin/velk_roomdeck" --version)" = "velk_roomdeck $version" ] || fail "--version"
MANPATH=$prefix/share/man MANWIDTH=80 man velk_roomdeck 2>/dev/null | grep -q '^COMMANDS' ||
  fail "man does not find the page under the prefix"
echo "tool component: every file in its place"
