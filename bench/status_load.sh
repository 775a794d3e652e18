#!/bin/sh
# Load on GET /status over loopback with wrk, beside nginx serving the same
# reply:
#
#   bench/status_load.sh [build dir] [seconds] [connections] [runs]
#
# Starts the server on a port the system chooses and takes its /status
# reply. Then nginx (one worker, from a temporary configuration on
# 127.0.0.1 and a free port) answers /status with the same body and the
# same content headers. wrk loads the two in turns, `runs` times each, and
# each side's best run counts, so that a busy machine hurts both alike.
# Prints the server's requests per second and its ratio to nginx's; fails
# when wrk saw errors. Without nginx only the server is measured. Run by
# hand; not a test.
set -eu
build_dir="${1:-out/default}"
seconds="${2:-3}"
connections="${3:-16}"
runs="${4:-2}"
server="$build_dir/webdriver/ziveziverovu"
[ -x "$server" ] || { echo "no server program at $server" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
nginx=$(command -v nginx || ls /usr/sbin/nginx 2>/dev/null || true)

work=$(mktemp -d)
pid=
nginx_pid=
cleanup() {
  for p in $nginx_pid $pid; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Requests per second of one wrk run against URL $1; fails on socket errors
# or non-2xx answers.
one_rps() {
  timeout $((seconds + 30)) wrk --threads 2 --connections "$connections" \
    --duration "${seconds}s" --timeout 5s "$1" >"$work/wrk"
  if awk '/Socket errors|Non-2xx/ {found = 1} END {exit !found}' \
      "$work/wrk"; then
    cat "$work/wrk" >&2
    return 1
  fi
  awk '/^Requests\/sec:/ {print $2}' "$work/wrk"
}

max() { awk -v a="$1" -v b="$2" 'BEGIN {print (b > a) ? b : a}'; }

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
url="http://127.0.0.1:$port/status"

nginx_rps=
if [ -n "$nginx" ]; then
  curl --silent --show-error --max-time 10 --dump-header "$work/head" \
    --output "$work/body" "$url"
  content_type=$(sed -n 's/^[Cc]ontent-[Tt]ype: *\([^\r]*\).*$/\1/p' \
    "$work/head")
  # nginx's return text is single-quoted: escape what would end it.
  body=$(sed "s/[\\\\']/\\\\&/g" "$work/body")
  nginx_port=$(python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
  mkdir "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /status {
      default_type "$content_type";
      add_header cache-control no-cache;
      return 200 '$body';
    }
  }
}
EOF
  "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" \
    2>"$work/nginx/stderr" &
  nginx_pid=$!
  nginx_url="http://127.0.0.1:$nginx_port/status"
  for _ in $(seq 1 200); do
    curl --silent --max-time 1 --output /dev/null "$nginx_url" && break
    kill -0 "$nginx_pid" 2>/dev/null ||
      { cat "$work/nginx/stderr" "$work/nginx/error.log" >&2; exit 1; }
    sleep 0.05
  done
  # The same bytes, or the comparison means nothing.
  curl --silent --max-time 10 "$nginx_url" | cmp -s - "$work/body" ||
    { echo "nginx does not serve the server's body" >&2; exit 1; }
fi

# The two sides take turns, so that a spell of load from other programs
# falls on both alike.
rps=0
for _ in $(seq 1 "$runs"); do
  if [ -n "$nginx_pid" ]; then
    run=$(one_rps "$nginx_url")
    nginx_rps=$(max "${nginx_rps:-0}" "$run")
  fi
  run=$(one_rps "$url")
  rps=$(max "$rps" "$run")
done
if [ -n "$nginx_pid" ]; then
  kill "$nginx_pid"
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
fi
echo "GET /status: $rps requests/s ($connections connections, ${seconds}s)"
if [ -n "$nginx_rps" ]; then
  echo "nginx, one worker: $nginx_rps requests/s"
  awk -v a="$rps" -v b="$nginx_rps" \
    'BEGIN {printf "status ratio to nginx: %.2f\n", a / b}'
else
  echo "nginx is not installed: no ratio" >&2
fi
curl --silent --max-time 10 "http://127.0.0.1:$port/shutdown" >/dev/null || true
