#!/bin/sh
# sort of a large file with every allocation on the heap.
set -eu
preload=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
awk 'BEGIN { srand(7); for (i = 0; i < 400000; i++) printf "%08d line %d\n", int(rand() * 1e8), i }' \
  > "$dir/input"
LD_PRELOAD=$preload sort -S 64M "$dir/input" > "$dir/sorted"
LD_PRELOAD=$preload sort -c "$dir/sorted"
test "$(wc -l < "$dir/sorted")" -eq 400000
