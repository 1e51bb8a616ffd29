#!/bin/sh
# Databases linked by path on the real server: off without link roots; with the settings key
# "link_roots" a database file inside a root is browsed, linked and used, and survives a restart;
# when -link-root on the command line names other folders, the old link no longer opens.
. "$(dirname "$0")/lib.sh"

PORT=$(free_port)
BASE="http://127.0.0.1:$PORT"
ROOT="$WORK/linked"
mkdir -p "$ROOT" "$WORK/other"
expect() { case "$1" in *"$2"*) ;; *) fail "$3: $1" ;; esac; }

echo '{}' >"$WORK/settings.json"
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc
expect "$(curl -s "$BASE/api/fsbrowse")" 'связывание баз по пути выключено' "browse without roots"
expect "$(curl -s -d "source_path=/etc/hostname" "$BASE/api/opendbpath")" 'связывание баз по пути выключено' "link without roots"
# A database made here, closed, and moved into the root.
curl -s -d name=seed "$BASE/api/opendb" >/dev/null
curl -s -X DELETE "$BASE/api/pool?name=seed.kvx" >/dev/null
stop_server
mv "$WORK/data/seed.kvx" "$ROOT/sales.kvx"
rm -f "$WORK/data/seed.kvx.wal"

printf '{\n  // folders whose databases may be linked\n  "link_roots": ["%s"],\n}\n' "$ROOT" >"$WORK/settings.json"
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc
REAL_ROOT=$(readlink -f "$ROOT")
expect "$(curl -s "$BASE/api/fsbrowse")" "\"entries\":[{\"name\":\"$REAL_ROOT\",\"path\":\"$REAL_ROOT\",\"is_dir\":true}]" "roots"
expect "$(curl -s -G --data-urlencode "path=$ROOT" "$BASE/api/fsbrowse")" '"name":"sales.kvx"' "listing"
expect "$(curl -s -G --data-urlencode "path=$WORK" "$BASE/api/fsbrowse")" 'путь вне каталогов' "outside the root"
expect "$(curl -s --data-urlencode "source_path=$ROOT/sales.kvx" "$BASE/api/opendbpath")" '"filename":"sales.kvx"' "link"
expect "$(curl -s -H 'Content-Type: application/json' -d '{"sql":"CREATE TABLE t (id INT PRIMARY KEY)"}' "$BASE/api/query")" \
  '"success":true' "write to the linked file"
[ ! -e "$WORK/data/sales.kvx" ] || fail "a data-directory file was made"
stop_server

# The link is kept; under other roots it does not open (and nothing is made in its place).
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc \
  -link-root "$WORK/other"
expect "$(curl -s -d name=sales "$BASE/api/opendb")" 'путь вне каталогов' "link outside the new roots"
[ ! -e "$WORK/data/sales.kvx" ] || fail "a data-directory file was made"
stop_server
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc
expect "$(curl -s -d name=sales "$BASE/api/opendb")" '"success":true' "reopen under the settings' root"
expect "$(curl -s -H 'Content-Type: application/json' -d '{"sql":"SELECT COUNT(*) AS n FROM t"}' "$BASE/api/query")" \
  '"rows":[[0]]' "the table made through the link"
stop_server
echo ok
