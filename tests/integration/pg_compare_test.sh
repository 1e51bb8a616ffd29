#!/bin/sh
# The common shapes of SQL answered by Korvex and by PostgreSQL 15 on the same data, compared
# record by record (tests/integration/pg_compare.cases); the documented differences are spelled
# out in the cases as the PostgreSQL text that means the same.
. "$(dirname "$0")/lib.sh"

set_up_server
start_quiet_server "$WORK/data"

python3 "$HERE/pg_compare.py" "http://127.0.0.1:$PORT" "$HERE/pg_compare.cases" || fail "answers differ from PostgreSQL"

stop_server
echo "pg compare integration: ok"
