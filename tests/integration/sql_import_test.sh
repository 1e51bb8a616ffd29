#!/bin/sh
# SQL script import through the real server: dumps of a private PostgreSQL 15 and MariaDB, a
# background job with progress, the server-side import directory (sql_import_client.py).
set -eu
BIN=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"

echo '{}' >"$WORK/settings.json"
PORT=$(free_port)
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc -no-access-log

/usr/bin/python3 "$HERE/sql_import_client.py" "http://127.0.0.1:$PORT" "$WORK" || fail "SQL import client"

stop_server
echo "sql import integration: ok"
