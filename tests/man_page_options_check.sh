#!/bin/sh
# tests/man_page_options_check.sh PROGRAM PAGE: the man page names every option
# that the program's --help lists, by its long name and by its short one
# ("-h, --help"), so that an option added to the program's table without a
# word in its page is caught.
help=$("$1" --help) || exit 1
options=$(printf '%s\n' "$help" | sed -nE 's/^  (-[a-z], )?(--[a-z][a-z-]*).*/\1\2/p' |
  sed -E 's/, /\n/')
[ -n "$options" ] || { printf '%s --help lists no option\n' "$1"; exit 1; }
status=0
for option in $options; do
  # The page writes each dash as \-; the option ends where a word would.
  escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
  if ! grep -q -- "$escaped\\b" "$2"; then
    printf '%s: %s is not in %s\n' "$1" "$option" "$2"
    status=1
  fi
done
exit $status
