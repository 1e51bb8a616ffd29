#!/bin/sh
# The database, table and row endpoints of the real server driven with curl: creating, listing,
# uploading (streamed, mode 0600, never replaying an old log onto the new file) and deleting
# databases; tables, pages by offset and by keyset cursor, row edits and schema changes; writes
# refused as GET; closing through the pool.
. "$(dirname "$0")/lib.sh"

set_up_server
start_quiet_server "$WORK/data"
D="$WORK/data"

status() { head -1 "$1" | cut -d' ' -f2; }
expect_body() { [ "$(cat "$WORK/b")" = "$1" ] || fail "$2: $(cat "$WORK/b")"; }
# post <path> <curl args...>: the reply in $WORK/b, the headers in $WORK/h.
post() {
  path=$1
  shift
  curl -s -D "$WORK/h" -o "$WORK/b" "$@" "$BASE$path"
}
sql() { post /api/query --data-urlencode "query=$1"; }
# The value of a key in the JSON reply.
jfield() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(json.dumps(eval("d"+sys.argv[2]), ensure_ascii=False))' "$WORK/b" "$1"; }

# ---- creating and listing ----
post /api/createdb -d name=shop
grep -q '"filename":"shop.kvx"' "$WORK/b" || fail "createdb: $(cat "$WORK/b")"
post /api/createdb -d name=shop
expect_body '{"success":false,"error":"база уже существует"}' "createdb twice"
curl -s -D "$WORK/h" -o "$WORK/b" "$BASE/api/createdb?name=planted"
[ "$(status "$WORK/h")" = 405 ] || fail "GET createdb status $(status "$WORK/h")"
[ ! -e "$D/planted.kvx" ] || fail "GET createdb created a database"
post /api/databases
[ "$(jfield '["data"][0]["name"]')" = '"shop.kvx"' ] || fail "listing: $(cat "$WORK/b")"
[ "$(jfield '["data"][0]["active"]')" = true ] || fail "listing active: $(cat "$WORK/b")"

# ---- tables, rows, pages ----
post /api/tables -H 'Content-Type: application/json' \
  --data-binary '{"name":"items","columns":[{"name":"id","type":"INT","primary_key":true},{"name":"name","type":"TEXT"}]}'
expect_body '{"success":true,"data":{"created":"items"}}' "create table"
for i in 1 2 3 4 5 6 7; do
  post /api/save -d table=items -d rowid=0 -d col_id=$i -d "col_name=item $i"
  expect_body '{"success":true}' "save row $i"
done
post /api/table/count -G -d name=items
expect_body '{"success":true,"data":7}' "count"
post /api/table -G -d name=items -d limit=3
[ "$(jfield '["data"]["rows"]')" = '[[1, "item 1"], [2, "item 2"], [3, "item 3"]]' ] || fail "first page: $(cat "$WORK/b")"
[ "$(jfield '["data"]["cursor_last"]')" = '"3"' ] || fail "cursor: $(cat "$WORK/b")"
[ "$(jfield '["data"]["pages"]')" = 3 ] || fail "pages: $(cat "$WORK/b")"
post /api/table -G -d name=items -d limit=3 -d after=3
[ "$(jfield '["data"]["rows"]')" = '[[4, "item 4"], [5, "item 5"], [6, "item 6"]]' ] || fail "keyset page: $(cat "$WORK/b")"
post /api/table -G -d name=items -d limit=3 -d tail=1
[ "$(jfield '["data"]["rows"]')" = '[[7, "item 7"]]' ] || fail "tail page: $(cat "$WORK/b")"
post /api/table -G -d name=items -d limit=2 -d search=ITEM -d sort=id -d dir=DESC
[ "$(jfield '["data"]["rows"]')" = '[[7, "item 7"], [6, "item 6"]]' ] || fail "search page: $(cat "$WORK/b")"
post /api/table -G -d name=items -d page=9223372036854775807 -d limit=1000
[ "$(jfield '["data"]["rows"]')" = '[]' ] || fail "page past every row: $(cat "$WORK/b")"
post /api/row -G -d table=items -d id=5
[ "$(jfield '["data"]["row"]')" = '{"id": 5, "name": "item 5"}' ] || fail "row: $(cat "$WORK/b")"
post /api/save -d table=items -d rowid=5 -d col_id=5 -d "col_name=five"
post /api/delete -d table=items -d rowid=6
expect_body '{"success":true}' "delete row"
sql "SELECT id, name FROM items WHERE id >= 5 ORDER BY id"
grep -q '"rows":\[\[5,"five"\],\[7,"item 7"\]\]' "$WORK/b" || fail "rows after edits: $(cat "$WORK/b")"
curl -s -D "$WORK/h" -o "$WORK/b" "$BASE/api/delete?table=items&rowid=7"
[ "$(status "$WORK/h")" = 405 ] || fail "GET delete status $(status "$WORK/h")"
post /api/alter -H 'Content-Type: application/json' \
  --data-binary '{"table":"items","action":"add_column","col_name":"Price","col_type":"float"}'
