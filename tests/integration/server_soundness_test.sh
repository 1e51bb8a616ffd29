#!/bin/sh
# The real server against the requests of other web sites, proxies and odd clients: a GET (an
# image, a link) only reads, cross-site writes are refused, forwarded addresses are read from the
# right, multipart forms reach the query endpoint, demo mode refuses changes, plain HTTP on the
# HTTPS port gets 400, and the listen port and row cap take plain numbers only.
. "$(dirname "$0")/lib.sh"

status() { head -1 "$1" | cut -d' ' -f2; }
echo '{}' >"$WORK/settings.json"

# ---- the listen port: a port beyond 65535 (or 0) is fatal, not another port ----
for port in 99999 0; do
  if "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$port" -no-rpc \
    >"$WORK/out" 2>"$WORK/err"; then
    fail "-addr 127.0.0.1:$port started"
  fi
  grep -q "HTTP listen: listen tcp 127.0.0.1:$port: address $port: invalid port" "$WORK/out" "$WORK/err" ||
    fail "-addr 127.0.0.1:$port: no listen error"
done

# ---- password-less local mode, behind a trusted proxy on this machine ----
PORT=$(free_port)
BASE="http://127.0.0.1:$PORT"
KORVEX_MAX_QUERY_ROWS="+3" start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" \
  -addr "127.0.0.1:$PORT" -no-rpc -trusted-proxy 127.0.0.1 -cors-origin "https://app.example"

curl -s -o "$WORK/b" -X POST "$BASE/api/opendb?name=main"
grep -q '"success":true' "$WORK/b" || fail "opendb by POST: $(cat "$WORK/b")"
curl -s -o /dev/null --data-urlencode "query=CREATE TABLE t (id INT PRIMARY KEY)" "$BASE/api/query"
curl -s -o /dev/null --data-urlencode "query=INSERT INTO t (id) VALUES (1), (2), (3), (4), (5)" "$BASE/api/query"

# "+3" is no plain number: the row cap stays at its default and five rows come back whole.
curl -s -o "$WORK/b" --data-urlencode "query=SELECT id FROM t" "$BASE/api/query"
grep -q '"count":5' "$WORK/b" || fail "row cap from \"+3\": $(cat "$WORK/b")"

# What an <img src> on any page sends.
curl -s -D "$WORK/h" -o "$WORK/b" -H "Referer: https://evil.example/" "$BASE/api/query?query=DROP%20TABLE%20t"
[ "$(status "$WORK/h")" = 405 ] || fail "GET DROP TABLE status $(status "$WORK/h"): $(cat "$WORK/b")"
curl -s -o "$WORK/b" "$BASE/api/query?query=SELECT%20count(*)%20AS%20n%20FROM%20t"
grep -q '"rows":\[\[5\]\]' "$WORK/b" || fail "GET read: $(cat "$WORK/b")"
curl -s -D "$WORK/h" -o /dev/null "$BASE/api/opendb?name=planted"
[ "$(status "$WORK/h")" = 405 ] || fail "GET opendb status $(status "$WORK/h")"
[ ! -e "$WORK/data/planted.kvx" ] || fail "GET opendb created a database"

# A form another site posts: refused whichever header names the site; an origin of the CORS list
# and a same-origin page pass.
for h in "Referer: https://evil.example/page" "Origin: https://evil.example" "Sec-Fetch-Site: cross-site"; do
  curl -s -D "$WORK/h" -o "$WORK/b" -H "$h" --data-urlencode "query=DELETE FROM t" "$BASE/api/query"
  [ "$(status "$WORK/h")" = 401 ] || fail "cross-site POST with $h: $(status "$WORK/h") $(cat "$WORK/b")"
done
curl -s -D "$WORK/h" -o /dev/null -X DELETE -H "Referer: https://evil.example/" "$BASE/api/pool?name=main.kvx"
[ "$(status "$WORK/h")" = 401 ] || fail "cross-site DELETE"
curl -s -o "$WORK/b" -H "Origin: https://app.example" --data-urlencode "query=SELECT 1 AS one" "$BASE/api/query"
grep -q '"success":true' "$WORK/b" || fail "CORS-listed origin: $(cat "$WORK/b")"
curl -s -o "$WORK/b" -H "Referer: http://127.0.0.1:$PORT/explorer" --data-urlencode "query=SELECT 1 AS one" "$BASE/api/query"
grep -q '"success":true' "$WORK/b" || fail "same-origin page: $(cat "$WORK/b")"

# curl -F sends multipart/form-data.
curl -s -o "$WORK/b" -F "query=SELECT count(*) AS n FROM t" "$BASE/api/query"
grep -q '"rows":\[\[5\]\]' "$WORK/b" || fail "multipart query: $(cat "$WORK/b")"

# Through the trusted proxy (this machine), a client's own "127.0.0.1" entry makes nobody local.
curl -s -D "$WORK/h" -o /dev/null -H "X-Forwarded-For: 127.0.0.1, 203.0.113.9" "$BASE/api/pool"
[ "$(status "$WORK/h")" = 403 ] || fail "forwarded remote client: $(status "$WORK/h")"
curl -s -D "$WORK/h" -o /dev/null -H "X-Forwarded-For: 127.0.0.1" "$BASE/api/pool"
[ "$(status "$WORK/h")" = 401 ] || fail "proxied request admitted without credentials: $(status "$WORK/h")"
stop_server

# ---- demo mode ----
PORT=$(free_port)
BASE="http://127.0.0.1:$PORT"
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc -demo-mode
grep -q "DEMO MODE" "$WORK/out" || fail "demo banner"
curl -s -D "$WORK/h" -o "$WORK/b" -X POST "$BASE/api/opendb?name=demo_new"
[ "$(status "$WORK/h")" = 403 ] || fail "demo opendb $(status "$WORK/h")"
grep -q '"error":"Korvex работает в демо-режиме' "$WORK/b" || fail "demo refusal: $(cat "$WORK/b")"
[ ! -e "$WORK/data/demo_new.kvx" ] || fail "database created in demo mode"
curl -s -D "$WORK/h" -o /dev/null -X DELETE "$BASE/api/pool?name=main.kvx"
[ "$(status "$WORK/h")" = 403 ] || fail "demo pool close $(status "$WORK/h")"
stop_server

# ---- plain HTTP sent to the HTTPS port ----
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -keyout "$WORK/server.key" -out "$WORK/server.crt" 2>/dev/null
PORT=$(free_port)
SCHEME=https
CURL_TLS=-k
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc \
  -cert "$WORK/server.crt" -key "$WORK/server.key"
curl -s -D "$WORK/h" -o "$WORK/b" "http://127.0.0.1:$PORT/api/health" || true
[ "$(status "$WORK/h")" = 400 ] || fail "plain HTTP on the HTTPS port: $(cat "$WORK/h" "$WORK/b")"
grep -q "Client sent an HTTP request to an HTTPS server." "$WORK/b" || fail "plain HTTP reply: $(cat "$WORK/b")"
curl -s -k -o "$WORK/b" "https://127.0.0.1:$PORT/api/health"
grep -q '"status"' "$WORK/b" || fail "HTTPS after a plain request: $(cat "$WORK/b")"
stop_server
echo ok
