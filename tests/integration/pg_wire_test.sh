#!/bin/sh
# Real PostgreSQL clients against the real server's -pg-addr: psql (simple queries, errors inside a
# transaction), psycopg2 (commit, rollback, parameters holding quotes and backslashes), pgbench
# with a custom script in its simple, extended and prepared modes, and node-postgres (extended
# protocol with unnamed and named statements). node-postgres is installed from npm into the build
# tree the first time.
. "$(dirname "$0")/lib.sh"
NODE_DIR=$(dirname "$BIN")/node_pg

set_up_server
PGPORT=$(free_port)
export PGCONNECT_TIMEOUT=10 PGHOST=127.0.0.1 PGPORT PGUSER=alice PGDATABASE=shop
start_quiet_server "$WORK/d" -pg-addr "127.0.0.1:$PGPORT"

q() { psql -X -q -A -t -v ON_ERROR_STOP=1 -c "$1" 2>&1; }
expect() { # expect <what> <wanted> <got>
  [ "$2" = "$3" ] || fail "$1: wanted [$2], got [$3]"
}

# ---- psql ----
q "CREATE TABLE pgbench_accounts (aid INTEGER PRIMARY KEY, bid INTEGER, abalance INTEGER, filler TEXT)" >/dev/null ||
  fail "create table"
q "INSERT INTO pgbench_accounts (aid, bid, abalance, filler) VALUES (1, 1, 0, 'a'), (2, 1, 0, 'b'), (3, 1, 0, 'c')" >/dev/null
expect "psql select" "3" "$(q 'SELECT COUNT(*) FROM pgbench_accounts')"
expect "version" "PostgreSQL 15.0 (Korvex) on x86_64-pc-linux-gnu" "$(q 'SELECT version()')"
expect "show" "UTC" "$(q 'SHOW TimeZone')"
# One Query with several statements stops at the first that fails.
out=$(psql -X -q -A -t -c "INSERT INTO pgbench_accounts (aid) VALUES (50); SELECT * FROM missing; INSERT INTO pgbench_accounts (aid) VALUES (51)" 2>&1) &&
  fail "a failing statement was not reported: $out"
expect "statements after an error" "1" "$(q 'SELECT COUNT(*) FROM pgbench_accounts WHERE aid >= 50')"
# Inside a transaction an error aborts it; psql shows the refusal of the next statement.
out=$(printf 'BEGIN;\nSELECT * FROM missing;\nSELECT 1;\nCOMMIT;\n' | psql -X -q -A -t 2>&1 || true)
echo "$out" | grep -q "current transaction is aborted" || fail "aborted transaction: $out"
# A statement that merely mentions current_user runs.
q "CREATE TABLE docs (id INTEGER PRIMARY KEY, note TEXT)" >/dev/null
q "INSERT INTO docs (id, note) VALUES (1, 'x')" >/dev/null
expect "update naming current_user" "UPDATE 1" "$(psql -X -A -t -c "UPDATE docs SET note = 'current_user' WHERE id = 1" 2>&1)"

# ---- psycopg2 ----
/usr/bin/python3 - "host=127.0.0.1 port=$PGPORT user=alice dbname=shop" <<'PY' || fail "psycopg2"
import sys, psycopg2
conn = psycopg2.connect(sys.argv[1])
cur = conn.cursor()
cur.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")
conn.commit()
values = ["it's", "back\\slash", "\\'; DROP TABLE notes; --", "two '' quotes", "E'\\n'"]
for i, v in enumerate(values):
    cur.execute("INSERT INTO notes (id, body) VALUES (%s, %s)", (i, v))
conn.commit()
cur.execute("INSERT INTO notes (id, body) VALUES (%s, %s)", (99, "never"))
conn.rollback()
cur.execute("SELECT id, body FROM notes ORDER BY id")
got = cur.fetchall()
assert got == list(enumerate(values)), got
cur.execute("SELECT body FROM notes WHERE body = %s", ("\\'; DROP TABLE notes; --",))
assert cur.fetchall() == [("\\'; DROP TABLE notes; --",)]
try:
    cur.execute("SELECT * FROM missing")
    raise SystemExit("no error")
except psycopg2.Error as e:
    assert e.pgcode == "42000", e.pgcode
try:
    cur.execute("SELECT 1")
    raise SystemExit("an aborted transaction ran a statement")
except psycopg2.errors.InFailedSqlTransaction:
    pass
conn.rollback()
cur.execute("SELECT COUNT(*) FROM notes")
assert cur.fetchone() == (len(values),)
PY

# ---- pgbench: a custom script in each protocol mode ----
printf '\\set aid random(1, 3)\nSELECT abalance FROM pgbench_accounts WHERE aid = :aid;\nUPDATE pgbench_accounts SET abalance = abalance + 1 WHERE aid = :aid;\n' >"$WORK/script.sql"
for mode in simple extended prepared; do
  out=$(pgbench -n -f "$WORK/script.sql" -M "$mode" -t 50 -c 2 2>&1) || fail "pgbench -M $mode: $out"
  echo "$out" | grep -q "number of transactions actually processed: 100/100" || fail "pgbench -M $mode: $out"
done
expect "pgbench updates" "300" "$(q 'SELECT SUM(abalance) FROM pgbench_accounts WHERE aid <= 3')"

# ---- node-postgres ----
if [ ! -d "$NODE_DIR/node_modules/pg" ]; then
  mkdir -p "$NODE_DIR"
  (cd "$NODE_DIR" && npm install --no-audit --no-fund --silent pg@8 >/dev/null 2>&1) || fail "npm install pg"
fi
NODE_PATH="$NODE_DIR/node_modules" node "$HERE/pg_wire_node.js" "$PGPORT" || fail "node-postgres"

stop_server
echo PASS