expect_body '{"success":true,"data":"column added"}' "alter"
post /api/createindex -d table=items -d column=name
expect_body '{"success":true,"data":"index created"}' "create index"
post /api/columns -G -d name=items
[ "$(jfield '["data"][2]["name"]')" = '"price"' ] || fail "columns: $(cat "$WORK/b")"

# ---- upload: streamed, 0600, never pairing the new file with an old log ----
# The file to upload: a database closed through the pool.
post /api/createdb -d name=src
sql "CREATE TABLE t (id INT PRIMARY KEY)"
sql "INSERT INTO t (id) VALUES (1), (2)"
post /api/pool -X DELETE -G -d name=src.kvx
expect_body '{"success":true,"data":"closed"}' "close src"
mkdir -p "$WORK/up"
cp "$D/src.kvx" "$WORK/up/sales.kvx"
# A database whose log holds commits its file has not seen yet, as a crash leaves it: its log is
# copied next to the data folder's sales.kvx while it runs.
post /api/createdb -d name=victim
sql "CREATE TABLE t (id INT PRIMARY KEY)"
sql "INSERT INTO t (id) VALUES (100), (101), (102)"
cp "$D/victim.kvx" "$D/sales.kvx"
cp "$D/victim.kvx.wal" "$D/sales.kvx.wal"
[ -s "$D/sales.kvx.wal" ] || fail "no log to leave behind"
post /api/upload -F "dbfile=@$WORK/up/sales.kvx"
grep -q '"filename":"sales.kvx"' "$WORK/b" || fail "upload: $(cat "$WORK/b")"
[ "$(stat -c %a "$D/sales.kvx")" = 600 ] || fail "uploaded file mode $(stat -c %a "$D/sales.kvx")"
sql "SELECT id FROM t ORDER BY id"
grep -q '"rows":\[\[1\],\[2\]\]' "$WORK/b" || fail "uploaded rows (an old log replayed?): $(cat "$WORK/b")"
post /api/upload -F "dbfile=@$WORK/up/sales.kvx;filename=my sales.kvx"
expect_body "{\"success\":false,\"error\":\"invalid filename: name contains disallowed character ' '\"}" "blank in file name"

# A large upload never sits whole in the server's memory.
head -c $((100 << 20)) /dev/urandom >"$WORK/up/big.kvx"
before=$(sed -n 's/^VmHWM: *\([0-9]*\) kB/\1/p' "/proc/$SERVER_PID/status")
post /api/upload -F "dbfile=@$WORK/up/big.kvx"
after=$(sed -n 's/^VmHWM: *\([0-9]*\) kB/\1/p' "/proc/$SERVER_PID/status")
grep -q '"success":false' "$WORK/b" || fail "random bytes opened as a database: $(cat "$WORK/b")"
if grep -q 'не удалось прочитать файл' "$WORK/b"; then fail "large upload not received: $(cat "$WORK/b")"; fi
[ $((after - before)) -lt $((48 << 10)) ] || fail "peak memory grew by $((after - before)) kB during a 100 MiB upload"
[ "$(stat -c %s "$D/big.kvx")" = $((100 << 20)) ] || fail "large upload size"
rm -f "$WORK/up/big.kvx"
# A body announced over 512 MiB is refused before it is read: the client keeps sending until the
# answer comes.
python3 - "$PORT" >"$WORK/b" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
          b"Content-Length: %d\r\n\r\n" % (600 << 20))
s.setblocking(False)
reply, chunk = b"", b"\0" * 65536
while b"\r\n\r\n" not in reply or not reply.rstrip().endswith(b"}"):
    try:
        s.send(chunk)
    except (BlockingIOError, ConnectionError):
        pass
    try:
        got = s.recv(65536)
        if not got:
            break
        reply += got
    except BlockingIOError:
        pass
print(reply.split(b"\r\n\r\n", 1)[1].decode().strip())
PY
expect_body '{"success":false,"error":"не удалось прочитать файл"}' "upload over the cap"
ls -a "$D" | grep -q '^\.upload' && fail "temporary upload file left behind"

# ---- deleting and closing ----
post /api/deletedb -d name=sales
expect_body '{"success":true,"data":"database deleted: sales.kvx"}' "delete"
[ ! -e "$D/sales.kvx" ] && [ ! -e "$D/sales.kvx.wal" ] || fail "files left after delete"
post /api/deletedb -d name=sales
expect_body '{"success":false,"error":"database not found"}' "delete a missing database"
post /api/dbinfo
expect_body '{"success":false,"error":"база не открыта"}' "no current database after deleting it"
post /api/pool -X DELETE -G -d name=nosuch.kvx
expect_body '{"success":false,"error":"database not open: nosuch.kvx"}' "close a name that is not pooled"
post /api/pool -X DELETE -G -d name=shop.kvx
expect_body '{"success":true,"data":"closed"}' "close shop"

stop_server
