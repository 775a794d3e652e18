#!/bin/sh
# Every allocation entry point must be in the program's dynamic symbol
# table, or shared libraries would bind to the C library's.
set -eu
program=$1
shift
symbols=$(nm -D --defined-only "$program" | awk '{print $3}')
missing=0
for name in "$@"; do
  if ! printf '%s\n' "$symbols" | grep -qx "$name"; then
    echo "not exported: $name"
    missing=1
  fi
done
exit $missing
