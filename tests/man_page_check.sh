#!/bin/sh
# tests/man_page_check.sh PAGE...: each man page renders at 80 columns (as
# MANWIDTH=80 man does) with no warning from groff and no line wider.
status=0
for page in "$@"; do
  warnings=$(groff -man -Tutf8 -rLL=80n -ww "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    printf '%s: %s\n' "$page" "$warnings"
    status=1
  fi
  # Plain text (no bold or underline sequences), measured in columns.
  width=$(groff -man -Tutf8 -rLL=80n -P-cbou "$page" 2>/dev/null | LC_ALL=C.UTF-8 wc -L)
  if [ "$width" -gt 80 ]; then
    printf '%s: a line %s columns wide\n' "$page" "$width"
    groff -man -Tutf8 -rLL=80n -P-cbou "$page" 2>/dev/null | LC_ALL=C.UTF-8 awk 'length > 80'
    status=1
  fi
done
exit $status
