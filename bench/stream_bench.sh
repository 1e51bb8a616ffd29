#!/bin/sh
# ?stream=true of a large SELECT through the real server: wall time, bytes, and the server's peak
# resident memory while streaming, at two table sizes. A stream that writes rows as they are
# produced keeps the peak flat; one that materialises the result first grows with the row count.
#
# usage: bench/stream_bench.sh <path to korvex> [rows, default 1000000]
set -eu
BIN=$(readlink -f "$1")
ROWS=${2:-1000000}
WORK=$(mktemp -d)
KPID=""
cleanup() {
  if [ -n "$KPID" ]; then kill -TERM "$KPID" 2>/dev/null || true; wait "$KPID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
echo '{}' >"$WORK/settings.json"
"$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc -no-access-log \
  >"$WORK/korvex.out" 2>&1 &
KPID=$!
curl -s --retry 50 --retry-connrefused --retry-delay 0 -o /dev/null "http://127.0.0.1:$PORT/api/health"

python3 - "$PORT" "$KPID" "$ROWS" <<'PY'
import http.client, json, sys, time
port, pid, rows = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])

def post(path, body, ctype="application/json"):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=3600)
    c.request("POST", path, body=body, headers={"Content-Type": ctype})
    r = c.getresponse()
    data = r.read()
    c.close()
    return data

def status_kb(field):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(field + ":"):
            return int(line.split()[1])

def reset_peak():
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")  # resets the peak resident size to the current one

post("/api/opendb", "name=bench", "application/x-www-form-urlencoded")
post("/api/query", json.dumps({"sql": "CREATE TABLE big (id INT PRIMARY KEY, name TEXT, score FLOAT)"}))
loaded = 0
for size in (rows // 10, rows):
    while loaded < size:
        n = min(50000, size - loaded)
        values = ",".join("(%d,'name %d',%d.5)" % (i, i, i % 1000) for i in range(loaded, loaded + n))
        reply = post("/api/query", json.dumps({"sql": "INSERT INTO big (id, name, score) VALUES " + values}))
        if b'"success":true' not in reply:
            raise SystemExit(reply[:300])
        loaded += n
    before = status_kb("VmRSS")
    reset_peak()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=3600)
    start = time.monotonic()
    c.request("POST", "/api/query?stream=true", body=json.dumps({"sql": "SELECT id, name, score FROM big"}),
              headers={"Content-Type": "application/json"})
    r = c.getresponse()
    first = None
    total = 0
    while True:
        chunk = r.read1(1 << 16)
        if not chunk:
            break
        if first is None:
            first = time.monotonic() - start
        total += len(chunk)
    elapsed = time.monotonic() - start
    peak = status_kb("VmHWM")
    print("rows=%d  time=%.2fs  first-byte=%.2fs  bytes=%d  rss-before=%dMB  peak-during=%dMB  growth=%dMB"
          % (size, elapsed, first, total, before // 1024, peak // 1024, (peak - before) // 1024))
PY
