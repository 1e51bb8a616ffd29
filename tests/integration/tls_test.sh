#!/bin/sh
# HTTPS of the real server, checked with openssl s_client: TLS 1.1 and suites outside the list are
# refused, the server's suite order wins, and replaced certificate files are served from the next
# handshake on (a broken replacement keeps the old pair in service).
. "$(dirname "$0")/lib.sh"

make_pair() { # make_pair <name> <common name>
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" \
    -keyout "$WORK/$1.key" -out "$WORK/$1.crt" 2>/dev/null
}
make_pair one first.example
make_pair two second.example
cp "$WORK/one.crt" "$WORK/server.crt"
cp "$WORK/one.key" "$WORK/server.key"

echo '{}' >"$WORK/settings.json"
PORT=$(free_port)
SCHEME=https
CURL_TLS=-k
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc \
  -cert "$WORK/server.crt" -key "$WORK/server.key"

# handshake <s_client options...>: the s_client transcript of one handshake.
handshake() {
  openssl s_client -connect "127.0.0.1:$PORT" -servername localhost "$@" </dev/null 2>&1 || true
}
served_subject() { handshake | openssl x509 -noout -subject 2>/dev/null | sed 's/.*CN *= *//'; }
negotiated() { handshake "$@" | sed -n 's/^ *Cipher *: *//p' | head -1; }

[ "$(served_subject)" = "first.example" ] || fail "initial certificate"

# The client is allowed old protocols, so a refusal comes from the server.
out=$(handshake -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0')
echo "$out" | grep -q "alert protocol version" || fail "TLS 1.1 was not refused by the server: $out"

for suite in AES128-GCM-SHA256 ECDHE-RSA-AES128-SHA ECDHE-RSA-AES256-SHA384 DHE-RSA-AES128-GCM-SHA256; do
  out=$(handshake -tls1_2 -cipher "$suite:@SECLEVEL=0")
  echo "$out" | grep -q "handshake failure" || fail "suite $suite was accepted: $(echo "$out" | grep Cipher)"
done
[ "$(negotiated -tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384)" = "ECDHE-RSA-AES256-GCM-SHA384" ] ||
  fail "listed suite refused"
# The server's order wins over the client's.
[ "$(negotiated -tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256)" = "ECDHE-RSA-AES128-GCM-SHA256" ] ||
  fail "server preference"
handshake -tls1_3 | grep -q "TLSv1.3" || fail "TLS 1.3 refused"

curl -sk -D "$WORK/h" -o /dev/null "https://127.0.0.1:$PORT/api/version"
grep -qi "^Strict-Transport-Security: max-age=15768000; includeSubDomains" "$WORK/h" || fail "HSTS header"

# Renewal: new files in place, served from the next handshake on. The files are replaced by
# rename, as certificate tools do; the modification times change with them.
sleep 1
cp "$WORK/two.crt" "$WORK/new.crt" && mv "$WORK/new.crt" "$WORK/server.crt"
cp "$WORK/two.key" "$WORK/new.key" && mv "$WORK/new.key" "$WORK/server.key"
[ "$(served_subject)" = "second.example" ] || fail "replaced certificate not served"

# A broken replacement keeps the pair in service.
sleep 1
echo "garbage" >"$WORK/server.crt"
[ "$(served_subject)" = "second.example" ] || fail "garbage certificate replaced the working one"

stop_server
grep -q "  ▶ HTTPS on 127.0.0.1:$PORT" "$WORK/out" || fail "HTTPS address line"
grep -q "  ▶ TLS: cert=$WORK/server.crt key=$WORK/server.key" "$WORK/out" || fail "TLS line"

# A pair that does not load stops the start.
set +e
"$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -no-rpc \
  -cert "$WORK/server.crt" -key "$WORK/one.key" >"$WORK/out" 2>"$WORK/err"
rc=$?
set -e
[ $rc -eq 1 ] || fail "bad pair: exit status $rc"
grep -q '"msg":"TLS: load TLS pair: ' "$WORK/err" || fail "bad pair message"

echo ok
