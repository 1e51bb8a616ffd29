# Helpers for the integration tests: start the real executable on a free loopback port, wait until
# it answers, stop it with SIGTERM. A test sources it first thing: from then on the test stops at
# the first failing command or unset variable, and BIN is the executable named by its first argument.

set -eu
BIN=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)  # the folder of the tests and their client scripts
WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill -KILL "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$WORK/out" ]; then echo "--- stdout" >&2; cat "$WORK/out" >&2; fi
  if [ -f "$WORK/err" ]; then echo "--- stderr" >&2; cat "$WORK/err" >&2; fi
  exit 1
}

# A free port below the kernel's ephemeral range: a port the kernel picked for us could be handed
# out again as the source port of another test's outgoing connection before our server binds it.
free_port() {
  /usr/bin/python3 -c '
import random, socket
lo = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
while True:
    port = random.randrange(10000, max(lo, 10001))
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
'
}

# wait_for_server <pid> <base URL> <name>: polls <base URL>/api/health until it answers; fails when
# the process exits first or after about ten seconds.
wait_for_server() {
  i=0
  while ! curl -s -o /dev/null "$2/api/health" $CURL_TLS; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then fail "$3 did not start"; fi
    if ! kill -0 "$1" 2>/dev/null; then fail "$3 exited during start-up"; fi
    sleep 0.1
  done
}

# start_server <binary> <args...>: runs in $WORK with stdout in $WORK/out and stderr in $WORK/err,
# and waits until $PORT answers (the caller puts -addr 127.0.0.1:$PORT among the arguments).
start_server() {
  bin="$1"
  shift
  (cd "$WORK" && exec "$bin" "$@" >"$WORK/out" 2>"$WORK/err") &
  SERVER_PID=$!
  wait_for_server "$SERVER_PID" "$SCHEME://127.0.0.1:$PORT" server
}

# set_up_server: an empty settings file, a free $PORT for the HTTP listener and $BASE its address.
set_up_server() {
  echo '{}' >"$WORK/settings.json"
  PORT=$(free_port)
  BASE="http://127.0.0.1:$PORT"
}

# start_quiet_server <data folder> [args...]: start_server for $BIN with that settings file, the
# data folder and HTTP on $PORT, without the RPC listener or the access log; the arguments follow.
start_quiet_server() {
  server_data="$1"
  shift
  start_server "$BIN" -config "$WORK/settings.json" -data "$server_data" -addr "127.0.0.1:$PORT" -no-rpc \
    -no-access-log "$@"
}

stop_server() {
  kill -TERM "$SERVER_PID"
  wait "$SERVER_PID" || fail "server exited with status $?"
  SERVER_PID=""
}

SCHEME=http
CURL_TLS=""
