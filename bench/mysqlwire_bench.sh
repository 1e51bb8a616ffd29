#!/bin/sh
# The MySQL wire server beside MariaDB, both on loopback in the same run: mariadb-slap "SELECT 1"
# at concurrency 2, sysbench oltp_point_select over 100k rows in text mode (--db-ps-mode=disable)
# and with prepared statements (auto) at each client thread count of THREADS, 20k single-row
# autocommit INSERTs through one client, and a dump of DUMP_ROWS rows in the shape mariadb-dump
# writes (multi-row INSERTs of about 1 MB) loaded through the mariadb client, with each server's
# peak resident memory after it. Prints the rate of each and the ratio korvex / MariaDB (above 1
# means korvex is faster); ratios, not the absolute numbers, are comparable between machines.
#
# usage: [THREADS="1 8"] [DUMP_ROWS=1000000] bench/mysqlwire_bench.sh <path to korvex>
#        [seconds per sysbench run, default 10]
set -eu
BIN=$(readlink -f "$1")
SECONDS_PER_RUN=${2:-10}
THREADS=${THREADS:-1 2 8}
DUMP_ROWS=${DUMP_ROWS:-1000000}
HERE=$(dirname "$(readlink -f "$0")")
for tool in mariadb mariadb-slap sysbench mariadbd mariadb-install-db; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (Debian packages mariadb-server, sysbench)"; exit 1; }
done

. "$HERE/korvex_start.sh"
KHTTP=$(free_port)
KPORT=$(free_port)
MPORT=$(free_port)
start_korvex "$KHTTP" -mysql-addr "127.0.0.1:$KPORT"

# A private MariaDB: its own data folder and socket, loopback only, no grant checks.
mariadb-install-db --no-defaults --datadir="$WORK/maria" --auth-root-authentication-method=normal \
  >"$WORK/install.out" 2>&1
mariadbd --no-defaults --datadir="$WORK/maria" --socket="$WORK/maria.sock" --port="$MPORT" \
  --bind-address=127.0.0.1 --skip-grant-tables --user="$(id -un)" --pid-file="$WORK/maria.pid" \
  --innodb-buffer-pool-size=256M --max-connections=100 >"$WORK/maria.out" 2>&1 &
PEER_PID=$!

wait_up() {
  i=0
  until mariadb --skip-ssl -h 127.0.0.1 -P "$1" -u root -e 'SELECT 1' >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -le 300 ] || { echo "server on port $1 did not start"; cat "$WORK"/*.out; exit 1; }
    sleep 0.1
  done
}
wait_up "$KPORT"
wait_up "$MPORT"
mariadb --skip-ssl -h 127.0.0.1 -P "$MPORT" -u root -e 'CREATE DATABASE IF NOT EXISTS bench'
mariadb --skip-ssl -h 127.0.0.1 -P "$KPORT" -u root -e 'USE bench'

printf '%-40s %14s %14s %8s\n' "case" "korvex /s" "mariadb /s" "ratio"
report() { awk -v n="$1" -v k="$2" -v m="$3" 'BEGIN { printf "%-40s %14.0f %14.0f %8.2f\n", n, k, m, k / m }'; }

# mariadb-slap: queries per second of SELECT 1 at concurrency 2.
slap() {
  mariadb-slap --skip-ssl -h 127.0.0.1 -P "$1" -u root --create-schema=bench --query='SELECT 1' \
    --concurrency=2 --number-of-queries=40000 --iterations=1 |
    awk '/Average number of seconds/ { print 40000 / $(NF - 1) }'
}
report "mariadb-slap SELECT 1, concurrency 2" "$(slap "$KPORT")" "$(slap "$MPORT")"

sb() {
  port=$1
  shift
  sysbench oltp_point_select --db-driver=mysql --mysql-host=127.0.0.1 --mysql-port="$port" --mysql-user=root \
    --mysql-db=bench --tables=1 --table-size=100000 "$@"
}
sbrun() {
  sb "$1" --time="$SECONDS_PER_RUN" --db-ps-mode="$2" --threads="$3" run |
    awk '/queries:/ { gsub(/[(]/, "", $3); print $3; exit }'
}
for port in "$KPORT" "$MPORT"; do
  sb "$port" --db-ps-mode=disable --threads=2 prepare >"$WORK/prepare.out" 2>&1 || { cat "$WORK/prepare.out"; exit 1; }
done
for threads in $THREADS; do
  for mode in disable auto; do
    report "sysbench point select, ps=$mode, $threads thr" "$(sbrun "$KPORT" "$mode" "$threads")" \
      "$(sbrun "$MPORT" "$mode" "$threads")"
  done
done

# 20k single-row autocommit INSERTs from one client, as one script on one connection.
python3 -c 'for i in range(20000): print(f"INSERT INTO ins VALUES ({i}, \"row {i}\");")' >"$WORK/inserts.sql"
inserts() {
  mariadb --skip-ssl -h 127.0.0.1 -P "$1" -u root bench -e 'CREATE TABLE ins (id INT PRIMARY KEY, v TEXT)'
  start=$(date +%s.%N)
  mariadb --skip-ssl -h 127.0.0.1 -P "$1" -u root bench <"$WORK/inserts.sql"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print 20000 / (e - s) }'
}
report "20k autocommit INSERTs, one client" "$(inserts "$KPORT")" "$(inserts "$MPORT")"

# The dump, loaded as a restore would load it: one mariadb client reading the file. Rates are rows
# per second; the memory is the server's peak resident set so far (VmHWM), in MiB.
python3 "$HERE/mysql_dump_gen.py" "$DUMP_ROWS" >"$WORK/dump.sql"
load() {
  start=$(date +%s.%N)
  mariadb --skip-ssl -h 127.0.0.1 -P "$1" -u root bench <"$WORK/dump.sql"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v n="$DUMP_ROWS" 'BEGIN { print n / (e - s) }'
}
report "load $DUMP_ROWS-row dump, rows" "$(load "$KPORT")" "$(load "$MPORT")"
rows=$(mariadb --skip-ssl -h 127.0.0.1 -P "$KPORT" -u root bench -N -e 'SELECT COUNT(*) FROM dumped')
[ "$rows" = "$DUMP_ROWS" ] || { echo "korvex holds $rows rows of the dump, not $DUMP_ROWS"; exit 1; }
printf '%-40s %14.0f %14.0f\n' "peak resident memory, MiB" "$(peak_mib "$KPID")" "$(peak_mib "$PEER_PID")"
