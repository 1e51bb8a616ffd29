#!/bin/sh
# Two servers on the loopback interface: a remote link on one reads and writes a database of the
# other through forwarded queries, survives a restart of the linking server (its password sealed in
# remote_dbs.json, never in the clear in files or logs). Needs the peer's API login; a build without
# it skips.
. "$(dirname "$0")/lib.sh"

PEER_PID=""
stop_all() {
  if [ -n "$PEER_PID" ]; then kill -KILL "$PEER_PID" 2>/dev/null || true; fi
  cleanup
}
trap stop_all EXIT

SECRET='peer-Secret-9f2'
PEER_PORT=$(free_port)
PEER="http://127.0.0.1:$PEER_PORT"
mkdir -p "$WORK/peer"
echo '{}' >"$WORK/peer/settings.json"
(cd "$WORK/peer" && exec "$BIN" -config "$WORK/peer/settings.json" -data "$WORK/peer/data" \
  -addr "127.0.0.1:$PEER_PORT" -password "$SECRET" -no-rpc >"$WORK/peer/out" 2>"$WORK/peer/err") &
PEER_PID=$!
wait_for_server "$PEER_PID" "$PEER" peer

# The peer's login, as the link will use it.
code=$(curl -s -o "$WORK/b" -w '%{http_code}' -H 'Content-Type: application/json' \
  -d "{\"password\":\"$SECRET\"}" "$PEER/api/auth/login")
[ "$code" = 200 ] || fail "peer login: $code $(cat "$WORK/b")"
PEER_TOKEN=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["data"]["token"])' "$WORK/b") ||
  fail "peer login: $(cat "$WORK/b")"

set_up_server
start_local() {
  start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc \
    -audit-log "$WORK/audit.log"
}
start_local

# sql <base> <sql> [curl args...]: the query endpoint's answer.
sql() {
  base="$1"
  body=$(python3 -c 'import json,sys; print(json.dumps({"sql": sys.argv[1]}))' "$2")
  shift 2
  curl -s -H 'Content-Type: application/json' -d "$body" "$@" "$base/api/query"
}
expect_ok() { case "$1" in '{"success":true'*) ;; *) fail "$2: $1" ;; esac; }

out=$(curl -s -d "base_url=$PEER//" -d name=far -d remote_name=shop --data-urlencode "password=$SECRET" \
  "$BASE/api/remotedb/add")
expect_ok "$out" "remotedb/add"
case "$out" in *'"filename":"shop.kvx"'*) ;; *) fail "add answers the peer's statistics: $out" ;; esac

# The link is the current database: statements without db= go to the peer.
expect_ok "$(sql "$BASE" 'CREATE TABLE items (id INT PRIMARY KEY, name TEXT)')" "create through the link"
expect_ok "$(sql "$BASE" "INSERT INTO items VALUES (1, 'lamp')")" "insert through the link"
out=$(curl -s -H "Authorization: Bearer $PEER_TOKEN" -H 'Content-Type: application/json' \
  -d '{"sql":"SELECT name FROM items"}' "$PEER/api/query?db=shop.kvx")
case "$out" in *'"rows":[["lamp"]]'*) ;; *) fail "the peer holds the row written through the link: $out" ;; esac

# A write on the peer is read through the link, also with the link named by db=.
curl -s -H "Authorization: Bearer $PEER_TOKEN" -H 'Content-Type: application/json' \
  -d "{\"sql\":\"INSERT INTO items VALUES (2, 'desk')\"}" "$PEER/api/query?db=shop.kvx" >/dev/null
out=$(curl -s -H 'Content-Type: application/json' -d '{"sql":"SELECT name FROM items ORDER BY id"}' \
  "$BASE/api/query?db=far.kvx")
case "$out" in *'"rows":[["lamp"],["desk"]]'*) ;; *) fail "read through the link: $out" ;; esac
[ ! -e "$WORK/data/far.kvx" ] && [ ! -e "$WORK/data/shop.kvx" ] || fail "a local database file was made"

# The password is sealed at rest, in files of the owner only, and never in a log.
grep -q '"password": "enc:v1:' "$WORK/data/remote_dbs.json" || fail "password not sealed: $(cat "$WORK/data/remote_dbs.json")"
[ "$(stat -c %a "$WORK/data/remote_dbs.json")" = 600 ] || fail "registry mode"
[ "$(stat -c %a "$WORK/data/secrets.key")" = 600 ] || fail "key file mode"
for f in "$WORK/data/remote_dbs.json" "$WORK/out" "$WORK/err" "$WORK/audit.log"; do
  if [ -e "$f" ] && grep -q "$SECRET" "$f"; then fail "the password is in the clear in $f"; fi
done

# After a restart the sealed password logs in again.
stop_server
start_local
out=$(curl -s -H 'Content-Type: application/json' -d '{"sql":"SELECT COUNT(*) AS n FROM items"}' \
  "$BASE/api/query?db=far.kvx")
case "$out" in *'"rows":[[2]]'*) ;; *) fail "read after restart: $out" ;; esac
stop_server
kill -TERM "$PEER_PID"
wait "$PEER_PID" || fail "peer exited with status $?"
PEER_PID=""
echo "ok"
