#!/bin/sh
# The data tools of the real server: saved snippets (their side file), bulk insert in both modes
# with a sync-mode override, inline row edit, the integrity check, table repair (all or nothing)
# and the download of a database copy (byte ranges, nothing created for a missing name, no
# temporary file left behind); and every acknowledged bulk row survives kill -9.
. "$(dirname "$0")/lib.sh"

set_up_server
DATA="$WORK/data"
start() {
  start_quiet_server "$DATA"
}

# post <path> <json body>: the reply lands in $WORK/b, headers in $WORK/h.
post() { curl -s -D "$WORK/h" -o "$WORK/b" -H 'Content-Type: application/json' --data-binary "$2" "$BASE$1"; }
sql() { post /api/query "$(python3 -c 'import json,sys; print(json.dumps({"sql": sys.argv[1]}))' "$1")"; }
expect_body() { [ "$(cat "$WORK/b")" = "$1" ] || fail "$2: $(cat "$WORK/b")"; }
status() { head -1 "$WORK/h" | cut -d' ' -f2; }

start
curl -s -o "$WORK/b" -d name=shop "$BASE/api/opendb"
sql "CREATE TABLE customers (id INT PRIMARY KEY, name TEXT)"
sql "CREATE TABLE orders (id INT PRIMARY KEY, customer INT REFERENCES customers(id), note TEXT NOT NULL)"
sql "CREATE UNIQUE INDEX orders_note ON orders (note)"

# ---- snippets ----
post /api/snippets '{"name":"  ","sql":"SELECT * FROM orders;\nWHERE 1=1"}'
grep -q '"name":"SELECT \* FROM orders","sql":"SELECT \* FROM orders;\\nWHERE 1=1"' "$WORK/b" || fail "snippet add: $(cat "$WORK/b")"
[ "$(stat -c %a "$DATA/shop.kvx.snippets")" = 600 ] || fail "snippet side file mode"
curl -s -o "$WORK/b" -X DELETE "$BASE/api/snippets?id=nope"
expect_body '{"success":false,"error":"snippet not found: nope"}' "snippet delete of a missing id"

# ---- bulk insert ----
post /api/insert/bulk '{"table":"customers","rows":[{"id":1,"name":"Ann"},{"id":2,"name":"Bob"}],"atomic":true,"sync_mode":"off"}'
expect_body '{"ok":true,"inserted":2,"failed":0,"atomic":true}' "atomic bulk insert"
post /api/insert/bulk '{"table":"orders","rows":[{"id":1,"customer":1,"note":"a"},{"id":2,"customer":1,"note":"a"},{"id":3,"customer":2,"note":"c"}],"atomic":true}'
grep -q '^{"ok":false,"inserted":0,"failed":3,"errors":\["row 2: .*"\],"atomic":true}$' "$WORK/b" || fail "atomic failure: $(cat "$WORK/b")"
post /api/insert/bulk '{"table":"orders","rows":[{"id":1,"customer":1,"note":"a"},{"id":2,"customer":1,"note":"a"},{"id":3,"customer":2,"note":"c"}],"sync_mode":"normal"}'
expect_body '{"ok":true,"inserted":2,"failed":1,"errors":["row 2: unique constraint violation on (note)"]}' "row-by-row bulk insert"
post /api/insert/bulk '{"table":"orders","rows":[{"id":9}],"sync_mode":"Off!"}'
[ "$(status)" = 400 ] || fail "bad sync mode status"
curl -s -D "$WORK/h" -o "$WORK/b" "$BASE/api/insert/bulk"
[ "$(status)" = 405 ] && expect_body '{"error":"POST only","ok":false}' "bulk GET"

# ---- inline row edit ----
post /api/row/edit '{"table":"orders","pk":{"id":1},"column":"note","value":"O'"'"'Brien"}'
expect_body '{"success":true,"data":{"affected":1,"type":"exec"}}' "row edit"
sql "SELECT note FROM orders WHERE id = 1"
grep -q '"rows":\[\["O'"'"'Brien"\]\]' "$WORK/b" || fail "edited value: $(cat "$WORK/b")"
post /api/row/edit '{"table":"orders","pk":{"id":1},"column":"note","value":null}'
grep -q '"success":false' "$WORK/b" || fail "NOT NULL edit accepted: $(cat "$WORK/b")"

