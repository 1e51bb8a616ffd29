#!/bin/sh
# The audit log and the tenants of the real server: -audit-log creates its folder and a 0600 file
# of JSON lines, one per schema change and tenant change, appended across restarts; tenants.json is
# written 0600; and a tenants.json that cannot be read or is invalid stops start-up with a message
# naming it, leaving the file as it was.
. "$(dirname "$0")/lib.sh"

set_up_server
AUDIT="$WORK/logs/nested/audit.log"
start() {
  start_quiet_server "$WORK/data" -audit-log "$AUDIT"
}
mode() { stat -c %a "$1"; }
expect_body() { [ "$(cat "$WORK/b")" = "$1" ] || fail "$2: $(cat "$WORK/b")"; }
# sql <statement without quotes or backslashes> [query string]: POSTs it as a JSON body.
sql() {
  curl -s -o "$WORK/b" -H 'Content-Type: application/json' --data-binary "{\"sql\": \"$1\"}" "$BASE/api/query${2:-}"
}

start
[ -f "$AUDIT" ] || fail "audit log not created with its folder"
[ "$(mode "$AUDIT")" = 600 ] || fail "audit log mode $(mode "$AUDIT")"

curl -s -o "$WORK/b" -d name=app "$BASE/api/opendb"
curl -s -o "$WORK/b" -d name=side "$BASE/api/opendb"
sql "/* <new> */ CREATE TABLE t (id INT PRIMARY KEY)" "?db=app"
grep -q '"success":true' "$WORK/b" || fail "create: $(cat "$WORK/b")"
sql "SELECT * FROM t" "?db=app"
sql "DROP TABLE missing"

curl -s -o "$WORK/b" -H 'Content-Type: application/json' -d '{"id": " acme "}' "$BASE/api/tenants"
expect_body '{"success":true,"data":{"id":"acme","name":"acme","admins":null}}' "create tenant"
curl -s -o "$WORK/b" -X POST "$BASE/api/tenants/acme/claim?db=App.kvx"
expect_body '{"success":true,"data":{"db":"App.kvx","tenant":"acme"}}' "claim"
[ "$(mode "$WORK/data/tenants.json")" = 600 ] || fail "tenants.json mode"
grep -q '"app"' "$WORK/data/tenants.json" || fail "claim not saved: $(cat "$WORK/data/tenants.json")"
curl -s -o "$WORK/b" "$BASE/api/my/tenants"
expect_body '{"success":true,"data":[]}' "my tenants without an account"
curl -s -o "$WORK/b" -X POST -d db=app "$BASE/api/tenants/acme/release"
expect_body '{"success":true,"data":"released"}' "release"
curl -s -o "$WORK/b" -X DELETE "$BASE/api/tenants/acme"
expect_body '{"success":true,"data":"deleted"}' "delete"
curl -s -o "$WORK/b" -X DELETE "$BASE/api/tenants/acme"
expect_body '{"success":false,"error":"no such tenant"}' "delete again"
stop_server

# Every line one JSON object, time stamps in UTC with milliseconds, the events in order.
python3 - "$AUDIT" <<'PY' || fail "audit lines: $(cat "$AUDIT")"
import json, re, sys
raw = open(sys.argv[1], "rb").read().decode()
assert raw.endswith("\n"), "last line unterminated"
assert "\\u003cnew\\u003e" in raw, "angle brackets not escaped"
lines = [json.loads(l) for l in raw.splitlines()]
for l in lines:
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", l["ts"]), l
    assert l["client_ip"] == "127.0.0.1" and "actor" not in l, l
    assert list(l)[:2] == ["ts", "event"], l
got = [(l["event"], l.get("target"), l.get("details")) for l in lines]
want = [
    ("ddl", None, {"db": "app.kvx", "flavor": "", "sql": "/* <new> */ CREATE TABLE t (id INT PRIMARY KEY)"}),
    ("tenant_upsert", "acme", {"action": "upsert", "success": True}),
    ("tenant_claim_db", "acme", {"action": "claim_db", "db": "App.kvx", "success": True}),
    ("tenant_release_db", "acme", {"action": "release_db", "db": "app", "success": True}),
    ("tenant_delete", "acme", {"action": "delete", "success": True}),
]
assert got == want, got
PY

# A restart appends to the same file.
start
curl -s -o "$WORK/b" -H 'Content-Type: application/json' -d '{"id": "beta"}' "$BASE/api/tenants"
stop_server
[ "$(wc -l <"$AUDIT")" = 6 ] || fail "audit log not appended across restarts: $(cat "$AUDIT")"
tail -1 "$AUDIT" | grep -q '"event":"tenant_upsert","client_ip":"127.0.0.1","target":"beta"' || fail "appended line"

# A tenants.json that cannot be loaded stops start-up and stays as it was.
# refuse_start <label> <expected text>: the server must exit non-zero naming the problem.
refuse_start() {
  set +e
  (cd "$WORK" && timeout 20 "$BIN" -config "$WORK/settings.json" -data "$WORK/bad" -addr "127.0.0.1:$PORT" \
    -no-rpc -no-access-log >"$WORK/out" 2>"$WORK/err")
  rc=$?
  set -e
  [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "$1: start-up did not stop (status $rc)"
  grep -q "$2" "$WORK/err" || fail "$1: no message naming the problem"
  if curl -s -o /dev/null "$BASE/api/health"; then fail "$1: server answering"; fi
}
mkdir -p "$WORK/bad"
printf '{"tenants": [{"id": "t1", "databases": ["Sales.kvx"]}, {"id": "t2", "databases": ["sales"]}]}' \
  >"$WORK/bad/tenants.json"
cp "$WORK/bad/tenants.json" "$WORK/bad.orig"
refuse_start "double claim" 'database \\"sales\\" claimed by both tenants t1 and t2'
cmp -s "$WORK/bad/tenants.json" "$WORK/bad.orig" || fail "invalid tenants.json was rewritten"
printf '{"tenants": [' >"$WORK/bad/tenants.json"
refuse_start "truncated" 'parse tenants.json: unexpected end of JSON input'
rm "$WORK/bad/tenants.json"
mkdir "$WORK/bad/tenants.json"
refuse_start "unreadable" 'read tenants.json: '
echo "audit and tenants: ok"
