#!/bin/sh
# The SQL behaviour scripts through the real server's query endpoint: each script in a database of
# its own, every record compared as the in-process runner compares it, so the HTTP road answers
# statements exactly as the dispatcher does.
. "$(dirname "$0")/lib.sh"

set_up_server
start_quiet_server "$WORK/data"

python3 "$HERE/sql_scripts_http.py" "http://127.0.0.1:$PORT" "$HERE/../sql/scripts" || fail "SQL scripts over HTTP"

# The server stops cleanly after every script ran through it.
stop_server
echo "sql scripts integration: ok"
