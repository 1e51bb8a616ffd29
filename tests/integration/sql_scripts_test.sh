#!/bin/sh
# The SQL behaviour scripts through the real server's query endpoint: each script in a database of
# its own, every record compared as the in-process runner compares it, so the HTTP road answers
# statements exactly as the dispatcher does.
set -eu
BIN=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"

echo '{}' >"$WORK/settings.json"
PORT=$(free_port)
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc -no-access-log

python3 "$HERE/sql_scripts_http.py" "http://127.0.0.1:$PORT" "$HERE/../sql/scripts" || fail "SQL scripts over HTTP"

# The server stops cleanly after every script ran through it.
stop_server
echo "sql scripts integration: ok"
