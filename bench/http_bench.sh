#!/bin/sh
# HTTP throughput of the server beside nginx, both on loopback in the same run: wrk with keep-alive
# against GET /api/health (korvex) and a static JSON file of about the same size (nginx), with 1
# and with 8 connections. Prints requests per second and the ratio korvex / nginx; ratios, not the
# absolute numbers, are comparable between machines.
#
# usage: bench/http_bench.sh <path to korvex> [seconds per run, default 5]
set -eu
BIN=$(readlink -f "$1")
SECONDS_PER_RUN=${2:-5}
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)"; exit 1; }
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "nginx is not installed (Debian package nginx-light)"; exit 1; }

. "$(dirname "$(readlink -f "$0")")/korvex_start.sh"
chmod 755 "$WORK"  # nginx workers run as an unprivileged user and must read the file
PEER_STOP_SIGNAL=QUIT
KPORT=$(free_port)
NPORT=$(free_port)

# korvex, without the access log (the health probe is never logged anyway).
start_korvex "$KPORT"

# nginx serving the same kind of body from a file, in the foreground, logging nothing.
mkdir -p "$WORK/www/api" "$WORK/nginx"
curl -s --retry 50 --retry-connrefused --retry-delay 0 "http://127.0.0.1:$KPORT/api/health" >"$WORK/www/api/health"
cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NPORT;
    root $WORK/www;
    default_type application/json;
  }
}
EOF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
PEER_PID=$!
curl -s --retry 50 --retry-connrefused --retry-delay 0 -o "$WORK/nginx.body" "http://127.0.0.1:$NPORT/api/health"
cmp -s "$WORK/nginx.body" "$WORK/www/api/health" || { echo "nginx does not serve the file"; exit 1; }

rate() { # rate <connections> <threads> <url>
  wrk -t"$2" -c"$1" -d"${SECONDS_PER_RUN}s" "$3" >"$WORK/wrk.out"
  if grep -q "Non-2xx\|Socket errors" "$WORK/wrk.out"; then
    echo "errors while measuring $3:" >&2
    cat "$WORK/wrk.out" >&2
    exit 1
  fi
  sed -n 's/^Requests\/sec: *//p' "$WORK/wrk.out"
}

echo "body: $(wc -c <"$WORK/www/api/health") bytes; ${SECONDS_PER_RUN}s per run"
printf '%-12s %14s %14s %8s\n' connections korvex_rps nginx_rps ratio
for c in 1 8; do
  t=1
  [ "$c" -gt 1 ] && t=2
  k=$(rate "$c" "$t" "http://127.0.0.1:$KPORT/api/health")
  n=$(rate "$c" "$t" "http://127.0.0.1:$NPORT/api/health")
  printf '%-12s %14s %14s %8s\n' "$c" "$k" "$n" "$(python3 -c "print(f'{$k/$n:.2f}')")"
done
printf '%-12s %14.0f %14.0f\n' "peak MiB" "$(peak_mib "$KPID")" "$(peak_mib "$PEER_PID")"
