#!/bin/sh
# The MySQL wire server with real clients: the mariadb command-line client, PyMySQL, sysbench in
# text and prepared mode, and Perl DBD::MariaDB with server-side prepares.
. "$(dirname "$0")/lib.sh"

PORT=$(free_port)
MYPORT=$(free_port)
start_server "$BIN" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc -mysql-addr "127.0.0.1:$MYPORT"

my() { mariadb --skip-ssl -h 127.0.0.1 -P "$MYPORT" -u root -N -B "$@"; }

# The command-line client connects (it asks for the version comment first) and runs statements.
[ "$(my -e 'SELECT @@version_comment LIMIT 1')" = "Korvex MySQL-compatible endpoint" ] || fail "version comment"
my -e 'USE shop' 2>/dev/null || true
my -e 'CREATE TABLE cli (id INT AUTO_INCREMENT PRIMARY KEY, name TEXT, score DOUBLE)' shop || fail "create table"
my -e "INSERT INTO cli (name, score) VALUES ('a''s', 1.5), ('b\\\\c', NULL)" shop || fail "insert"
got=$(my -e 'SELECT id, name, score FROM cli ORDER BY id' shop)
want=$(printf '1\ta'"'"'s\t1.5\n2\tb\\\\c\tNULL')
[ "$got" = "$want" ] || fail "select: got [$got] want [$want]"
# Several statements in one connection; the current database and the insert id of the connection.
got=$(my -e "USE shop; INSERT INTO cli (name) VALUES ('ask current_user'); SELECT LAST_INSERT_ID(); SELECT DATABASE();")
[ "$got" = "$(printf '3\nshop')" ] || fail "insert id and database: [$got]"
[ "$(my -e "SELECT name FROM cli WHERE id = 3" shop)" = "ask current_user" ] || fail "insert mentioning current_user"
if my -e 'SELECT * FROM missing_table' shop 2>"$WORK/myerr"; then fail "missing table accepted"; fi
grep -q "ERROR 1064" "$WORK/myerr" || fail "missing table error: $(cat "$WORK/myerr")"

/usr/bin/python3 "$HERE/mysql_wire_client.py" "$MYPORT" >"$WORK/py" 2>&1 || fail "PyMySQL: $(cat "$WORK/py")"
perl "$HERE/mysql_wire_dbd.pl" "$MYPORT" >"$WORK/pl" 2>&1 || fail "DBD::MariaDB: $(cat "$WORK/pl")"

# sysbench: the tables made by prepare, then short runs in text and in prepared-statement mode.
sb() {
  sysbench "$1" --db-driver=mysql --mysql-host=127.0.0.1 --mysql-port="$MYPORT" --mysql-user=root \
    --mysql-db=bench --tables=1 --table-size=1000 --threads=2 --events=400 --time=0 --db-ps-mode="$2" "$3"
}
my -e 'USE bench' 2>/dev/null || true
sb oltp_read_write disable prepare >"$WORK/sb" 2>&1 || fail "sysbench prepare: $(cat "$WORK/sb")"
for mode in disable auto; do
  for test in oltp_point_select oltp_read_write; do
    sb "$test" "$mode" run >"$WORK/sb" 2>&1 || fail "sysbench $test $mode: $(cat "$WORK/sb")"
    grep -q "total number of events: *400" "$WORK/sb" || fail "sysbench $test $mode events: $(cat "$WORK/sb")"
    if grep -q "FATAL\|ignored errors: *[1-9]" "$WORK/sb"; then fail "sysbench $test $mode errors: $(cat "$WORK/sb")"; fi
  done
done
[ "$(my -e 'SELECT COUNT(*) FROM sbtest1' bench)" = "1000" ] || fail "sysbench table rows"

stop_server
echo "mysql wire: ok"
