#!/bin/sh
# psql's listing and description commands against the real server's -pg-addr: \dt, \d, \di, \dv,
# \dn, \d NAME, \d+ NAME and \l answer from the emulated catalog as a private PostgreSQL 15
# answers them for the same schema (\l but for the lists themselves), and \du and \l list the
# server's accounts and the databases the connected account may reach.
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
# PostgreSQL would not have. The foreign key's column is its table's key: the engine indexes
# other referencing columns, which PostgreSQL does not.
SCHEMA="CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', score FLOAT DEFAULT -1.5);
CREATE TABLE accounts (aid INTEGER PRIMARY KEY, owner TEXT);
CREATE INDEX accounts_owner ON accounts (owner);
CREATE UNIQUE INDEX t_name_score ON t (name, score);
CREATE TABLE notes (id INTEGER PRIMARY KEY REFERENCES t(id), n INTEGER CHECK (n > 0), flag BOOLEAN DEFAULT true);"

korvex() { psql -X -A -t -h 127.0.0.1 -p "$KPORT" -U alice -d shop -v ON_ERROR_STOP=1 -c "$1" 2>&1; }
echo "$SCHEMA" | while IFS= read -r stmt; do korvex "$stmt" >/dev/null || fail "korvex: $stmt"; done

expect() { # expect <what> <wanted> <got>
  [ "$2" = "$3" ] || fail "$1: wanted [$2], got [$3]"
}
expect '\dt' "public|accounts|table|korvex
public|notes|table|korvex
public|t|table|korvex" "$(korvex '\dt')"
expect '\dt pattern' "public|t|table|korvex" "$(korvex '\dt t')"
expect '\di' "public|accounts_owner|index|korvex|accounts
public|accounts_pkey|index|korvex|accounts
public|notes_pkey|index|korvex|notes
public|t_name_score|index|korvex|t
public|t_pkey|index|korvex|t" "$(korvex '\di')"
expect '\dv' "Did not find any relations." "$(korvex '\dv')"
expect '\dn' "public|pg_database_owner" "$(korvex '\dn')"
korvex_db() { psql -X -A -t -h 127.0.0.1 -p "$KPORT" -U alice -d "$1" -v ON_ERROR_STOP=1 -c "$2" 2>&1; }
korvex_db other "SELECT 1" >/dev/null || fail "connect to other"
expect '\l' "other|korvex|UTF8|C|C||libc|
shop|korvex|UTF8|C|C||libc|" "$(korvex '\l')"
# No accounts: the owner of every object is the one role, and it cannot log in.
expect '\du' "korvex|Superuser, Create role, Create DB, Cannot login, Replication, Bypass RLS|{}" "$(korvex '\du')"
expect '\d notes' 'Table "public.notes"
Column|Type|Collation|Nullable|Default
id|integer||not null|
n|integer|||
flag|boolean|||true
Indexes:
    "notes_pkey" PRIMARY KEY, btree (id)
Check constraints:
    "notes_n_check" CHECK (n > 0)
Foreign-key constraints:
    "notes_id_fkey" FOREIGN KEY (id) REFERENCES t(id)' "$(psql -X -A -h 127.0.0.1 -p "$KPORT" -U alice -d shop -c '\d notes' 2>&1)"
# A default the catalog cannot write as PostgreSQL would fails the description.
korvex "CREATE TABLE clock (at TEXT DEFAULT now())" >/dev/null || fail "create clock"
if out=$(korvex '\d clock'); then fail "\d clock answered: $out"; fi
case "$out" in *"ERROR:"*"cannot be shown as PostgreSQL writes it"*) ;; *) fail "\d clock: $out" ;; esac
korvex "DROP TABLE clock" >/dev/null || fail "drop clock"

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
  postgres postgres "CREATE DATABASE other" >/dev/null || fail "create database other"
  for meta in '\dt' '\d' '\dt t' '\di' '\dv' '\dn' '\d t' '\d+ t' '\d accounts' '\d+ accounts' '\d notes' \
    '\d+ notes'; do
    expect "$meta against PostgreSQL" "$(postgres shop "$meta")" "$(korvex "$meta")"
  done
  expect '\l against PostgreSQL' "$(postgres shop '\l' | grep -e '^shop|' -e '^other|')" "$(korvex '\l')"
else
  echo "skip: PostgreSQL 15 server binaries not found"
fi

stop_server

# With accounts: \du lists them (administrators are superusers), and \l only the databases the
# connected account may open.
D2="$WORK/d2"
printf 'root-pw' | "$BIN" -data "$D2" -add-user root -add-user-password-file - >/dev/null || fail "add-user root"
printf 'reader-pw' | "$BIN" -data "$D2" -add-user reader -add-user-role read -add-user-dbs shop.kvx \
  -add-user-password-file - >/dev/null || fail "add-user reader"
cp "$WORK/d/shop.kvx" "$WORK/d/other.kvx" "$D2/"
start_server "$BIN" -config "$WORK/settings.json" -data "$D2" -addr "127.0.0.1:$PORT" -no-rpc -no-access-log \
  -pg-addr "127.0.0.1:$KPORT" -login-rate 1000
as_user() { PGPASSWORD="$2" psql -X -A -t -h 127.0.0.1 -p "$KPORT" -U "$1" -d shop -v ON_ERROR_STOP=1 -c "$3" 2>&1; }
expect '\du with accounts' "korvex|Superuser, Create role, Create DB, Cannot login, Replication, Bypass RLS|{}
reader||{}
root|Superuser, Create role, Create DB|{}" "$(as_user root root-pw '\du')"
expect '\l as an administrator' "other|korvex|UTF8|C|C||libc|
shop|korvex|UTF8|C|C||libc|" "$(as_user root root-pw '\l')"
expect '\l as a reader of shop' "shop|korvex|UTF8|C|C||libc|" "$(as_user reader reader-pw '\l')"
stop_server
echo "psql listing commands: ok"
