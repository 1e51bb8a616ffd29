#!/bin/sh
# The query road of the real server: opening a database, POST /api/query in its JSON and form
# shapes with the exact envelope, refusals with their texts, the X-Query-Token header, cancelling a
# running statement through the registry, /metrics, and durability: a statement cancelled by its
# client still completes before a graceful stop, and every acknowledged row survives kill -9.
. "$(dirname "$0")/lib.sh"

set_up_server
start() {
  start_quiet_server "$WORK/data"
}

header() { grep -i "^$1:" "$2" | head -1 | cut -d' ' -f2- | tr -d '\r'; }
status() { head -1 "$1" | cut -d' ' -f2; }
# sql <statement> [query string]: POST it as a JSON body; the reply lands in $WORK/b, headers in $WORK/h.
sql() {
  python3 -c 'import json,sys; print(json.dumps({"sql": sys.argv[1]}))' "$1" >"$WORK/req.json"
  curl -s -D "$WORK/h" -o "$WORK/b" -H 'Content-Type: application/json' --data-binary @"$WORK/req.json" \
    "$BASE/api/query${2:-}"
}
expect_body() { [ "$(cat "$WORK/b")" = "$1" ] || fail "$2: $(cat "$WORK/b")"; }
# The rows of a table as the metrics show them after the pool counts them on opening.
table_rows() {
  curl -s "$BASE/metrics" | sed -n "s/^korvex_table_rows{table=\"$1\"} //p"
}

start

# ---- refusals before a database is open ----
sql "SELECT 1 AS a"
expect_body '{"success":false,"error":"база не открыта"}' "no database"
curl -s -o "$WORK/b" -d 'name=../escape' "$BASE/api/opendb"
expect_body "{\"success\":false,\"error\":\"name may not contain '/' or '\\\\\\\\'\"}" "name escaping the data directory"
[ ! -e "$WORK/escape.kvx" ] || fail "a database file was created outside the data directory"
curl -s -o "$WORK/b" -d name=main "$BASE/api/opendb"
grep -q '^{"success":true,"data":{"path":"[^"]*main.kvx","filename":"main.kvx",.*"version":"Korvex dev"}}$' "$WORK/b" ||
  fail "opendb: $(cat "$WORK/b")"

# ---- statements ----
sql "CREATE TABLE t (id INT PRIMARY KEY, name TEXT)"
[ "$(status "$WORK/h")" = 200 ] || fail "CREATE status"
[ "$(header Content-Type "$WORK/h")" = "application/json; charset=utf-8" ] || fail "envelope content type"
header X-Query-Token "$WORK/h" | grep -Eq '^[0-9a-f]{24}$' || fail "X-Query-Token: $(header X-Query-Token "$WORK/h")"
expect_body '{"success":true,"data":{"affected":0,"created":"t","existed":false,"type":"exec"}}' "CREATE TABLE"

curl -s -o "$WORK/b" --data-urlencode "query=INSERT INTO t (id, name) VALUES (1, 'a<b')" "$BASE/api/query"
expect_body '{"success":true,"data":{"affected":1,"row":{"id":1,"name":"a\u003cb"},"type":"exec"}}' "form INSERT"
sql "INSERT INTO t (id, name) VALUES (2, 'two'), (3, 'three')" "?stream=true"
expect_body '{"success":true,"data":{"affected":2,"type":"exec"}}' "INSERT asked to stream"

sql "INSERT INTO t (id, name) VALUES (1, 'again')"
expect_body '{"success":false,"error":"duplicate primary key: id=1","query":"INSERT INTO t (id, name) VALUES (1, '"'again'"')"}' \
  "statement error"
# Serial ids and defaults through the PostgreSQL flavour.
sql "CREATE TABLE s (id SERIAL PRIMARY KEY, name TEXT DEFAULT 'none', qty INT)"
sql "INSERT INTO s (qty) VALUES (1), (2)"
sql "INSERT INTO s (name, qty) VALUES ('third', 3)"
sql "SELECT id, name, qty FROM s ORDER BY id"
expect_body '{"success":true,"data":{"columns":["id","name","qty"],"count":3,"rows":[[1,"none",1],[2,"none",2],[3,"third",3]],"type":"select"}}' \
  "serial ids and defaults"

