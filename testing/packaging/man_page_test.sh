#!/usr/bin/env bash
# The man page as man shows it: no warning from groff, every section a reader looks for,
# the commands written from the grammar, every global option in the synopsis, every exit
# status, and where the programs --start needs come from.
#   man_page_test.sh <page>
set -euo pipefail
page=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v man >/dev/null || { echo "skipped: man is not installed"; exit 77; }

for width in 80 60 200; do
  warnings=$(MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings at width $width: $warnings"
done
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS ENVIRONMENT FILES "EXIT STATUS" \
  EXAMPLES SECURITY "SEE ALSO"; do
  grep -qx "$section" <<<"$text" || fail "no section $section"
done
for command in health "users create --username" "users reset-password" "rooms disable" \
  "messages --room-id" stats "help \[COMMAND\]"; do
  grep -Eq "^   $command" <<<"$text" || fail "COMMANDS has no entry '$command'"
done
synopsis=$(sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' <<<"$text" | tr -s '[:space:]' ' ')
for option in --start --stop --status "--profile PROFILE" --json "-v..." "--timeout SECONDS"; do
  grep -qF -- "$option" <<<"$synopsis" || fail "SYNOPSIS lacks $option: $synopsis"
done
exit_status=$(sed -n '/^EXIT STATUS$/,/^EXAMPLES$/p' <<<"$text")
for status in 0 1 2 3 4 "130, 143"; do
  grep -Eq "^       $status( |\$)" <<<"$exit_status" || fail "EXIT STATUS lacks $status"
done
grep -q '^       VELK_PROFILE$' <<<"$(sed -n '/^ENVIRONMENT$/,/^FILES$/p' <<<"$text")" ||
  fail "ENVIRONMENT lacks VELK_PROFILE"
grep -q 'velk_roomdeck_server' <<<"$text" || fail "velk_roomdeck_server is not named"
grep -q 'velk_roomdeck_ui' <<<"$text" || fail "velk_roomdeck_ui is not named"
grep -q "proxy server's own programs, installed by its package" <<<"$(tr -s '[:space:]' ' ' <<<"$text")" || fail "not said where the programs come from"
echo "man page: every section, no warning"
