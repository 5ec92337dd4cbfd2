# Bash completion for kpz, kpz-modem and kpz-trace, installed under each name.
# The options and the fault names come from the programs' own --help, so that
# this file never lists them a second time.

# The options a program's --help lists: "--trace=" for "--trace=FILE", and
# both "-o" and "--output=" for "-o, --output=FILE".
_kpz_options() {
  "$1" --help 2>/dev/null |
    sed -nE 's/^  (-[a-z], )?(--[a-z][a-z-]*=?).*/\1\2/p' | sed -E 's/, /\n/' | sort -u
}

# The fault names of kpz --help, each up to its "=": "check-byte=".
_kpz_faults() {
  "$1" --help 2>/dev/null |
    sed -nE '/--modem-fault=/,/^  --/{s/^ {20,}([a-z][a-z-]*)(=?).*/\1\2/p}'
}

# kpz beside the program being completed, or on the PATH.
_kpz_beside() {
  local dir
  dir=$(dirname -- "$1")
  if [[ $1 == */* && -x $dir/kpz ]]; then
    printf '%s\n' "$dir/kpz"
  else
    printf 'kpz\n'
  fi
}

# Serial devices and ptys that start with $1; not the consoles (/dev/tty,
# /dev/tty0 to tty63), which the programs refuse.
_kpz_serial_devices() {
  local device
  for device in /dev/tty* /dev/pts/[0-9]*; do
    [[ -e $device && $device == "$1"* ]] || continue
    [[ $device == /dev/tty || $device =~ ^/dev/tty[0-9]+$ ]] && continue
    printf '%s\n' "$device"
  done
}

_kpz_complete() {
  local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} option=""
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # Bash splits "--line=/dev/tt" at "=": the option is the word before it.
  if [[ $cur == "=" ]]; then
    option=$prev
    cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()
  local name=${program##*/}
  case $name:$option in
    *:--line)
      COMPREPLY=($(compgen -W modem -- "$cur") $(_kpz_serial_devices "$cur"))
      return
      ;;
    kpz:--modem-fault | kpz-modem:--fault)
      local kpz=$program
      [[ $name == kpz-modem ]] && kpz=$(_kpz_beside "$program")
      COMPREPLY=($(compgen -W "$(_kpz_faults "$kpz")" -- "$cur"))
      [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      return
      ;;
    *:--uart)
      COMPREPLY=($(compgen -W "8250 16450 16550" -- "$cur"))
      return
      ;;
    *:--com)
      COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur"))
      return
      ;;
    *:--dump-image)
      COMPREPLY=($(compgen -W "loader modem" -- "$cur"))
      return
      ;;
    *:--trace | *:--summary | *:--loader-hex | *:--modem-hex | *:--output)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    *:?*)
      return  # a number or another value of the user's own
      ;;
  esac
  if [[ $name == kpz-trace && $prev == -o ]]; then
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_kpz_options "$program")" -- "$cur"))
    [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  case $name in
    kpz-trace)
      if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "summary plot vcd" -- "$cur"))
      else
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
    kpz-modem)
      COMPREPLY=($(_kpz_serial_devices "$cur"))
      ;;
  esac
}

complete -F _kpz_complete kpz kpz-modem kpz-trace