sql "FOO BAR"
expect_body '{"success":false,"error":"unsupported SQL: FOO BAR","query":"FOO BAR"}' "unknown statement"
sql "SELECT 1" "?db=nope"
expect_body '{"success":false,"error":"database not open: nope.kvx (call /api/opendb first or pass an open db name)"}' "db not pooled"
curl -s -D "$WORK/h" -o "$WORK/b" -H 'Content-Type: application/json' -d '{"sql":' "$BASE/api/query"
[ "$(status "$WORK/h")" = 400 ] || fail "bad json status"
expect_body '{"success":false,"error":"bad json: unexpected end of JSON input"}' "bad json"
curl -s -o "$WORK/b" -d 'query=  ' "$BASE/api/query"
expect_body '{"success":false,"error":"empty query"}' "empty query"
sql "SELECT 1" "?tx=0123"
expect_body '{"success":false,"error":"unknown or expired transaction","query":"SELECT 1"}' "unknown transaction"
# The flavour is trimmed and read in any letter case: only the MySQL entry answers SHOW VARIABLES.
curl -s -o "$WORK/b" -H 'Content-Type: application/json' -d '{"sql":"SHOW VARIABLES","flavor":" MySQL "}' "$BASE/api/query"
expect_body '{"success":true,"data":{"columns":["Variable_name","Value"],"rows":[],"type":"select"}}' "MySQL flavour"

sql "SELECT 1 AS a"
expect_body '{"success":true,"data":{"columns":["a"],"rows":[[1]],"type":"select"}}' "constant SELECT"
sql "SELECT id, name FROM t ORDER BY id" "?stream=true"
expect_body '{"success":true,"data":{"columns":["id","name"],"rows":[[1,"a\u003cb"],[2,"two"],[3,"three"]],"count":3}}' \
  "streamed SELECT"

# ---- registry: list, cancel ----
curl -s -o "$WORK/b" "$BASE/api/query/list"
expect_body '[]' "empty list"
curl -s -D "$WORK/h" -o "$WORK/b" "$BASE/api/query/cancel/abc"
[ "$(status "$WORK/h")" = 405 ] || fail "cancel with GET"
expect_body '{"error":"POST only","ok":false}' "cancel with GET"
curl -s -o "$WORK/b" -X POST "$BASE/api/query/cancel/"
expect_body '{"success":false,"error":"token required"}' "cancel without token"
curl -s -o "$WORK/b" -X POST "$BASE/api/query/cancel/0123456789abcdef01234567"
expect_body '{"cancelled":false}' "cancel unknown token"

# A long INSERT, cancelled while it runs: a write cannot be stopped once it has begun, so the client
# is answered 499 when it is known whether its rows landed, and the answer says which.
# Sanitizer builds run statements many times slower, so they pass a smaller row count.
BIG_ROWS=${KORVEX_TEST_LONG_INSERT_ROWS:-400000}
sql "CREATE TABLE big (id INT PRIMARY KEY, v TEXT)"
python3 -c '
import json, sys
print(json.dumps({"sql": "INSERT INTO big (id, v) VALUES " + ",".join("(%d,%s)" % (i, "'"'x'"'") for i in range(int(sys.argv[1])))}))
' "$BIG_ROWS" >"$WORK/big.json"
curl -s -D "$WORK/bigh" -o "$WORK/bigb" -H 'Expect:' -H 'Content-Type: application/json' --data-binary @"$WORK/big.json" "$BASE/api/query" &
BIG=$!
i=0
while :; do
  curl -s -o "$WORK/list" "$BASE/api/query/list"
  TOKEN=$(sed -n 's/^\[{"token":"\([0-9a-f]*\)","sql":"INSERT INTO big.*/\1/p' "$WORK/list")
  [ -n "$TOKEN" ] && break
  i=$((i + 1))
  [ $i -lt 500 ] || fail "the long INSERT never showed in the list: $(cat "$WORK/list")"
  sleep 0.02
