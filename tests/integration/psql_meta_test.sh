#!/bin/sh
# psql's listing commands against the real server's -pg-addr: \dt, \d, \di, \dv, \dn and \l answer
# from the emulated catalog as a private PostgreSQL 15 answers them for the same schema (\l but for
# the list itself: the catalog knows the one database it runs in), and the commands the catalog
# cannot answer (\d NAME, \du) fail with an error rather than print a partial answer.
set -eu
BIN=$(readlink -f "$1")
. "$(dirname "$0")/lib.sh"

PG_BIN=/usr/lib/postgresql/15/bin
PGDIR=""
stop_peer() {
  if [ -n "$PGDIR" ]; then runuser -u nobody -- "$PG_BIN/pg_ctl" -D "$PGDIR/data" -m immediate stop >/dev/null 2>&1 || true; rm -rf "$PGDIR"; fi
  cleanup
}
trap stop_peer EXIT

echo '{}' >"$WORK/settings.json"
PORT=$(free_port)
KPORT=$(free_port)
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/d" -addr "127.0.0.1:$PORT" -no-rpc \
  -no-access-log -pg-addr "127.0.0.1:$KPORT"
export PGCONNECT_TIMEOUT=10

# Every table has a primary key: a table without one is keyed by a hidden row id here, whose index
# PostgreSQL would not have.
SCHEMA="CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', score FLOAT);
CREATE TABLE accounts (aid INTEGER PRIMARY KEY, owner TEXT);
CREATE INDEX accounts_owner ON accounts (owner);"

korvex() { psql -X -A -t -h 127.0.0.1 -p "$KPORT" -U alice -d shop -v ON_ERROR_STOP=1 -c "$1" 2>&1; }
echo "$SCHEMA" | while IFS= read -r stmt; do korvex "$stmt" >/dev/null || fail "korvex: $stmt"; done

expect() { # expect <what> <wanted> <got>
  [ "$2" = "$3" ] || fail "$1: wanted [$2], got [$3]"
}
expect '\dt' "public|accounts|table|korvex
public|t|table|korvex" "$(korvex '\dt')"
expect '\d' "public|accounts|table|korvex
public|t|table|korvex" "$(korvex '\d')"
expect '\dt pattern' "public|t|table|korvex" "$(korvex '\dt t')"
expect '\di' "public|accounts_owner|index|korvex|accounts
public|accounts_pkey|index|korvex|accounts
public|t_pkey|index|korvex|t" "$(korvex '\di')"
expect '\dv' "Did not find any relations." "$(korvex '\dv')"
expect '\dn' "public|pg_database_owner" "$(korvex '\dn')"
expect '\l' "shop|korvex|UTF8|C|C||libc|" "$(korvex '\l')"
for meta in '\d t' '\d+ t' '\du'; do
  if out=$(korvex "$meta"); then fail "$meta answered: $out"; fi
  case "$out" in *ERROR:*) ;; *) fail "$meta failed without an error: $out" ;; esac
done

# The same commands against PostgreSQL 15 with the same schema print the same lines.
if [ -x "$PG_BIN/initdb" ] && [ -x "$PG_BIN/pg_ctl" ]; then
  PGDIR=$(mktemp -d)
  chown nobody "$PGDIR"
  PGPORT=$(free_port)
  runuser -u nobody -- "$PG_BIN/initdb" -D "$PGDIR/data" -U korvex --auth=trust --no-locale -E UTF8 >"$PGDIR/initdb.log" 2>&1 || fail "initdb: $(cat "$PGDIR/initdb.log")"
  runuser -u nobody -- "$PG_BIN/pg_ctl" -D "$PGDIR/data" -l "$PGDIR/log" -w -t 120 \
    -o "-c listen_addresses=127.0.0.1 -p $PGPORT -k $PGDIR" start >/dev/null || fail "pg_ctl start: $(cat "$PGDIR/log")"
  postgres() { psql -X -A -t -h 127.0.0.1 -p "$PGPORT" -U korvex -d "$1" -v ON_ERROR_STOP=1 -c "$2" 2>&1; }
  postgres postgres "CREATE DATABASE shop" >/dev/null || fail "create database"
  postgres shop "$SCHEMA" >/dev/null || fail "schema on PostgreSQL"
  for meta in '\dt' '\d' '\dt t' '\di' '\dv' '\dn'; do
    expect "$meta against PostgreSQL" "$(postgres shop "$meta")" "$(korvex "$meta")"
  done
  expect '\l against PostgreSQL' "$(postgres shop '\l' | grep '^shop|')" "$(korvex '\l')"
else
  echo "skip: PostgreSQL 15 server binaries not found"
fi

stop_server
echo "psql listing commands: ok"
