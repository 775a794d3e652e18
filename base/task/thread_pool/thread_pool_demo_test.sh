#!/bin/sh
# Runs thread_pool_demo on two processors and checks the limits it reports:
# max(3, 2 - 1) = 3 foreground tasks, of which 2 may be BEST_EFFORT, and a
# utility limit of max(2, 3 / 2) = 2.
set -eu
demo="$1"
out=$(taskset -c 0-1 "$demo")
printf '%s\n' "$out"
for expected in \
    'on 2 processors' \
    'group Foreground: 3 max tasks, 2 max best-effort tasks' \
    'group Utility: 2 max tasks (not created)' \
    'group Audio: 2 max tasks'; do
  if ! printf '%s\n' "$out" | grep -qF "$expected"; then
    echo "thread_pool_demo_test: missing \"$expected\"" >&2
    exit 1
  fi
done
