#!/bin/sh
# The SQL dump download of the real server: the answers of the endpoint (missing database, wrong
# method, file names), INSERT statements of at most 1000 rows, and dumps that load into a private
# PostgreSQL 15 (psql, stopping at the first error) and a private MariaDB (the mariadb client) with
# every value intact: a trailing backslash, line feeds, runs of spaces, quotes, exponent floats.
# A missing server binary skips that half with a message.
. "$(dirname "$0")/lib.sh"

PG_BIN=/usr/lib/postgresql/15/bin
PGDIR=""
MYDIR=""
MY_PID=""
stop_peers() {
  if [ -n "$PGDIR" ]; then runuser -u nobody -- "$PG_BIN/pg_ctl" -D "$PGDIR/data" -m immediate stop >/dev/null 2>&1 || true; rm -rf "$PGDIR"; fi
  if [ -n "$MY_PID" ]; then kill -KILL "$MY_PID" 2>/dev/null || true; fi
  if [ -n "$MYDIR" ]; then rm -rf "$MYDIR"; fi
  cleanup
}
trap stop_peers EXIT

set_up_server
DATA="$WORK/data"
start_quiet_server "$DATA"

post() { curl -s -o "$WORK/b" -H 'Content-Type: application/json' --data-binary "$2" "$BASE$1"; }
sql() { post /api/query "$(python3 -c 'import json,sys; print(json.dumps({"sql": sys.argv[1]}))' "$1")"; grep -q '"success":true' "$WORK/b" || fail "$1: $(cat "$WORK/b")"; }

curl -s -o "$WORK/b" -d name=shop "$BASE/api/opendb"
sql "CREATE TABLE items (id INT PRIMARY KEY, name TEXT NOT NULL, price FLOAT, ok BOOL)"
sql "CREATE TABLE big (id INT PRIMARY KEY, v TEXT)"
sql "CREATE TABLE nokey (a TEXT)"

# The rows, and what every peer must give back, from one description.
cat >"$WORK/data.py" <<'PY'
import json, sys
ITEMS = [
    (1, "ends\\", 1e6, True),
    (2, "line1\nline2\r\n", 0.1, False),
    (3, "  runs   of  spaces  ", 1.5e-7, None),
    (4, "it's \"quoted\" `tick` \\' \\\\", -2.5, True),
    (5, "1e+06", None, False),
    (6, "tab\there \u00fcn\u00efc\u00f8d\u00e9 \u2713", 3.141592653589793, True),
    (7, "", 123456789012.0, False),
    (8, "back\\slash\\n literal", 1e21, None),
]
BIG = [(i, "row %d %s" % (i, "x" * (i % 50))) for i in range(1, 2501)]
if sys.argv[1] == "items":
    print(json.dumps({"table": "items", "rows": [{"id": i, "name": n, "price": p, "ok": o} for i, n, p, o in ITEMS]}))
elif sys.argv[1] == "big":
    print(json.dumps({"table": "big", "rows": [{"id": i, "v": v} for i, v in BIG]}))
else:
    # Peer output: id, hex of the name, price, ok; then the big table's count, sum of ids, sum of lengths.
    lines = sys.stdin.read().split("\n")
    got = [l.split("\t") for l in lines if l]
    def same(row, want):
        i, n, p, o = want
        if int(row[0]) != i or row[1].lower() != n.encode().hex(): return False
        if (row[2] == "NULL") != (p is None) or (p is not None and float(row[2]) != p): return False
        truth = {"NULL": None, "t": True, "f": False, "1": True, "0": False}[row[3]]
        return truth == o
    want_big = ["2500", str(sum(i for i, _ in BIG)), str(sum(len(v) for _, v in BIG)), "2"]
    if len(got) != len(ITEMS) + 1 or not all(same(r, w) for r, w in zip(got, ITEMS)) or got[-1] != want_big:
        sys.exit("contents differ:\n" + "\n".join("\t".join(r) for r in got))
PY
python3 "$WORK/data.py" items >"$WORK/items.json"
post /api/insert/bulk "@$WORK/items.json"
grep -q '"inserted":8' "$WORK/b" || fail "items insert: $(cat "$WORK/b")"
python3 "$WORK/data.py" big >"$WORK/big.json"
post /api/insert/bulk "@$WORK/big.json"
grep -q '"inserted":2500' "$WORK/b" || fail "big insert: $(cat "$WORK/b")"
sql "INSERT INTO nokey (a) VALUES ('p'), ('q')"

# ---- the endpoint's answers ----
curl -s -o "$WORK/b" "$BASE/api/export/sql?db=nope"
[ "$(cat "$WORK/b")" = '{"success":false,"error":"database not found: nope.kvx"}' ] || fail "missing db: $(cat "$WORK/b")"
[ ! -e "$DATA/nope.kvx" ] || fail "the export of a missing database created it"
curl -s -o "$WORK/b" "$BASE/api/export/sql"
grep -q '"error":"missing ?db= parameter"' "$WORK/b" || fail "no db: $(cat "$WORK/b")"
[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST "$BASE/api/export/sql?db=shop")" = 405 ] || fail "POST not refused"

