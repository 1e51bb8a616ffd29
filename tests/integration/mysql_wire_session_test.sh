#!/bin/sh
# Statements after a login in the three access modes (mariadb client and PyMySQL); a transaction
# left open by a client that vanishes is rolled back and frees the write slot at once; the server
# stops with idle clients and an open transaction connected.
. "$(dirname "$0")/lib.sh"

set_up_server
MYPORT=$(free_port)
D="$WORK/data"
start() { start_quiet_server "$D" -mysql-addr "127.0.0.1:$MYPORT" "$@"; }

q() { # q <user> <password> <db> <sql>: the mariadb client's batch output
  MYSQL_PWD="$2" mariadb -h 127.0.0.1 -P "$MYPORT" -u "$1" -D "$3" -N -B -e "$4"
}

# ---- no password ----
start
[ "$(q root "" shop 'SELECT 1')" = "1" ] || fail "SELECT 1 without password"
q root "" shop "CREATE TABLE t (id INT PRIMARY KEY, v TEXT)" || fail "create t"
/usr/bin/python3 - "$MYPORT" <<'PY' || fail "rollback on disconnect"
import socket, sys, time
import pymysql
port = int(sys.argv[1])
a = pymysql.connect(host="127.0.0.1", port=port, user="root", database="shop", autocommit=True)
cur = a.cursor()
cur.execute("BEGIN")
cur.execute("INSERT INTO t VALUES (1, 'left open')")
# Vanish without COM_QUIT.
a._sock.shutdown(socket.SHUT_RDWR)
a._sock.close()
b = pymysql.connect(host="127.0.0.1", port=port, user="root", database="shop", autocommit=True,
                    read_timeout=30)
bc = b.cursor()
start = time.monotonic()
bc.execute("INSERT INTO t VALUES (2, 'after')")
# The slot was released by the rollback, not by the 10-second wait of the write gate.
assert time.monotonic() - start < 5, "the write waited for the vanished client's transaction"
bc.execute("SELECT id FROM t ORDER BY id")
assert [r[0] for r in bc.fetchall()] == [2], "the vanished client's row was kept"
PY
# Stop with an idle client and a client inside a transaction.
/usr/bin/python3 - "$MYPORT" "$SERVER_PID" <<'PY' || fail "stop with clients connected"
import os, signal, sys, time
import pymysql
port, pid = int(sys.argv[1]), int(sys.argv[2])
idle = pymysql.connect(host="127.0.0.1", port=port, user="root", database="shop", autocommit=True)
tx = pymysql.connect(host="127.0.0.1", port=port, user="root", database="shop", autocommit=True)
c = tx.cursor()
c.execute("BEGIN")
c.execute("INSERT INTO t VALUES (3, 'open at stop')")
os.kill(pid, signal.SIGTERM)
PY
wait "$SERVER_PID" || fail "server exit status $?"
SERVER_PID=""
start
[ "$(q root "" shop 'SELECT id FROM t ORDER BY id')" = "2" ] || fail "the open transaction survived the stop"
stop_server

# ---- shared password ----
printf 'pw-Shared-1\n' >"$WORK/pw"
start -password-file "$WORK/pw"
[ "$(q whoever pw-Shared-1 shop 'SELECT COUNT(*) FROM t')" = "1" ] || fail "query with the shared password"
/usr/bin/python3 - "$MYPORT" <<'PY' || fail "PyMySQL with the shared password"
import sys
import pymysql
c = pymysql.connect(host="127.0.0.1", port=int(sys.argv[1]), user="x", password="pw-Shared-1", database="shop")
cur = c.cursor()
cur.execute("SELECT v FROM t WHERE id = %s", (2,))
assert cur.fetchone()[0] == "after"
PY
stop_server

# ---- user accounts ----
printf 'root-pw\n' | "$BIN" -data "$D" -add-user root -add-user-password-file - >/dev/null
printf 'reader-pw\n' | "$BIN" -data "$D" -add-user reader -add-user-role read -add-user-dbs shop.kvx \
  -add-user-password-file - >/dev/null
start
[ "$(q reader reader-pw "" 'SELECT COUNT(*) FROM t')" = "1" ] || fail "reader falls back to its database"
if q reader reader-pw shop "INSERT INTO t VALUES (9, 'no')" 2>"$WORK/e"; then fail "reader wrote"; fi
grep -q "^ERROR 1142 " "$WORK/e" || fail "reader write: $(cat "$WORK/e")"
[ "$(q root root-pw shop 'SELECT COUNT(*) FROM t')" = "1" ] || fail "root query"
stop_server
echo "myconn session: ok"