# ---- integrity and repair ----
curl -s -o "$WORK/b" "$BASE/api/admin/integrity"
expect_body '{"success":true,"data":{"issues":[],"ok":true}}' "integrity check"
post /api/admin/repair-table '{"table":"customers","confirm":"customers"}'
grep -q '"error":"drop failed: cannot drop table customers: referenced by FOREIGN KEY' "$WORK/b" || fail "repair of a referenced table: $(cat "$WORK/b")"
sql "SELECT COUNT(*) AS n FROM customers"
grep -q '"rows":\[\[2\]\]' "$WORK/b" || fail "refused repair lost rows: $(cat "$WORK/b")"
post /api/admin/repair-table '{"table":"orders","confirm":"Orders"}'
expect_body '{"success":false,"error":"confirmation text does not match table name"}' "repair confirmation"
post /api/admin/repair-table '{"table":"Orders","confirm":"Orders"}'
expect_body '{"success":true,"data":{"index_warnings":null,"table":"Orders"}}' "repair"
sql "INSERT INTO orders (id, customer, note) VALUES (5, 1, 'same'), (6, 2, 'same')"
grep -q '"success":false' "$WORK/b" || fail "repaired table lost its unique index: $(cat "$WORK/b")"

# ---- download ----
curl -s -D "$WORK/h" -o "$WORK/copy.kvx" "$BASE/api/db/download?name=shop"
[ "$(status)" = 200 ] || fail "download status"
grep -qi '^Content-Disposition: attachment; filename="shop.kvx"' "$WORK/h" || fail "download disposition"
size=$(stat -c %s "$WORK/copy.kvx")
curl -s -D "$WORK/h" -o "$WORK/part" -H 'Range: bytes=0-7' "$BASE/api/db/download?name=shop"
[ "$(status)" = 206 ] || fail "range status $(status)"
grep -qi "^Content-Range: bytes 0-7/$size" "$WORK/h" || fail "content range"
[ "$(cat "$WORK/part")" = KORVEX02 ] || fail "range body"
curl -s -D "$WORK/h" -o /dev/null -H "Range: bytes=$size-" "$BASE/api/db/download?name=shop"
[ "$(status)" = 416 ] || fail "unsatisfiable range status $(status)"
curl -s -o "$WORK/b" "$BASE/api/db/download?name=ghost"
expect_body '{"success":false,"error":"database not found: ghost.kvx"}' "download of a missing database"
[ ! -e "$DATA/ghost.kvx" ] || fail "a download created a database"
if ls "$DATA" | grep -q '\.tmp$'; then fail "temporary copies left behind: $(ls "$DATA")"; fi

# The copy is a database of its own: served from another data folder, it holds the rows.
stop_server
mkdir "$WORK/data2"
cp "$WORK/copy.kvx" "$WORK/data2/copy.kvx"
DATA_SAVED=$DATA
DATA="$WORK/data2"
start
curl -s -o "$WORK/b" -d name=copy "$BASE/api/opendb"
sql "SELECT name FROM customers ORDER BY id"
grep -q '"rows":\[\["Ann"\],\["Bob"\]\]' "$WORK/b" || fail "downloaded copy: $(cat "$WORK/b")"
stop_server
DATA=$DATA_SAVED

# ---- acknowledged bulk rows survive kill -9 ----
start
curl -s -o "$WORK/b" -d name=shop "$BASE/api/opendb"
rows=$(python3 -c 'import json; print(json.dumps({"table":"customers","rows":[{"id":i,"name":"n%d"%i} for i in range(100,600)],"atomic":True}))')
post /api/insert/bulk "$rows"
expect_body '{"ok":true,"inserted":500,"failed":0,"atomic":true}' "bulk before the kill"
kill -KILL "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""
start
curl -s -o "$WORK/b" -d name=shop "$BASE/api/opendb"
sql "SELECT COUNT(*) AS n FROM customers"
grep -q '"rows":\[\[502\]\]' "$WORK/b" || fail "rows after kill -9: $(cat "$WORK/b")"
stop_server
echo ok
