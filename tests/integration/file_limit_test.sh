#!/bin/sh
# A write that would take a database file past the process's file-size limit (ulimit -f) fails as
# a statement error, like a full disk, and the server keeps serving.
. "$(dirname "$0")/lib.sh"

set_up_server

# 2048 blocks of 512 bytes (or of 1 KiB, depending on the shell): far too small for the rows below.
(ulimit -f 2048 && exec "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" \
  -no-rpc -no-access-log >"$WORK/out" 2>"$WORK/err") &
SERVER_PID=$!
wait_for_server "$SERVER_PID" "$BASE" server

sql() {
  python3 -c 'import json,sys; print(json.dumps({"sql": sys.argv[1]}))' "$1" >"$WORK/req.json"
  curl -s -o "$WORK/b" -H 'Content-Type: application/json' --data-binary @"$WORK/req.json" "$BASE/api/query"
}

curl -s -o "$WORK/b" -d name=big "$BASE/api/opendb"
sql "CREATE TABLE t (id INT PRIMARY KEY, body TEXT)"
grep -q '"success":true' "$WORK/b" || fail "CREATE: $(cat "$WORK/b")"

# Each row carries 64 KiB; the limit is reached within a few dozen rows.
PAD=$(python3 -c 'print("x" * 65536)')
n=0
while :; do
  n=$((n + 1))
  [ $n -le 200 ] || fail "200 rows of 64 KiB were accepted under the file-size limit"
  sql "INSERT INTO t (id, body) VALUES ($n, '$PAD')"
  kill -0 "$SERVER_PID" 2>/dev/null || fail "server died at row $n"
  grep -q '"success":true' "$WORK/b" || break
done
grep -qi 'file too large' "$WORK/b" || fail "refused write: $(head -c 300 "$WORK/b")"

# The server is alive, answers, and the rows written before the limit are all there.
curl -s -o "$WORK/b" "$BASE/api/health"
grep -q '"success":true' "$WORK/b" || fail "health after the refused write: $(cat "$WORK/b")"
sql "SELECT COUNT(*) AS n FROM t"
grep -q "\"rows\":\[\[$((n - 1))\]\]" "$WORK/b" || fail "rows after the refused write (expected $((n - 1))): $(cat "$WORK/b")"

stop_server
