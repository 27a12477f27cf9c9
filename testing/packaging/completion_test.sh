#!/usr/bin/env bash
# Runs the table in completion_cases.txt through a generated completion script in the
# real shell it is written for, in a directory of a few files, with the tool on PATH and a
# proxy stand-in serving its profiles.
#   completion_test.sh bash|zsh|fish <script> <cases> <tool> <source dir>
# Exits 77 (skipped) when the shell is not installed.
set -uo pipefail
shell=$1 script=$2 cases=$3 tool=$4 source=$5
if ! command -v "$shell" >/dev/null; then
  echo "skipped: $shell is not installed"
  exit 77
fi
work=$(mktemp -d)
proxies=()
cleanup() {
  for pid in "${proxies[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# The places a completion may ask: a proxy that answers, one that never does, none.
mkdir -p "$work/bin" "$work/files/notes" "$work/home"
ln -s "$tool" "$work/bin/velk_roomdeck"
touch "$work/files/message.txt" "$work/files/minutes.md" "$work/files/other"
export PATH="$work/bin:$PATH" HOME="$work/home"
unset VELK_PROFILE VELK_LOG VELK_PROC_SOCKET
start_proxy() { # <socket dir> [behaviour]
  mkdir -p "$1/velk_roomdeck"
  python3 "$source/testing/proxy/server.py" --socket "$1/velk_roomdeck/rpc.sock" \
    --seed "$source/testing/proxy/test_seed.json" ${2:+--behaviour "$2"} 2>/dev/null &
  proxies+=($!)
  for _ in $(seq 100); do [ -S "$1/velk_roomdeck/rpc.sock" ] && return; sleep 0.05; done
  echo "FAIL: the proxy stand-in did not come up"; exit 1
}
start_proxy "$work/serving"
echo '{"delay_ms": 30000}' >"$work/silent.json"
start_proxy "$work/silent" "$work/silent.json"
mkdir -p "$work/nobody"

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
  # fish offers an attached value with its option (--profile=main): the value alone here.
  fish --no-config -c 'source $argv[1]; or exit 1; complete -C $argv[2]' "$script" "$1" |
    sed 's/^--[a-z-]*=//'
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
      # Named apart from the arrays of the caller, which are read by name.
      local -a __names __shown; local __o __from=""; integer __array=0 __k
      while getopts "ld:a" __o; do
        [[ $__o == a ]] && __array=1
        [[ $__o == d ]] && __from=$OPTARG
      done
      shift $((OPTIND - 1))
      if (( __array )); then __names=(${(P)1}); else __names=("$@"); fi
      [[ -n $__from ]] && __shown=("${(@P)__from}")
      # A candidate and, where it is shown with one, its description.
      for (( __k = 1; __k <= $#__names; __k++ )); do
        [[ $__names[__k] == ${PREFIX}* ]] || continue
        if [[ -n $__from ]]; then
          printf "%s\t%s\n" "$__names[__k]" "${__shown[__k]#*  -- }"
        else
          print -r -- "$__names[__k]"
        fi
      done
    }
    _message() { : }
    # _files is the completion system'"'"'s own: here the names it would start from.
    _files() { local -a f; f=(${PREFIX}*(N)); print -rl -- $f }
    words=(${=2})
    [[ $2 == *" " ]] && words+=("")
    CURRENT=${#words}
    PREFIX=$words[CURRENT] SUFFIX=""
    "${3:t}"' _ "$work/fpath" "$1" "$script"
}

failures=0
cd "$work/files"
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
  # A leading "!" asks where no proxy listens, "~" where one never answers.
  export VELK_SOCKET_DIR=$work/serving
  case $case_line in
    '!'*) VELK_SOCKET_DIR=$work/nobody case_line=${case_line#!} ;;
    '~'*) VELK_SOCKET_DIR=$work/silent case_line=${case_line#\~} ;;
  esac
  IFS='|' read -r line want unwanted <<<"$case_line"
  # One candidate a line, with its description after a tab where the shell shows one.
  offered=$("candidates_$shell" "$line" 2>"$work/stderr" | grep -v '^$')
  got=$(printf '%s\n' "$offered" | cut -f1 | grep -v '^$' | tr '\n' ' ' | sed 's/ $//')
  if [ -s "$work/stderr" ]; then
    echo "FAIL [$shell] '$line' wrote on standard error: $(cat "$work/stderr")"
    failures=$((failures + 1))
  fi
  ok=1
  case $want in
    =*) [ "$got" = "${want#=}" ] || ok=0 ;;
    @*)
      # bash lists names alone; zsh and fish show each with its description.
      if [ "$shell" = bash ]; then
        [[ " $got " == *" ${want#@} "* ]] || ok=0
      else
        printf '%s\n' "$offered" | grep -qxF -e "${want#@}"$'\t'"$unwanted" || ok=0
      fi
      ;;
    +*)
      for w in ${want#+}; do [[ " $got " == *" $w "* ]] || ok=0; done
      for w in ${unwanted#-}; do [[ " $got " == *" $w "* ]] && ok=0; done
      ;;
  esac
  if ((!ok)) && [[ $want == @* ]]; then
    echo "FAIL [$shell] '$line': offered '$offered', want '${want#@}' described as '$unwanted'"
    failures=$((failures + 1))
  elif ((!ok)); then
    echo "FAIL [$shell] '$line': got '$got', want '$want' ${unwanted:+(not '${unwanted#-}')}"
    failures=$((failures + 1))
  fi
done <"$cases"
((failures == 0)) || exit 1
echo "$shell: every case offers what it should"
