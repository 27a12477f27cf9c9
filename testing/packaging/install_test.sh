#!/usr/bin/env bash
# The tool component of a plain `cmake --install`, file by file, and what it installed
# working from there: the program, its man page, and its completions where bash-completion
# and fish look for them.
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
# Both shells look under each XDG data directory; fish only for a command on the PATH.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  loaded=$(XDG_DATA_DIRS=$prefix/share bash --norc -c 'source /usr/share/bash-completion/bash_completion
    __load_completion velk_roomdeck && complete -p velk_roomdeck')
  [ "$loaded" = "complete -F _velk_roomdeck velk_roomdeck" ] || fail "bash-completion loaded '$loaded'"
fi
if command -v fish >/dev/null; then
  offered=$(HOME=$work PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share:/usr/share \
    fish -c 'complete -C "velk_roomdeck us"' | cut -f1)
  [ "$offered" = users ] || fail "fish offered '$offered' for 'velk_roomdeck us'"
fi
echo "tool component: every file in its place"
