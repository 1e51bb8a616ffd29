#!/bin/sh
# Catalog queries over the PostgreSQL wire server with psql.
. "$(dirname "$0")/lib.sh"

set_up_server
PGPORT=$(free_port)
start_quiet_server "$WORK/data" -pg-addr "127.0.0.1:$PGPORT"
curl -s -o /dev/null -d name=shop "http://127.0.0.1:$PORT/api/opendb"

q() { psql -X -A -t -h 127.0.0.1 -p "$PGPORT" -U postgres -d shop -v ON_ERROR_STOP=1 -c "$1" 2>&1; }
q "CREATE TABLE orders (id SERIAL PRIMARY KEY, customer TEXT NOT NULL, total FLOAT DEFAULT 0)" >/dev/null
q "CREATE TABLE items (sku TEXT, qty INT)" >/dev/null

out=$(q "SELECT c.relname FROM pg_catalog.pg_class c LEFT JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
         WHERE n.nspname = 'public' ORDER BY 1")
[ "$out" = "$(printf 'items\nitems_pkey\norders\norders_pkey')" ] || fail "pg_class over the wire: $out"

out=$(q "SELECT a.attname || ':' || pg_catalog.format_type(a.atttypid, a.atttypmod) FROM pg_catalog.pg_attribute a
         WHERE a.attrelid = 'orders'::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum")
[ "$out" = "$(printf 'id:integer\ncustomer:text\ntotal:double precision')" ] || fail "pg_attribute over the wire: $out"

out=$(q "SELECT column_name FROM information_schema.columns WHERE table_name = 'items' AND column_name <> '_rowid_'")
[ "$out" = "$(printf 'sku\nqty')" ] || fail "information_schema over the wire: $out"

# psql's own listing commands either answer with the table (the database, for \l) or fail with
# an error: never a wrong list.
for meta in '\dt' '\d orders' '\l'; do
  want=orders
  [ "$meta" = '\l' ] && want=shop
  if out=$(q "$meta"); then
    case "$out" in *"$want"*) ;; *) fail "$meta answered without $want: $out" ;; esac
  else
    echo "$out" | grep -q 'ERROR' || fail "$meta failed without an error message: $out"
  fi
done

stop_server
echo "catalog over psql: ok"
