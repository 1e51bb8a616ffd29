#!/bin/sh
# REST v1, the error log and the benchmark endpoints, and streamed query results, against the real
# server: the envelope, status codes and texts each answers.
. "$(dirname "$0")/lib.sh"

set_up_server
start_quiet_server "$WORK/data"
python3 - "$PORT" <"$(dirname "$0")/http_admin_client.py" || fail "administration endpoints"
stop_server
echo "ok"
