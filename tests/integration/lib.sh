# Helpers for the integration tests: start the real executable on a free loopback port, wait until
# it answers, stop it with SIGTERM. Source it; set BIN first.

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

# start_server <binary> <args...>: runs in $WORK with stdout in $WORK/out and stderr in $WORK/err,
# and waits until $PORT answers (the caller puts -addr 127.0.0.1:$PORT among the arguments).
start_server() {
  bin="$1"
  shift
  (cd "$WORK" && exec "$bin" "$@" >"$WORK/out" 2>"$WORK/err") &
  SERVER_PID=$!
  i=0
  while ! curl -s -o /dev/null "$SCHEME://127.0.0.1:$PORT/api/health" $CURL_TLS; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then fail "server did not start"; fi
    if ! kill -0 "$SERVER_PID" 2>/dev/null; then fail "server exited during start-up"; fi
    sleep 0.1
  done
}

stop_server() {
  kill -TERM "$SERVER_PID"
  wait "$SERVER_PID" || fail "server exited with status $?"
  SERVER_PID=""
}

SCHEME=http
CURL_TLS=""
