#!/bin/sh
# The manual page: mandoc -Tlint finds nothing (no error, warning or style message), no
# punctuation stands apart from its word, and its exit statuses are listed in ascending
# order. Exits 77 (skipped) where mandoc is not
# installed.
# usage: zucollect_manual_test.sh MANUAL
set -u
manual=$1
command -v mandoc >/dev/null 2>&1 || { echo "mandoc is not installed"; exit 77; }

messages=$(mandoc -Tlint "$manual" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$messages" ]; then
  printf '%s\n' "$messages" >&2
  echo "zucollect_manual_test: mandoc -Tlint exits $status" >&2
  exit 1
fi
# Punctuation that a macro set apart from its word (".B word ." renders "word ."): the
# page as mandoc renders it has no blank before a full stop, comma, semicolon, colon or
# closing parenthesis that ends a word.
apart=$(mandoc -Tascii "$manual" | sed "s/.\x08//g" | grep -n ' [.,;:)]\( \|$\)' || true)
if [ -n "$apart" ]; then
  printf '%s\n' "$apart" >&2
  echo "zucollect_manual_test: punctuation set apart from its word, above" >&2
  exit 1
fi
# The tags of the EXIT STATUS section: each ".B N" right after a ".TP".
statuses=$(sed -n '/^\.SH "EXIT STATUS"/,/^\.SH /p' "$manual" | sed -n '/^\.TP/{n;s/^\.B \([0-9][0-9]*\)$/\1/p;}' |
           tr '\n' ' ')
[ -n "$statuses" ] || { echo "zucollect_manual_test: no exit status listed" >&2; exit 1; }
sorted=$(printf '%s' "$statuses" | tr ' ' '\n' | sort -n | tr '\n' ' ')
[ "$statuses" = "$sorted" ] ||
  { echo "zucollect_manual_test: exit statuses listed as $statuses" >&2; exit 1; }
echo "manual: mandoc -Tlint is clean; exit statuses $statuses"
