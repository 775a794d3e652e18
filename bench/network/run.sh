#!/bin/sh
# Runs every network benchmark in turn and prints all their lines:
#
#   bench/network/run.sh [build dir] [rounds]
#
# Builds nothing: the build directory (out/default by default) must hold
# bench/network/network_benchmark. Each benchmark starts its own peers on
# 127.0.0.1 from temporary configurations and stops them; the DNS one needs
# root (it makes a network namespace). A quiet machine gives figures that
# mean something: each side's best of `rounds` (3 by default) counts.
set -u
build_dir="${1:-out/default}"
rounds="${2:-3}"
program="$build_dir/bench/network/network_benchmark"
[ -x "$program" ] || { echo "no benchmark program at $program" >&2; exit 1; }
status=0
for name in http1 http2 tls http3 dns ipc service-road; do
  "$program" --rounds="$rounds" "$name" || status=1
done
exit $status