done
grep -q '"sql":"INSERT INTO big (id, v) VALUES (0,'"'x'"'),.*…","started":"[^"]*","elapsed_ms":[0-9]*}\]$' "$WORK/list" ||
  fail "list entry: $(head -c 300 "$WORK/list")"
curl -s -o "$WORK/b" -X POST "$BASE/api/query/cancel/$TOKEN"
expect_body '{"cancelled":true}' "cancel running statement"
wait $BIG
[ "$(status "$WORK/bigh")" = 499 ] || fail "cancelled status: $(head -1 "$WORK/bigh")"
[ "$(header X-Query-Token "$WORK/bigh")" = "$TOKEN" ] || fail "cancelled token header"
case "$(cat "$WORK/bigb")" in
  '{"success":false,"data":{"writes_applied":true},"error":"query cancelled"}') BIG_WANT=$BIG_ROWS ;;
  '{"success":false,"data":{"writes_applied":false},"error":"query cancelled"}') BIG_WANT=0 ;;
  *) fail "cancelled body: $(cat "$WORK/bigb")" ;;
esac
sql "SELECT COUNT(*) AS n FROM big"
grep -q "\"rows\":\[\[$BIG_WANT\]\]" "$WORK/b" || fail "the cancelled INSERT's rows: want $BIG_WANT, got $(cat "$WORK/b")"
curl -s -o "$WORK/b" -X POST "$BASE/api/query/cancel/$TOKEN"
expect_body '{"cancelled":false}' "cancel after the answer"

# ---- /metrics: public, Prometheus text ----
curl -s -D "$WORK/h" -o "$WORK/b" "$BASE/metrics"
[ "$(header Content-Type "$WORK/h")" = "text/plain; version=0.0.4; charset=utf-8" ] || fail "metrics content type"
grep -q '^korvex_open_databases 1$' "$WORK/b" || fail "open databases gauge"
grep -q '^korvex_queries_total [1-9][0-9]*$' "$WORK/b" || fail "queries counter"
grep -q '^korvex_errors_total [1-9][0-9]*$' "$WORK/b" || fail "errors counter"
grep -q '^korvex_inserts_total [1-9][0-9]*$' "$WORK/b" || fail "statements of each kind are counted"
grep -q '^korvex_selects_total [1-9][0-9]*$' "$WORK/b" || fail "selects counter"
curl -s -o "$WORK/b" "$BASE/api/health"
grep -q '"open_databases":1,"queries":[1-9][0-9]*,"status":"running"' "$WORK/b" || fail "health: $(cat "$WORK/b")"

# A graceful stop waits for the cancelled INSERT: all of its rows are there after a restart.
stop_server
start
curl -s -o /dev/null -d name=main "$BASE/api/opendb"
[ "$(table_rows big)" = "$BIG_ROWS" ] || fail "rows of the cancelled INSERT after restart: $(table_rows big)"
[ "$(table_rows t)" = 3 ] || fail "rows of t after restart: $(table_rows t)"

# ---- kill -9 keeps every acknowledged row ----
n=4
while [ $n -le 60 ]; do
  sql "INSERT INTO t (id, name) VALUES ($n, 'row $n')"
  expect_body "{\"success\":true,\"data\":{\"affected\":1,\"row\":{\"id\":$n,\"name\":\"row $n\"},\"type\":\"exec\"}}" "insert $n"
  n=$((n + 1))
done
kill -KILL "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""
start
curl -s -o /dev/null -d name=main "$BASE/api/opendb"
[ "$(table_rows t)" = 60 ] || fail "acknowledged rows after kill -9: $(table_rows t)"
sql "INSERT INTO t (id, name) VALUES (60, 'again')"
expect_body '{"success":false,"error":"duplicate primary key: id=60","query":"INSERT INTO t (id, name) VALUES (60, '"'again'"')"}' \
  "last acknowledged key after kill -9"
sql "SELECT name FROM t WHERE id = 60"
expect_body '{"success":true,"data":{"columns":["name"],"count":1,"rows":[["row 60"]],"type":"select"}}' "row after kill -9"
stop_server
echo "query integration: ok"
