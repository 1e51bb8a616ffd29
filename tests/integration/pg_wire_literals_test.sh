#!/bin/sh
# Parameters with quotes, backslashes, semicolons and comment openers round-trip through psycopg2
# (client-side interpolation: the server's splitter and literal reading decide), and dollar-quoted
# and E'' literals and comments work in one multi-statement Query.
. "$(dirname "$0")/lib.sh"

set_up_server
PGPORT=$(free_port)
start_quiet_server "$WORK/data" -pg-addr "127.0.0.1:$PGPORT"
curl -s -o /dev/null -d name=shop "http://127.0.0.1:$PORT/api/opendb"

/usr/bin/python3 - "$PGPORT" <<'PY' || fail "psycopg2 literals"
import sys, psycopg2
conn = psycopg2.connect(host="127.0.0.1", port=int(sys.argv[1]), user="postgres", dbname="shop")
conn.autocommit = True
cur = conn.cursor()
cur.execute("CREATE TABLE t (id SERIAL PRIMARY KEY, v TEXT)")
hostile = ["\\'; DROP TABLE t; --", "'); DROP TABLE t; --", "a\\", "\\", "$1", "$$x$$", "/* x", "-- y", "E'z'", "semi;colon"]
for h in hostile:
    cur.execute("INSERT INTO t (v) VALUES (%s)", (h,))
cur.execute("SELECT v FROM t ORDER BY id")
got = [r[0] for r in cur.fetchall()]
assert got == hostile, got
for h in hostile:
    cur.execute("SELECT count(*) FROM t WHERE v = %s", (h,))
    assert cur.fetchone()[0] == 1, h
cur.execute("INSERT INTO t (v) VALUES ($$a;b$$); -- c; DROP TABLE t;\n INSERT INTO t (v) VALUES (E'c\\'d' /* ; */); SELECT v FROM t WHERE id > 10 ORDER BY id")
assert [r[0] for r in cur.fetchall()] == ["a;b", "c'd"]
print("psycopg2 literals: ok")
PY
stop_server
