#!/bin/sh
# Connecting real PostgreSQL clients (psql, psycopg2) to the real server's -pg-addr in each access
# mode: no password (this machine only, the named database created), a shared password and user
# accounts (SCRAM-SHA-256, wrong passwords and unknown names refused alike, database lists),
# sslmode=require against the server's certificate, and the fall-back to clear text without one.
. "$(dirname "$0")/lib.sh"

set_up_server
PGPORT=$(free_port)
export PGCONNECT_TIMEOUT=10

# conninfo <connection string>: what psql says about a connection it made (no query runs).
conninfo() { psql -X -w -d "host=127.0.0.1 port=$PGPORT $1" -c '\conninfo' 2>&1; }
expect_connect() { # expect_connect <what> <connection string>
  out=$(conninfo "$2") || fail "$1: $out"
  echo "$out" | grep -q "You are connected" || fail "$1: $out"
}
expect_refused() { # expect_refused <what> <connection string> <text of the refusal>
  if out=$(conninfo "$2"); then fail "$1 connected: $out"; fi
  echo "$out" | grep -qF "$3" || fail "$1: $out"
}
# psycopg2 <connection string>: connects and prints the server's version parameter.
psycopg() {
  /usr/bin/python3 -c 'import sys, psycopg2
c = psycopg2.connect(sys.argv[1])
print(c.server_version, c.get_parameter_status("server_version"))
c.close()' "host=127.0.0.1 port=$PGPORT $1" 2>&1
}

# ---- no password: this machine only, no password asked, the database created ----
start_quiet_server "$WORK/d1" -pg-addr "127.0.0.1:$PGPORT"
expect_connect "password-less" "user=alice dbname=shop"
[ -f "$WORK/d1/shop.kvx" ] || fail "password-less mode did not create shop.kvx"
expect_connect "no database: the user's" "user=bob"
[ -f "$WORK/d1/bob.kvx" ] || fail "the user name was not taken as the database"
# No certificate: an SSLRequest is answered 'N' and libpq goes on in clear text, unless told not to.
out=$(conninfo "user=alice dbname=shop sslmode=prefer") || fail "sslmode=prefer: $out"
if echo "$out" | grep -q "SSL connection"; then fail "TLS without a certificate: $out"; fi
expect_refused "sslmode=require without a certificate" "user=alice sslmode=require" "server does not support SSL"
[ "$(psycopg "user=alice dbname=shop")" = "150000 15.0 (Korvex)" ] || fail "psycopg2: $(psycopg "user=alice dbname=shop")"
stop_server

# ---- a shared password ----
printf 'file-secret\n' >"$WORK/pw"
start_quiet_server "$WORK/d2" -pg-addr "127.0.0.1:$PGPORT" -password-file "$WORK/pw" -login-rate 1000
expect_connect "shared password" "user=anyone dbname=postgres password=file-secret"
expect_refused "wrong shared password" "user=anyone dbname=postgres password=wrong" "password authentication failed"
expect_refused "no password" "user=anyone dbname=postgres" "password"
expect_refused "missing database" "user=anyone dbname=nosuch password=file-secret" 'database "nosuch" does not exist'
[ ! -e "$WORK/d2/nosuch.kvx" ] || fail "a wire connect created nosuch.kvx"
[ "$(psycopg "user=x dbname=postgres password=file-secret")" = "150000 15.0 (Korvex)" ] || fail "psycopg2 with the shared password"
if grep -q "file-secret" "$WORK/out" "$WORK/err"; then fail "the password reached the log"; fi
stop_server

# ---- user accounts, over TLS ----
D3="$WORK/d3"
printf 'root-pw' | "$BIN" -data "$D3" -add-user root -add-user-password-file - >/dev/null || fail "add-user root"
printf 'reader-pw' | "$BIN" -data "$D3" -add-user reader -add-user-role read -add-user-dbs shop.kvx \
  -add-user-password-file - >/dev/null || fail "add-user reader"
cp "$WORK/d1/shop.kvx" "$D3/shop.kvx"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -keyout "$WORK/server.key" -out "$WORK/server.crt" 2>/dev/null
SCHEME=https
CURL_TLS=-k
start_quiet_server "$D3" -pg-addr "127.0.0.1:$PGPORT" -cert "$WORK/server.crt" -key "$WORK/server.key" \
  -login-rate 1000 -audit-log "$WORK/audit.log"
out=$(conninfo "user=root dbname=postgres password=root-pw sslmode=require") || fail "root over TLS: $out"
echo "$out" | grep -q "SSL connection (protocol: TLSv1.3" || fail "sslmode=require: $out"
expect_connect "reader, clear text" "user=reader dbname=shop password=reader-pw sslmode=disable"
expect_connect "reader, own database" "user=reader dbname=shop.kvx password=reader-pw"
# "postgres" leads to the server's own database, which is not on the reader's list.
expect_refused "reader, system name" "user=reader dbname=postgres password=reader-pw" "permission denied for database"
expect_refused "reader, wrong password" "user=reader dbname=postgres password=nope" "password authentication failed"
expect_refused "unknown user" "user=ghost dbname=postgres password=reader-pw" "password authentication failed"
expect_refused "reader, other database" "user=reader dbname=other password=reader-pw" \
  'permission denied for database "other"'
expect_refused "root, missing database" "user=root dbname=nosuch password=root-pw" 'database "nosuch" does not exist'
[ ! -e "$D3/nosuch.kvx" ] || fail "a wire connect created nosuch.kvx"
out=$(psycopg "user=reader dbname=shop password=reader-pw sslmode=require")
[ "$out" = "150000 15.0 (Korvex)" ] || fail "psycopg2 over TLS: $out"
stop_server
# Wire logins are audited like the others.
grep '"event":"login_failure"' "$WORK/audit.log" | grep '"actor":"ghost"' | grep -q '"protocol":"postgres"' ||
  fail "no audited failure: $(cat "$WORK/audit.log")"
grep '"event":"login_success"' "$WORK/audit.log" | grep -q '"actor":"reader"' || fail "no audited success"
echo "ok"
