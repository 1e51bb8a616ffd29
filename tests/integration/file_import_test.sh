#!/bin/bash
# File import over the real executable with curl and user accounts: upload a CSV and an XLSX,
# preview, suggest a mapping, save and list profiles, import under the skip, update and error
# policies, and another account refused the first account's upload and profile.
. "$(dirname "$0")/lib.sh"

set_up_server
D="$WORK/data"
for u in ann:write bob:write boss:admin; do
  KORVEX_ADD_USER_PASSWORD="${u%%:*}-pw" "$BIN" -data "$D" -add-user "${u%%:*}" -add-user-role "${u##*:}" >/dev/null ||
    fail "add-user $u"
done
start_quiet_server "$D" -login-rate 100

token() {
  curl -s -X POST "$BASE/api/auth/login" -H 'Content-Type: application/json' \
    -d "{\"username\":\"$1\",\"password\":\"$1-pw\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"])'
}
ANN=$(token ann)
BOB=$(token bob)
BOSS=$(token boss)
# field <json> <python expression on j>
field() { python3 -c 'import json,sys; j=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }
# call <token> <method> <path> [json body]: prints the status, a line feed and the body
call() {
  curl -s -w '\n%{http_code}' -X "$2" "$BASE$3" -H "X-Token: $1" -H 'Content-Type: application/json' ${4:+-d "$4"} |
    python3 -c 'import sys; t=sys.stdin.read(); b,_,s=t.rpartition("\n"); print(s); print(b, end="")'
}
expect() {  # expect <what> <status> <body> <actual "status\nbody">
  [ "$4" = "$2"$'\n'"$3" ] || fail "$1: got $4"
}

curl -s -X POST "$BASE/api/opendb" -H "X-Token: $BOSS" -d name=shop >/dev/null
out=$(call "$BOSS" POST /api/query '{"sql":"CREATE TABLE people (id INT PRIMARY KEY, name TEXT, joined TEXT)"}')
case "$out" in *'"success":true'*) ;; *) fail "create table: $out" ;; esac
call "$BOSS" POST /api/query '{"sql":"INSERT INTO people VALUES (1, '"'"'old'"'"', NULL)"}' >/dev/null

printf 'ID,Name,Joined\n1,Ann,2024-01-02\n2,Bob,2024-02-03\n3,,2024-03-04\n' >"$WORK/people.csv"
/usr/bin/python3 - "$WORK/people.xlsx" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["ID", "Name", "Joined"])
ws.append([4, "Dee", "2024-04-05"])
ws.append([5, "Eve", "2024-05-06"])
wb.save(sys.argv[1])
PY

upload() {  # upload <token> <file>
  curl -s -w '\n%{http_code}' -H "X-Token: $1" -F "file=@$2" "$BASE/api/import/upload"
}
out=$(upload "$ANN" "$WORK/people.csv")
[ "${out##*$'\n'}" = 200 ] || fail "csv upload: $out"
body=${out%$'\n'*}
CSV=$(field "$body" 'j["upload_id"]')
[ "$(field "$body" '[j["format"], j["headers"], j["total_rows"], j["preview"][0]]')" = \
  "['csv', ['ID', 'Name', 'Joined'], 3, {'ID': 1, 'Joined': '2024-01-02', 'Name': 'Ann'}]" ] || fail "csv answer: $body"
out=$(upload "$ANN" "$WORK/people.xlsx")
body=${out%$'\n'*}
XLSX=$(field "$body" 'j["upload_id"]')
[ "$(field "$body" '[j["format"], j["headers"], j["total_rows"], j["preview"][1]]')" = \
  "['xlsx', ['ID', 'Name', 'Joined'], 2, {'ID': 5, 'Joined': '2024-05-06', 'Name': 'Eve'}]" ] || fail "xlsx answer: $body"

MAP='"column_mappings":[{"source_col":"ID","target_col":"id"},{"source_col":"Name","target_col":"name","required":true},{"source_col":"Joined","target_col":"joined"}]'
out=$(call "$ANN" POST /api/import/preview "{\"upload_id\":\"$CSV\",\"profile\":{\"target_table\":\"people\",$MAP}}")
[ "$(field "${out#*$'\n'}" '[j["would_insert"], j["would_skip"], j["would_error"], j["preview"][2]]')" = \
  "[2, 0, 1, {'status': 'error', 'error': 'required column \"name\" is null'}]" ] || fail "preview: $out"

out=$(call "$ANN" POST /api/import/ai-suggest "{\"upload_id\":\"$CSV\",\"target_table\":\"people\"}")
[ "$(field "${out#*$'\n'}" '[j["source"], [(m["source_col"], m["target_col"]) for m in j["mappings"]]]')" = \
  "['heuristic', [('ID', 'id'), ('Name', 'name'), ('Joined', 'joined')]]" ] || fail "suggestion: $out"

expect "save profile" 200 '{"ok":true,"saved":"people"}' \
  "$(call "$ANN" POST /api/import/profiles "{\"name\":\"people\",\"profile\":{\"target_table\":\"people\",$MAP}}")"
out=$(call "$ANN" GET /api/import/profiles)
[ "$(field "${out#*$'\n'}" '[p["name"] for p in j["profiles"]]')" = "['people']" ] || fail "list: $out"
expect "bob lists none" 200 '{"profiles":null}' "$(call "$BOB" GET /api/import/profiles)"
out=$(call "$BOB" POST /api/import/profiles '{"name":"people","profile":{"target_table":"x"}}')
[ "${out%%$'\n'*}" = 403 ] || fail "bob overwrote ann's profile: $out"

run() {  # run <token> <upload> <policy>: the progress counters
  out=$(call "$1" POST /api/import/run "{\"upload_id\":\"$2\",\"profile\":{\"target_table\":\"people\",\"on_duplicate\":\"$3\",$MAP}}")
  field "${out#*$'\n'}" '[j["ok"], j["progress"]["inserted"], j["progress"]["skipped"], j["progress"]["failed"]]'
}
rows() { call "$BOSS" POST /api/query '{"sql":"SELECT id, name FROM people ORDER BY id"}' | tail -n +2 | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["rows"])'; }
# Row 1 is already there and row 3 has no name (a required column).
for c in "$CSV skip [True, 1, 1, 1]" "$CSV skip [True, 0, 2, 1]" "$CSV error [True, 0, 0, 3]" \
  "$CSV update [True, 2, 0, 1]" "$XLSX error [True, 2, 0, 0]"; do
  read -r id policy want <<<"$c"
  got=$(run "$ANN" "$id" "$policy")
  [ "$got" = "$want" ] || fail "run $policy: $got, wanted $want"
done
got=$(rows)
case "$got" in *Ann*Bob*Dee*Eve*) ;; *) fail "rows: $got" ;; esac

for path in preview run; do
  expect "bob $path" 404 '{"error":"unknown upload_id (file may have expired)","ok":false}' \
    "$(call "$BOB" POST /api/import/$path "{\"upload_id\":\"$CSV\",\"profile\":{\"target_table\":\"people\"}}")"
done
out=$(call "$BOSS" POST /api/import/preview "{\"upload_id\":\"$CSV\"}")
[ "${out%%$'\n'*}" = 200 ] || fail "admin preview: $out"
expect "GET run" 405 '{"error":"POST only","ok":false}' "$(call "$ANN" GET /api/import/run)"

stop_server
echo "ok"
