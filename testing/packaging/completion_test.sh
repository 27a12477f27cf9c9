#!/usr/bin/env bash
# Runs the table in completion_cases.txt through a generated completion script in the
# real shell it is written for.
#   completion_test.sh bash|zsh|fish <script> <cases>
# Exits 77 (skipped) when the shell is not installed.
set -uo pipefail
shell=$1 script=$2 cases=$3
if ! command -v "$shell" >/dev/null; then
  echo "skipped: $shell is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# candidates <line>: what the shell offers for the last word of <line>, one a line.
candidates_bash() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    # readline splits at "=" (COMP_WORDBREAKS): --limit=10 is three words.
    line=${2//=/ = }
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$2 COMP_POINT=${#2}
    _velk_roomdeck velk_roomdeck "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$1"
}
candidates_fish() {
  fish --no-config -c 'source $argv[1]; or exit 1; complete -C $argv[2]' "$script" "$1" | cut -f1
}
candidates_zsh() {
  mkdir -p "$work/fpath"
  cp "$script" "$work/fpath/"
  # Outside a completion widget compadd and _message cannot run: these print what the
  # function hands them, matched against the word as compadd matches (by prefix).
  zsh -f -c '
    fpath=($1 $fpath)
    autoload -U "${3:t}"
    compadd() {
      local -a names; local o
      while getopts "ld:a" o; do :; done
      shift $((OPTIND - 1))
      names=(${(P)1})
      print -rl -- ${(M)names:#${PREFIX}*}
    }
    _message() { : }
    words=(${=2})
    [[ $2 == *" " ]] && words+=("")
    CURRENT=${#words}
    PREFIX=$words[CURRENT] SUFFIX=""
    "${3:t}"' _ "$work/fpath" "$1" "$script"
}

failures=0
if [ "$shell" = zsh ]; then
  zsh -n "$script" || { echo "FAIL [zsh] the script does not parse"; exit 1; }
  # Found and registered by the completion system, as from a vendor-completions directory.
  mkdir -p "$work/vendor"
  cp "$script" "$work/vendor/"
  registered=$(HOME=$work zsh -f -c 'fpath=($1 $fpath); autoload -U compinit
    compinit -u -d $HOME/.zcompdump; print -r -- ${_comps[velk_roomdeck]}' _ "$work/vendor")
  [ "$registered" = _velk_roomdeck ] || { echo "FAIL [zsh] compinit registered '$registered'"; exit 1; }
fi
while IFS= read -r case_line; do
  [[ -z $case_line || $case_line == \#* ]] && continue
  IFS='|' read -r line want unwanted <<<"$case_line"
  got=$("candidates_$shell" "$line" | grep -v '^$' | tr '\n' ' ' | sed 's/ $//')
  ok=1
  case $want in
    =*) [ "$got" = "${want#=}" ] || ok=0 ;;
    +*)
      for w in ${want#+}; do [[ " $got " == *" $w "* ]] || ok=0; done
      for w in ${unwanted#-}; do [[ " $got " == *" $w "* ]] && ok=0; done
      ;;
  esac
  if ((!ok)); then
    echo "FAIL [$shell] '$line': got '$got', want '$want' ${unwanted:+(not '${unwanted#-}')}"
    failures=$((failures + 1))
  fi
done <"$cases"
((failures == 0)) || exit 1
echo "$shell: every case offers what it should"