curl -s -D "$WORK/h" -o "$WORK/shop.pg.sql" "$BASE/api/export/sql?db=shop"
grep -qi '^content-disposition: attachment; filename="shop.pg.sql"' "$WORK/h" || fail "pg headers: $(cat "$WORK/h")"
grep -qi '^content-type: application/sql; charset=utf-8' "$WORK/h" || fail "pg content type"
curl -s -D "$WORK/h" -o "$WORK/shop.mysql.sql" "$BASE/api/export/sql?db=shop.kvx&flavor=MariaDB"
grep -qi 'filename="shop.mysql.sql"' "$WORK/h" || fail "mysql headers: $(cat "$WORK/h")"
curl -s -D "$WORK/h" -o "$WORK/schema.sql" "$BASE/api/export/sql?db=shop&flavor=mysql&schema_only=yes"
grep -qi 'filename="shop.schema.mysql.sql"' "$WORK/h" || fail "schema headers: $(cat "$WORK/h")"
! grep -q '^INSERT' "$WORK/schema.sql" || fail "schema-only dump has rows"

# 2500 rows go out as statements of 1000, 1000 and 500.
[ "$(grep -c '^INSERT INTO "big"' "$WORK/shop.pg.sql")" = 3 ] || fail "big table INSERT count"
awk '/^INSERT/ {n = 0} /^  \(/ {n++; if (n > 1000) bad = 1} END {exit bad}' "$WORK/shop.pg.sql" || fail "an INSERT over 1000 rows"

# ---- PostgreSQL 15 ----
if [ -x "$PG_BIN/initdb" ] && [ -x "$PG_BIN/pg_ctl" ] && command -v psql >/dev/null; then
  PGDIR=$(mktemp -d)
  chown nobody "$PGDIR"
  PGPORT=$(free_port)
  runuser -u nobody -- "$PG_BIN/initdb" -D "$PGDIR/data" -U korvex --auth=trust --no-locale -E UTF8 >"$PGDIR/initdb.log" 2>&1 || fail "initdb: $(cat "$PGDIR/initdb.log")"
  runuser -u nobody -- "$PG_BIN/pg_ctl" -D "$PGDIR/data" -l "$PGDIR/log" -w -t 120 \
    -o "-c listen_addresses=127.0.0.1 -p $PGPORT -k $PGDIR" start >/dev/null || fail "pg_ctl start: $(cat "$PGDIR/log")"
  PSQL="psql -X -q -h 127.0.0.1 -p $PGPORT -U korvex -d postgres -v ON_ERROR_STOP=1"
  $PSQL -f "$WORK/shop.pg.sql" >"$WORK/pg.out" 2>&1 || fail "psql load: $(cat "$WORK/pg.out")"
  $PSQL -At -F "$(printf '\t')" -P null=NULL -c "SELECT id, encode(convert_to(name, 'UTF8'), 'hex'), price, ok FROM items ORDER BY id" \
    -c "SELECT count(*), sum(id), sum(length(v)), (SELECT count(*) FROM nokey) FROM big" >"$WORK/pg.rows" || fail "psql read"
  python3 "$WORK/data.py" check <"$WORK/pg.rows" || fail "PostgreSQL contents"
else
  echo "skip: PostgreSQL 15 server binaries not found"
fi

# ---- MariaDB ----
if command -v mariadbd >/dev/null && command -v mariadb-install-db >/dev/null && command -v mariadb >/dev/null; then
  MYDIR=$(mktemp -d)
  mariadb-install-db --no-defaults --user=root --datadir="$MYDIR/data" --auth-root-authentication-method=normal >"$MYDIR/install.log" 2>&1 ||
    fail "mariadb-install-db: $(cat "$MYDIR/install.log")"
  mariadbd --no-defaults --user=root --datadir="$MYDIR/data" --socket="$MYDIR/sock" --skip-networking \
    --skip-grant-tables --pid-file="$MYDIR/pid" --log-error="$MYDIR/err.log" >"$MYDIR/out" 2>&1 &
  MY_PID=$!
  i=0
  until mariadb --no-defaults --socket="$MYDIR/sock" -e "SELECT 1" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -le 300 ] || fail "mariadbd did not start: $(cat "$MYDIR/err.log")"
    kill -0 "$MY_PID" 2>/dev/null || fail "mariadbd exited: $(cat "$MYDIR/err.log")"
    sleep 0.1
  done
  MY="mariadb --no-defaults --socket=$MYDIR/sock"
  $MY -e "CREATE DATABASE shop"
  $MY shop <"$WORK/shop.mysql.sql" >"$WORK/my.out" 2>&1 || fail "mariadb load: $(cat "$WORK/my.out")"
  $MY -N -B -r shop -e "SELECT id, HEX(name), price, ok FROM items ORDER BY id;
    SELECT COUNT(*), SUM(id), SUM(CHAR_LENGTH(v)), (SELECT COUNT(*) FROM nokey) FROM big" >"$WORK/my.rows" || fail "mariadb read"
  python3 "$WORK/data.py" check <"$WORK/my.rows" || fail "MariaDB contents"
else
  echo "skip: MariaDB server binaries not found"
fi

stop_server
echo "PASS"
