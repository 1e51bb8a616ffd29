#!/bin/sh
# A read account's writes are refused with SQLSTATE 42501 (DDL too) while its reads run; a
# connection that ends inside a transaction has it rolled back (no row left, the write slot free at
# once for the next writer); a shared-password client may run DDL.
. "$(dirname "$0")/lib.sh"

set_up_server
PGPORT=$(free_port)
D="$WORK/d"
printf 'root-pw' | "$BIN" -data "$D" -add-user root -add-user-password-file - >/dev/null || fail "add-user root"
printf 'reader-pw' | "$BIN" -data "$D" -add-user reader -add-user-role read -add-user-password-file - >/dev/null ||
  fail "add-user reader"
start_quiet_server "$D" -pg-addr "127.0.0.1:$PGPORT" -login-rate 1000

/usr/bin/python3 - "$PGPORT" <<'PY' || fail "wire queries"
import sys, psycopg2
port = sys.argv[1]
root = psycopg2.connect(host="127.0.0.1", port=port, user="root", password="root-pw", dbname="postgres")
root.autocommit = True
cur = root.cursor()
cur.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")
cur.execute("INSERT INTO t VALUES (1, 'a')")

reader = psycopg2.connect(host="127.0.0.1", port=port, user="reader", password="reader-pw", dbname="postgres")
reader.autocommit = True
rc = reader.cursor()
rc.execute("SELECT v FROM t WHERE id = 1")
assert rc.fetchall() == [("a",)], "reader select"
for stmt in ("INSERT INTO t VALUES (2, 'b')", "UPDATE t SET v = 'x'", "CREATE TABLE u (id INTEGER)"):
    try:
        rc.execute(stmt)
        raise SystemExit("reader ran: " + stmt)
    except psycopg2.Error as e:
        assert e.pgcode == "42501", (stmt, e.pgcode, str(e))

# A connection that goes away inside a transaction: its row is rolled back and the write slot freed.
tx = psycopg2.connect(host="127.0.0.1", port=port, user="root", password="root-pw", dbname="postgres")
tc = tx.cursor()
tc.execute("INSERT INTO t VALUES (3, 'uncommitted')")
tx.close()
cur.execute("INSERT INTO t VALUES (4, 'next writer')")  # would wait for the slot if it were held
cur.execute("SELECT id FROM t ORDER BY id")
assert [r[0] for r in cur.fetchall()] == [1, 4], "rollback at disconnect"

# conn.rollback() leaves no row.
tx = psycopg2.connect(host="127.0.0.1", port=port, user="root", password="root-pw", dbname="postgres")
tc = tx.cursor()
tc.execute("INSERT INTO t VALUES (5, 'rolled back')")
tx.rollback()
tc.execute("SELECT count(*) FROM t WHERE id = 5")
assert tc.fetchone()[0] == 0, "rollback"
tx.close()
PY
PGPASSWORD=reader-pw psql -X -w -h 127.0.0.1 -p "$PGPORT" -U reader -d postgres -c '\set VERBOSITY verbose' \
  -c "INSERT INTO t VALUES (9, 'z')" >"$WORK/psql" 2>&1 && fail "psql insert as reader succeeded"
grep -q "42501" "$WORK/psql" || fail "psql: $(cat "$WORK/psql")"
stop_server

# The shared password: any name, DDL anywhere.
printf 'file-secret' >"$WORK/pw"
start_quiet_server "$WORK/d2" -pg-addr "127.0.0.1:$PGPORT" -password-file "$WORK/pw"
PGPASSWORD=file-secret psql -X -w -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PGPORT" -U anyone -d postgres \
  -c "CREATE TABLE s (id INTEGER)" -c "INSERT INTO s VALUES (1)" >"$WORK/psql" 2>&1 || fail "shared DDL: $(cat "$WORK/psql")"
stop_server
echo "ok"
