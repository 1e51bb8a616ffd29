# Sourced by the shell benchmarks that run korvex beside a peer server: a scratch folder, free
# loopback ports, korvex started in the background on its own data, and both servers stopped and
# the folder removed when the benchmark exits, however it exits.
#
# The benchmark sets BIN (the korvex executable) before sourcing, starts korvex with
# start_korvex, and records its peer's process in PEER_PID (and the signal that stops the peer
# cleanly in PEER_STOP_SIGNAL, TERM by default).

WORK=$(mktemp -d)
KPID=""
PEER_PID=""
PEER_STOP_SIGNAL=TERM
cleanup() {
  if [ -n "$KPID" ]; then kill -TERM "$KPID" 2>/dev/null || true; wait "$KPID" 2>/dev/null || true; fi
  if [ -n "$PEER_PID" ]; then kill -"$PEER_STOP_SIGNAL" "$PEER_PID" 2>/dev/null || true; wait "$PEER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# start_korvex <HTTP port> [more options]: korvex with default settings, its data under $WORK,
# without RPC and without the access log (a benchmark measures the server, not its log); its
# output goes to $WORK/korvex.out.
start_korvex() {
  http_port=$1
  shift
  echo '{}' >"$WORK/settings.json"
  "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$http_port" -no-rpc -no-access-log "$@" \
    >"$WORK/korvex.out" 2>&1 &
  KPID=$!
}

# peak_mib <pid>: the process's peak resident set so far (VmHWM), in MiB.
peak_mib() { awk '/^VmHWM:/ { print $2 / 1024 }' "/proc/$1/status"; }
