#!/bin/sh
# Transactions that span HTTP requests, against the real server: two clients, one holding a
# transaction across requests while the other sees none of it until COMMIT; ROLLBACK undoing it;
# an idle transaction rolled back by the reaper (idle limit shortened through
# KORVEX_TX_IDLE_TIMEOUT); kill -9 in the middle of a transaction losing exactly its uncommitted
# work.
. "$(dirname "$0")/lib.sh"

set_up_server
export KORVEX_TX_IDLE_TIMEOUT=2s
start() {
  start_quiet_server "$WORK/data"
}

start
python3 - "$PORT" "first" <"$(dirname "$0")/http_tx_client.py" || fail "transactions across requests"
kill -KILL "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""

start
python3 - "$PORT" "after-kill" <"$(dirname "$0")/http_tx_client.py" || fail "after kill -9"
stop_server
echo "ok"
