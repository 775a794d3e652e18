#!/bin/sh
# Load on GET /status over loopback with wrk, for comparing builds:
#
#   bench/status_load.sh [build dir] [seconds] [connections]
#
# Starts the server on a port the system chooses, runs wrk against it,
# prints the requests per second and fails when wrk saw errors. Run by
# hand; not a test.
set -eu
build_dir="${1:-out/default}"
seconds="${2:-3}"
connections="${3:-16}"
server="$build_dir/webdriver/ziveziverovu"
[ -x "$server" ] || { echo "no server program at $server" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$server" --port=0 >"$work/out" 2>"$work/err" &
pid=$!
port=
for _ in $(seq 1 200); do
  port=$(sed -n 's/^.* was started successfully on port \([0-9]*\)\.$/\1/p' "$work/out")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/out" "$work/err" >&2; exit 1; }
  sleep 0.05
done
[ -n "$port" ] || { echo "server did not start" >&2; exit 1; }

timeout $((seconds + 30)) wrk --threads 2 --connections "$connections" \
  --duration "${seconds}s" --timeout 5s "http://127.0.0.1:$port/status" \
  >"$work/wrk"
rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk")
errors=$(awk '/Socket errors|Non-2xx/ {print}' "$work/wrk")
echo "GET /status: $rps requests/s ($connections connections, ${seconds}s)"
if [ -n "$errors" ]; then
  cat "$work/wrk" >&2
  exit 1
fi
curl --silent --max-time 10 "http://127.0.0.1:$port/shutdown" >/dev/null || true
