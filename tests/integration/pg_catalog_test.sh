#!/bin/sh
# Catalog queries through the real server's query endpoint: the statements PostgreSQL clients send
# to list tables and columns are answered from the live schema, and one the catalog cannot answer
# exactly is refused.
. "$(dirname "$0")/lib.sh"

set_up_server
start_quiet_server "$WORK/data"

# sql <statement> [query string]: POST it as a JSON body; the reply lands in $WORK/b.
sql() {
  python3 -c 'import json,sys; print(json.dumps({"sql": sys.argv[1]}))' "$1" >"$WORK/req.json"
  curl -s -o "$WORK/b" -H 'Content-Type: application/json' --data-binary @"$WORK/req.json" "$BASE/api/query${2:-}"
}
expect_body() { [ "$(cat "$WORK/b")" = "$1" ] || fail "$2: $(cat "$WORK/b")"; }

curl -s -o "$WORK/b" -d name=shop "$BASE/api/opendb"
sql "CREATE TABLE orders (id SERIAL PRIMARY KEY, customer TEXT NOT NULL, total FLOAT DEFAULT 0)"
sql "CREATE TABLE items (sku TEXT, qty INT)"

# The user tables, as a console lists them.
sql "SELECT c.relname AS \"Name\", n.nspname AS \"Schema\" FROM pg_catalog.pg_class c
     LEFT JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
     WHERE c.relkind IN ('r','p','') AND n.nspname <> 'pg_catalog' ORDER BY 2, 1"
expect_body '{"success":true,"data":{"columns":["Name","Schema"],"count":2,"rows":[["items","public"],["orders","public"]],"type":"select"}}' \
  "tables from pg_class"

# One table's columns with their types, as a console describes a table.
sql "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnotnull
     FROM pg_catalog.pg_attribute a WHERE a.attrelid = 'orders'::regclass AND a.attnum > 0 AND NOT a.attisdropped
     ORDER BY a.attnum"
expect_body '{"success":true,"data":{"columns":["attname","format_type","attnotnull"],"count":3,"rows":[["id","integer",true],["customer","text",true],["total","double precision",false]],"type":"select"}}' \
  "columns from pg_attribute"

sql "SELECT table_name, column_name, data_type FROM information_schema.columns
     WHERE table_schema = 'public' AND table_name = 'items' ORDER BY ordinal_position" "?stream=true"
grep -q '"rows":\[\["items","_rowid_","integer"\],\["items","sku","text"\],\["items","qty","integer"\]\]' "$WORK/b" ||
  fail "columns from information_schema, streamed: $(cat "$WORK/b")"

sql "SELECT table_catalog, table_name FROM information_schema.tables ORDER BY table_name DESC LIMIT 1"
expect_body '{"success":true,"data":{"columns":["table_catalog","table_name"],"count":1,"rows":[["shop","orders"]],"type":"select"}}' \
  "information_schema.tables"

# A condition the catalog cannot read is refused, never answered with every row.
sql "SELECT relname FROM pg_catalog.pg_class WHERE relname === 'orders'"
grep -q '"success":false,"error":"cannot read the WHERE condition' "$WORK/b" || fail "unreadable WHERE: $(cat "$WORK/b")"
sql "SELECT relname FROM pg_catalog.pg_class c LEFT JOIN pg_catalog.pg_settings s ON s.name = c.relname"
grep -q '"error":"system catalog table pg_settings is not available"' "$WORK/b" || fail "pg_settings: $(cat "$WORK/b")"

# The catalog follows the schema from one statement to the next.
sql "DROP TABLE items"
sql "SELECT relname, oid FROM pg_catalog.pg_class"
expect_body '{"success":true,"data":{"columns":["relname","oid"],"count":2,"rows":[["orders",16384],["orders_pkey",30000]],"type":"select"}}' \
  "pg_class after DROP TABLE"

stop_server
echo "pg_catalog: ok"
