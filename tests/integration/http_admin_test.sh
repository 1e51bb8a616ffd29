#!/bin/sh
# REST v1, the error log and the benchmark endpoints, and streamed query results, against the real
# server: the envelope, status codes and texts each answers.
set -eu
BIN=$(readlink -f "$1")
. "$(dirname "$0")/lib.sh"

echo '{}' >"$WORK/settings.json"
PORT=$(free_port)
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc -no-access-log
python3 - "$PORT" <"$(dirname "$0")/http_admin_client.py" || fail "administration endpoints"
stop_server
echo "ok"
