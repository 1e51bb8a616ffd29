#!/bin/sh
# Versioned migrations of the real server: the status of a fresh database creates nothing, up
# applies the pending scripts in version order and records them, down rolls back with the
# companion script, a failing statement stops the run and reports it, and a missing down script
# answers success with its failure counted.
. "$(dirname "$0")/lib.sh"

set_up_server
DATA="$WORK/data"
start_quiet_server "$DATA"

post() { curl -s -o "$WORK/b" -H 'Content-Type: application/json' --data-binary "$2" "$BASE$1"; }
sql() { post /api/query "$(python3 -c 'import json,sys; print(json.dumps({"sql": sys.argv[1]}))' "$1")"; }
expect_body() { [ "$(cat "$WORK/b")" = "$1" ] || fail "$2: $(cat "$WORK/b")"; }
expect_match() { grep -q "$1" "$WORK/b" || fail "$2: $(cat "$WORK/b")"; }

curl -s -o "$WORK/b" "$BASE/api/migrations"
expect_body '{"success":false,"error":"no database open"}' "status without a database"

curl -s -o "$WORK/b" -d name=shop "$BASE/api/opendb"
DIR="$DATA/shop.kvx.migrations"

# A fresh database: an empty answer, and the history table is not created by reading.
curl -s -o "$WORK/b" "$BASE/api/migrations"
expect_body "{\"success\":true,\"data\":{\"dir\":\"$DIR\",\"migrations\":null,\"pending_up\":0,\"latest_applied\":0}}" "fresh status"
sql "SELECT COUNT(*) FROM __migrations"
expect_match '"success":false' "status created the history table"

mkdir -p "$DIR"
cat >"$DIR/0001_create_users.sql" <<'SQL'
-- the accounts; a ';' in this comment does not split
CREATE TABLE users (id INT PRIMARY KEY, name TEXT);
INSERT INTO users VALUES (1, 'semi;colon'), (2, $$dollar;quoted$$);
SQL
printf 'DROP TABLE users;\n' >"$DIR/0001_create_users.down.sql"
printf 'CREATE TABLE orders (id INT PRIMARY KEY, user_id INT);\n' >"$DIR/2-orders.sql"
printf 'DROP TABLE orders;\n' >"$DIR/2-orders.down.sql"
printf 'CREATE TABLE notes (id INT PRIMARY KEY);\nINSERT INTO absent_table (id) VALUES (1);\n' >"$DIR/4_notes.sql"

curl -s -o "$WORK/b" "$BASE/api/migrations"
expect_match '"pending_up":3,"latest_applied":0,"warnings":\["version gap between 2 and 4"\]' "status with scripts"

# Up to version 2: 1 and 2 in order, each recorded.
post /api/migrations/up '{"target":2}'
expect_body '{"success":true,"data":{"applied":[1,2],"skipped":null,"failures":0}}' "up to 2"
sql "SELECT name FROM users ORDER BY id"
expect_match '"rows":\[\["semi;colon"\],\["dollar;quoted"\]\]' "script literals"
sql "SELECT version, name FROM __migrations ORDER BY version"
expect_match '"rows":\[\[1,"create_users"\],\[2,"orders"\]\]' "history rows"

# A failing statement stops the run: the first statement stays, version 4 stays pending.
post /api/migrations/up ''
expect_match '^{"success":false,"data":{"applied":null,"skipped":\[1,2\],"failed":4,"errors":\["v4 stmt 2: [^"]*"\],"failures":1},"error":"migration failed"}$' "failing up"
sql "SELECT COUNT(*) FROM notes"
expect_match '"success":true' "statements before the failure stay"
curl -s -o "$WORK/b" "$BASE/api/migrations"
expect_match '"pending_up":1,"latest_applied":2' "version 4 still pending"

# Down without a body rolls back only the highest applied version, with its down script.
post /api/migrations/down ''
expect_body '{"success":true,"data":{"applied":[2],"skipped":null,"failures":0}}' "down one"
sql "SELECT COUNT(*) FROM orders"
expect_match '"success":false' "down script did not run"
sql "SELECT COUNT(*) FROM users"
expect_match '"success":true' "down went too far"

# A down script that is missing answers success, with the failure counted and nothing rolled back.
rm "$DIR/0001_create_users.down.sql"
post /api/migrations/down '{"target":0}'
expect_body '{"success":true,"data":{"applied":null,"skipped":null,"errors":["v1: no .down.sql file"],"failures":1}}' "down without a script"
grep -q 'migration run stopped early' "$WORK/err" || fail "unfinished run not logged"

# A target that is no whole number is refused instead of applying everything.
post /api/migrations/up '{"target":"2"}'
expect_match '^{"success":false,"error":"bad json: target must be a whole number"}$' "bad target"

stop_server
