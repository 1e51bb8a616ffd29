#!/bin/sh
# SQL script import through the real server: dumps of a private PostgreSQL 15 and MariaDB, a
# background job with progress, the server-side import directory (sql_import_client.py).
. "$(dirname "$0")/lib.sh"

set_up_server
start_quiet_server "$WORK/data"

/usr/bin/python3 "$HERE/sql_import_client.py" "http://127.0.0.1:$PORT" "$WORK" || fail "SQL import client"

# A job killed with SIGKILL mid-COPY leaves every committed batch (whole batches of 2000 rows, in
# order) and nothing half-written.
count_rows() {
  curl -s -X POST "http://127.0.0.1:$PORT/api/query?db=crash.kvx" -H 'Content-Type: application/json' \
    -d '{"sql":"SELECT COUNT(*), MAX(id) FROM big"}' |
    /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); r=(d.get("data") or {}).get("rows") or [[0,0]]; print(int(r[0][0] or 0), int(r[0][1] or 0))'
}
/usr/bin/python3 -c '
import sys
print("CREATE TABLE big (id INT PRIMARY KEY, name TEXT);")
print("COPY big (id, name) FROM stdin;")
for i in range(1, 600001): print("%d\tname %d" % (i, i))
print("\\.")' >"$WORK/crash.sql"
curl -s -X POST "http://127.0.0.1:$PORT/api/import/sql/start?db=crash" --data-binary @"$WORK/crash.sql" >"$WORK/start.json"
grep -q '"job_id"' "$WORK/start.json" || fail "crash job did not start: $(cat "$WORK/start.json")"
i=0
while :; do
  set -- $(count_rows)
  if [ "$1" -gt 0 ]; then break; fi
  i=$((i + 1))
  [ $i -lt 600 ] || fail "no batch of the crash job committed"
  sleep 0.05
done
kill -KILL "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""
start_quiet_server "$WORK/data"
curl -s -X POST "http://127.0.0.1:$PORT/api/opendb" -d name=crash.kvx >/dev/null
set -- $(count_rows)
[ "$1" -gt 0 ] || fail "committed batches were lost"
[ $(($1 % 2000)) -eq 0 ] && [ "$1" -eq "$2" ] || fail "a half-written batch survived: count $1, max id $2"
echo "killed job kept $1 rows in whole batches"

stop_server
echo "sql import integration: ok"
