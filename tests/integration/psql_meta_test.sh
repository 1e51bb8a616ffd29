#!/bin/sh
# psql's listing commands against the real server's -pg-addr: \dt, \d, \dv and \l answer from the
# emulated catalog, and \d NAME finds the table it names.
set -eu
BIN=$(readlink -f "$1")
. "$(dirname "$0")/lib.sh"

echo '{}' >"$WORK/settings.json"
PORT=$(free_port)
PGPORT=$(free_port)
export PGCONNECT_TIMEOUT=10 PGHOST=127.0.0.1 PGPORT PGUSER=alice PGDATABASE=shop
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/d" -addr "127.0.0.1:$PORT" -no-rpc \
  -no-access-log -pg-addr "127.0.0.1:$PGPORT"

q() { psql -X -A -t -v ON_ERROR_STOP=1 -c "$1" 2>&1; }
expect() { # expect <what> <wanted> <got>
  [ "$2" = "$3" ] || fail "$1: wanted [$2], got [$3]"
}

q "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x')" >/dev/null || fail "create t"
q "CREATE TABLE accounts (aid INTEGER PRIMARY KEY)" >/dev/null || fail "create accounts"

expect '\dt' "public|accounts|table|korvex
public|t|table|korvex" "$(q '\dt')"
expect '\d' "public|accounts|table|korvex
public|t|table|korvex" "$(q '\d')"
expect '\dt pattern' "public|t|table|korvex" "$(q '\dt t')"
expect '\dv' "" "$(q '\dv')"
expect '\l' "shop|korvex|UTF8|C|C||libc|" "$(q '\l')"
