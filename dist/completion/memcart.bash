# SPDX-License-Identifier: GPL-2.0-or-later
# bash completion for the MEMCART copier suite: the pack tools, mcflash,
# mcimage and mcrig. Installed once per program under
# share/bash-completion/completions/, where bash-completion loads it by the
# command's name; every copy sets up all the programs.

# The flags of each pack tool's usage screen (each letter takes its value
# glued on: -lLOG, -w0x0F, -f;), and the extension its file name gets.
_memcart_flags() {
  case $1 in
    mcdump | mcdumps) echo "-a -d -e -f -l -o -p -r -s -t -u" ;;
    mcget | mcgets) echo "-a -c -d -e -f -l -p -s -t -v -w -x" ;;
    mcput | mcputs) echo "-a -b -e -f -l -m -p -s -t -w" ;;
    mcburns) echo "-b -e -l -m -p -s -t -w" ;;
  esac
}

_memcart_extension() {
  case $1 in
    mcdump | mcdumps | mcburns) echo MCI ;;
    *) echo MCT ;;
  esac
}

# Directories, and the files whose extension (in either case) is one of
# the extensions given, for a name the programs complete themselves.
_memcart_files() {
  local cur=$1 f e
  shift
  local IFS=$'\n'
  COMPREPLY+=($(compgen -d -S / -- "$cur"))
  for f in $(compgen -f -- "$cur"); do
    [[ -d $f ]] && continue
    for e in "$@"; do
      if [[ ${f##*.} == "${e^^}" || ${f##*.} == "${e,,}" ]]; then
        COMPREPLY+=("$f")
        break
      fi
    done
  done
}

_memcart_tool() {
  local cur=${COMP_WORDS[COMP_CWORD]} program=${1##*/}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 && $cur == --* ]]; then
    COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
    return
  fi
  case $cur in
    -l*)
      # The log: any file name after -l.
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -P -l -- "${cur#-l}"))
      ;;
    -p*)
      case $program in
        mcdumps | mcgets | mcputs | mcburns) COMPREPLY=($(compgen -W "-p1 -p2" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "-p0 -p1 -p2 -p0b -p1b -p2b" -- "$cur")) ;;
      esac
      ;;
    -b*)
      COMPREPLY=($(compgen -W "-b0 -b8 -b16 -b32 -b64 -b128" -- "$cur"))
      ;;
    -*)
      COMPREPLY=($(compgen -W "$(_memcart_flags "$program")" -- "$cur"))
      ;;
    *)
      compopt -o filenames 2>/dev/null
      _memcart_files "$cur" "$(_memcart_extension "$program")"
      ;;
  esac
}

_memcart_mcflash() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  case $COMP_CWORD in
    1) COMPREPLY=($(compgen -W "R W --help --version" -- "$cur")) ;;
    2) COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8" -- "$cur")) ;;
    3)
      compopt -o filenames 2>/dev/null
      _memcart_files "$cur" BIN MCI MCB
      ;;
  esac
}

_memcart_mcrig() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="init demo insert remove show read serve fault"
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]} IFS=$'\n'
  case $prev in
    --image)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --port)
      COMPREPLY=($(compgen -W $'spp\nps2\nhalfps2\nnone\necp\necp:0xDC00,0xD880' -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    local options=""
    case $command in
      init) options=$'--number\n--type\n--model\n--com1\n--com2\n--loop\n--port\n--no-cable' ;;
      insert) options=$'--image\n--weak\n--dead\n--erase-pulses\n--program-us' ;;
      fault) options=--clear ;;
    esac
    COMPREPLY=($(compgen -W "$options"$'\n--help' -- "$cur"))
    return
  fi
  # The bench directory first, then each command's own words.
  if [[ $COMP_CWORD -eq 2 ]]; then
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$cur"))
    return
  fi
  case $command in
    insert | remove | read)
      if [[ $COMP_CWORD -eq 3 ]]; then
        local slots=$'0\n1\n2\n3\n4\n5\n6\n7\n8'
        [[ $command == read ]] && slots+=$'\n9'
        COMPREPLY=($(compgen -W "$slots" -- "$cur"))
      elif [[ $command == insert && $COMP_CWORD -eq 4 ]]; then
        COMPREPLY=($(compgen -W $'eprom:8k\neprom:16k\neprom:32k\neprom:64k\neprom:128k\nram:8k\nram:16k\nram:32k\nram:64k\nram:128k\nflash:89b4x2\ngen1:32k' -- "$cur"))
      elif [[ $command == read && $COMP_CWORD -eq 4 ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
      fi
      ;;
    fault)
      COMPREPLY=($(compgen -W $'silent\nvanish=\nshort=\nlate=\noversize\nflip=\nstuck=\nnoise=\nunplug=\npull=\nvpp=' -- "$cur"))
      compopt -o nospace 2>/dev/null
      ;;
  esac
}

_memcart_mcimage() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "info ls get put new diff check --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]} IFS=$'\n'
  case $prev in
    --size)
      COMPREPLY=($(compgen -W $'8k\n16k\n32k\n64k\n128k' -- "$cur"))
      return
      ;;
    -o)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -f) return ;;
  esac
  if [[ $cur == -* ]]; then
    local options=""
    case $command in
      get) options=$'-d\n-f\n-o' ;;
      put) options=$'-a\n-f' ;;
      new) options=$'--size\n--linear\n--paged\n--ram\n--protected\n--bootable\n--plain' ;;
    esac
    COMPREPLY=($(compgen -W "$options"$'\n--help' -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  # put's third word is its text file; every other word is an image.
  if [[ $command == put && $COMP_CWORD -eq 4 ]]; then
    _memcart_files "$cur" MCT
  else
    _memcart_files "$cur" MCI BIN
  fi
}

complete -F _memcart_tool mcdump mcdumps mcget mcgets mcput mcputs mcburns
complete -F _memcart_mcflash mcflash
complete -F _memcart_mcimage mcimage
complete -F _memcart_mcrig mcrig
