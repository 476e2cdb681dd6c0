#!/bin/bash
# The bash completion, loaded by bash-completion as it is installed: what it offers for a
# table of command lines. Exits 77 (skipped) where bash-completion is not installed.
# usage: zucollect_completion_test.sh COMPLETION ZUCOLLECT [EMULATOR words joined by '|']
set -u
completion=$1
program=$2
emulator=$(printf '%s' "${3:-}" | tr '|' ' ')
library=/usr/share/bash-completion/bash_completion
[ -f "$library" ] || { echo "bash-completion is not installed"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zucollect-completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
# The completion asks zucollect itself for the method ids: the built one, under the
# build's emulator in a cross build.
printf '#!/bin/sh\nexec %s %s "$@"\n' "$emulator" "$program" >"$scratch/zucollect"
chmod +x "$scratch/zucollect"
PATH=$scratch:$PATH

# shellcheck disable=SC1090
source "$library"
# shellcheck disable=SC1090
source "$completion"

failed=0
# offers "COMMAND LINE" "EXPECTED WORDS": the words completed for the line's last word
# (the line as readline splits it, with the cursor at its end).
offers() {
  local line=$1 expected=$2
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _zucollect zucollect "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$expected" ]; then
    echo "zucollect_completion_test: '$line' offers '$got', expected '$expected'" >&2
    failed=1
  fi
}

offers "zucollect --no-s" "--no-system-info"
offers "zucollect --sum" "--summary"
offers "zucollect --qu" "--quiet"
# After "--" zucollect takes no options: none is offered.
offers "zucollect -- --" ""
offers "zucollect --summary -- -" ""
# Method ids for the lists, as zucollect lists them; in a list, after the last comma.
offers "zucollect --exclude 100" "100 1000 1001 1002 1003 1004 1005 1006 1007 1008 1009"
offers "zucollect --include 1003,101" "1003,101 1003,1010 1003,1011 1003,1012 1003,1013 1003,1017"
offers "zucollect --include 1003,1013,102" "1003,1013,1022 1003,1013,1023"
offers "zucollect --format " "json"
[ "$failed" -eq 0 ] && echo "completion: every case offers what it should"
exit "$failed"
