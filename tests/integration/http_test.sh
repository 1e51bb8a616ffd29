#!/bin/sh
# The HTTP front door of the real server with a shared password: security headers, CORS,
# pre-flight answers, the 401/303/301 answers, public routes, the access-log line on stdout, and
# the shutdown texts on SIGTERM.
. "$(dirname "$0")/lib.sh"

set_up_server
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" \
  -password pw -no-rpc -cors-origin "https://app.example,*"

# header <name> <file>: the value of a response header.
header() { grep -i "^$1:" "$2" | head -1 | cut -d' ' -f2- | tr -d '\r'; }
status() { head -1 "$1" | cut -d' ' -f2; }

curl -s -D "$WORK/h" -o "$WORK/b" -A "it-agent" "$BASE/api/version"
[ "$(status "$WORK/h")" = 200 ] || fail "/api/version status"
grep -q '^{"success":true,"data":{"compiler":"g++ [^"]*","version":"dev"}}$' "$WORK/b" || fail "/api/version body: $(cat "$WORK/b")"
[ "$(header Content-Type "$WORK/h")" = "application/json; charset=utf-8" ] || fail "envelope content type"
[ "$(header X-Frame-Options "$WORK/h")" = "SAMEORIGIN" ] || fail "X-Frame-Options"
[ "$(header X-Content-Type-Options "$WORK/h")" = "nosniff" ] || fail "X-Content-Type-Options"
[ "$(header Referrer-Policy "$WORK/h")" = "no-referrer" ] || fail "Referrer-Policy"
header Content-Security-Policy "$WORK/h" | grep -q "^default-src 'self'; .*; frame-ancestors 'self'$" || fail "CSP"
if grep -qi "^Strict-Transport-Security" "$WORK/h"; then fail "HSTS without TLS"; fi

# CORS: a named origin is echoed with credentials; "*" admits others without credentials.
curl -s -D "$WORK/h" -o /dev/null -H "Origin: https://app.example" "$BASE/api/version"
[ "$(header Access-Control-Allow-Origin "$WORK/h")" = "https://app.example" ] || fail "named origin"
[ "$(header Access-Control-Allow-Credentials "$WORK/h")" = "true" ] || fail "named origin credentials"
[ "$(header Vary "$WORK/h")" = "Origin" ] || fail "Vary"
curl -s -D "$WORK/h" -o /dev/null -H "Origin: https://other.example" "$BASE/api/version"
[ "$(header Access-Control-Allow-Origin "$WORK/h")" = "*" ] || fail "wildcard origin"
if grep -qi "^Access-Control-Allow-Credentials" "$WORK/h"; then fail "credentials allowed for the wildcard"; fi

# Pre-flight: 200 with an empty body for any path, before authentication.
curl -s -D "$WORK/h" -o "$WORK/b" -X OPTIONS -H "Origin: https://app.example" "$BASE/api/databases"
[ "$(status "$WORK/h")" = 200 ] || fail "OPTIONS status"
[ ! -s "$WORK/b" ] || fail "OPTIONS body"
[ "$(header Access-Control-Allow-Methods "$WORK/h")" = "GET, POST, PUT, DELETE, OPTIONS" ] || fail "allow methods"
[ "$(header Access-Control-Allow-Headers "$WORK/h")" = "Content-Type, Authorization, X-Token" ] || fail "allow headers"

# Without a session: API 401 with the envelope, pages 303 to /login; unclean paths 301.
curl -s -D "$WORK/h" -o "$WORK/b" "$BASE/api/databases"
[ "$(status "$WORK/h")" = 401 ] || fail "API without session"
[ "$(cat "$WORK/b")" = '{"success":false,"error":"unauthorized"}' ] || fail "401 body: $(cat "$WORK/b")"
[ "$(header Content-Type "$WORK/h")" = "application/json" ] || fail "401 content type"
curl -s -D "$WORK/h" -o /dev/null "$BASE/"
[ "$(status "$WORK/h")" = 303 ] || fail "page without session"
[ "$(header Location "$WORK/h")" = "/login" ] || fail "303 location"
curl -s --path-as-is -D "$WORK/h" -o /dev/null "$BASE/api//version?x=1"
[ "$(status "$WORK/h")" = 301 ] || fail "unclean path status"
[ "$(header Location "$WORK/h")" = "/api/version?x=1" ] || fail "301 location"
curl -s -D "$WORK/h" -o /dev/null "$BASE/api/health"
[ "$(status "$WORK/h")" = 200 ] || fail "health is public"
curl -s -D "$WORK/h" -o "$WORK/b" "$BASE/api/ready"
[ "$(cat "$WORK/b")" = '{"status":"ready"}' ] || fail "ready body"
[ ! -e "$WORK/data/.ready_check" ] || fail "probe file left behind"
curl -s -o /dev/null "$BASE/favicon.ico"
curl -s -o /dev/null "$BASE/metrics"

# Access log: one JSON line per logged request, keys in byte order; probes are not logged.
sleep 0.2
grep -E '^\{"bytes":[0-9]+,"client_ip":"127\.0\.0\.1","duration_ms":[0-9.]+,"method":"GET","path":"/api/version","status":200,"ts":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z","ua":"it-agent","user":""\}$' "$WORK/out" >/dev/null ||
  fail "access-log line for /api/version"
grep -q '"path":"/api/databases","status":401' "$WORK/out" || fail "access-log line for a refused request"
grep -q '"path":"/api//version","status":301' "$WORK/out" || fail "access-log line for a redirect"
for p in /api/health /api/ready /metrics /favicon.ico; do
  if grep -q "\"path\":\"$p\"" "$WORK/out"; then fail "$p was logged"; fi
done
if grep -q '"method":"OPTIONS"' "$WORK/out"; then fail "pre-flight was logged"; fi

# SIGTERM: the shutdown texts, in order, at the end of stdout.
stop_server
[ "$(tail -n 3 "$WORK/out")" = "$(printf '\n  Shutting down…\n  Done.')" ] || fail "shutdown texts: $(tail -n 3 "$WORK/out")"

echo ok
