#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The bash completion of the suite, as bash runs it:
#   completion_test.sh COMPLETION BIN_DIR PROGRAM...
# Every program is completed; a pack tool's "-" offers every flag its usage
# screen (--help) shows; its file name offers the files
# of its extension and directories; mcflash offers its commands and slots,
# mcrig its commands, slots, pack kinds and faults.
set -euo pipefail
completion=$1
bin=$2
shift 2
programs=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
problem() {
  echo "FAIL: $*" >&2
  fail=1
}

# The words the completion offers for a command line, the last word being
# completed, one a line, sorted.
offers() {
  (
    cd "$work"
    # shellcheck disable=SC1090
    source "$completion"
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    spec=$(complete -p "$1")
    function=$(sed -n 's/.*-F \([^ ]*\) .*/\1/p' <<<"$spec")
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u
  )
}

expect() {
  local want=$1
  shift
  local got
  got=$(offers "$@")
  [ "$got" = "$want" ] || problem "'$*' offers [${got//$'\n'/ }], not [${want//$'\n'/ }]"
}

mkdir -p "$work/sub"
touch "$work/DATA.MCT" "$work/other.mct" "$work/MASTER.MCI" "$work/notes.txt" "$work/PACK.BIN"

for p in "${programs[@]}"; do
  bash -c "source '$completion' && complete -p $p" >/dev/null 2>&1 || problem "$p is not completed"
  case $p in
    mcflash)
      expect $'--help\n--version\nR\nW' mcflash ""
      expect $'1\n2\n3\n4\n5\n6\n7\n8' mcflash W ""
      expect $'MASTER.MCI\nPACK.BIN\nsub/' mcflash W 3 ""
      ;;
    mcimage)
      expect $'--help\n--version\ncheck\ndiff\nget\ninfo\nls\nnew\nput' mcimage ""
      expect $'MASTER.MCI\nPACK.BIN\nsub/' mcimage ls ""
      expect $'DATA.MCT\nother.mct\nsub/' mcimage put MASTER.MCI DATA ""
      expect $'128k\n16k' mcimage new X.MCI --size 1
      expect $'--help\n-d\n-f\n-o' mcimage get MASTER.MCI DATA -
      ;;
    mcrig)
      expect $'--help\n--version\ndemo\nfault\ninit\ninsert\nread\nremove\nserve\nshow' mcrig ""
      expect $'0\n1\n2\n3\n4\n5\n6\n7\n8\n9' mcrig read rig ""
      expect $'eprom:128k\neprom:16k' mcrig insert rig 1 eprom:1
      expect $'flip=' mcrig fault rig fl
      expect $'--image' mcrig insert rig 1 eprom:8k --im
      ;;
    *)
      # Every flag its usage screen shows.
      usage=$(cd "$work" && "$bin/$p" --help </dev/null | grep -o '^\[ -[a-zA-Z]' | tr -d '[ ' |
        tr 'A-Z' 'a-z' | sort -u)
      [ -n "$usage" ] || problem "$p --help shows no flags"
      missing=$(comm -23 <(echo "$usage") <(offers "$p" -))
      [ -z "$missing" ] || problem "'$p -' does not offer ${missing//$'\n'/ }"
      case $p in
        mcdump | mcdumps | mcburns) expect $'MASTER.MCI\nsub/' "$p" "" ;;
        *) expect $'DATA.MCT\nother.mct\nsub/' "$p" "" ;;
      esac
      expect $'--help\n--version' "$p" --
      ;;
  esac
done
exit $fail
