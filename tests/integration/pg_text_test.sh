#!/bin/sh
# PostgreSQL-flavoured statement text through the real server's query endpoint: a hostile value in
# each literal form a client writes (standard with a backslash, E'…', dollar-quoted) is stored as
# one value and runs nothing after it; comments holding semicolons and quotes are no statements;
# a literal left open is an error; a serial column and an expression default work.
. "$(dirname "$0")/lib.sh"

set_up_server
start_quiet_server "$WORK/data"
curl -s -o /dev/null -d name=shop "$BASE/api/opendb"

# sql <statement>: the reply lands in $WORK/b.
sql() {
  /usr/bin/python3 -c 'import json,sys; print(json.dumps({"sql": sys.argv[1]}))' "$1" >"$WORK/req.json"
  curl -s -o "$WORK/b" -H 'Content-Type: application/json' --data-binary @"$WORK/req.json" "$BASE/api/query"
}
ok() { sql "$1"; grep -q '"success":true' "$WORK/b" || fail "$1: $(cat "$WORK/b")"; }

ok "CREATE TABLE notes (id SERIAL PRIMARY KEY, n INT DEFAULT (1 + 2), body TEXT)"
ok "INSERT INTO notes (body) VALUES ('\\''; DROP TABLE notes; --')"
ok "INSERT INTO notes (body) VALUES (E'\\\\\\'; DROP TABLE notes; --')"
ok "INSERT INTO notes (body) VALUES (\$\$\\'; DROP TABLE notes; --\$\$)"
ok "UPDATE notes -- a comment; DROP TABLE notes; 'open
  SET body = /* ; nested /* ' */ ; */ \$tag\$\\'; DROP TABLE notes; --\$tag\$ WHERE id = 3"

sql "SELECT id, n, body FROM notes ORDER BY id"
/usr/bin/python3 - "$WORK/b" <<'PY' || fail "stored values: $(cat "$WORK/b")"
import json, sys
rows = json.load(open(sys.argv[1]))["data"]["rows"]
want = "\\'; DROP TABLE notes; --"
got = [(r[0], r[1], r[2]) if isinstance(r, list) else (r["id"], r["n"], r["body"]) for r in rows]
assert got == [(1, 3, want), (2, 3, want), (3, 3, want)], got
PY

sql "SELECT 'open"
grep -q 'unterminated quoted string' "$WORK/b" || fail "an open literal: $(cat "$WORK/b")"
sql "SELECT 1 /* open"
grep -q 'unterminated /\* comment' "$WORK/b" || fail "an open comment: $(cat "$WORK/b")"

stop_server
echo "PostgreSQL statement text: ok"
