#!/usr/bin/env bash
# Every stand-in and helper answers --help and -h with its usage on standard output and
# status 0, and creates nothing: no socket named --help, none at its default place.
#   help_test.sh <source dir>
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for script in ui/server.py proxy/server.py proc/server.py http/server.py listener.py \
  support/on_terminal.py; do
  for flag in --help -h; do
    # A stand-in that starts serving instead never ends by itself.
    out=$(cd "$work" && HOME=$work VELK_SOCKET_DIR=$work timeout 10 \
      python3 "$source_dir/testing/$script" "$flag" 2>"$work.err") || {
      echo "FAIL: $script $flag: status $?: $(cat "$work.err")"
      status=1
    }
    grep -qi 'usage' <<<"$out" || { echo "FAIL: $script $flag printed no usage: $out"; status=1; }
    left=$(ls -A "$work")
    [ -z "$left" ] || { echo "FAIL: $script $flag created: $left"; status=1; rm -rf "${work:?}"/* "$work"/.[!.]*; }
  done
done
rm -f "$work.err"
exit $status
