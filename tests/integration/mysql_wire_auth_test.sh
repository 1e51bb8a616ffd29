#!/bin/sh
# Logins to the MySQL front end of the real server with the mariadb client and PyMySQL, in the
# three access modes: without a password (this machine only), with the shared password (also over
# TLS), and with user accounts (roles' database lists, the system names, unknown users). A login
# is checked on its own: the clients connect and leave without running a statement.
. "$(dirname "$0")/lib.sh"

set_up_server
MYPORT=$(free_port)
D="$WORK/data"

# my <user> <password> <database> [client options...]: one mariadb client login; its messages in
# $WORK/my.err.
my() {
  user=$1 pw=$2 db=$3
  shift 3
  MYSQL_PWD="$pw" mariadb -h 127.0.0.1 -P "$MYPORT" -u "$user" -D "$db" --connect-timeout=10 "$@" -e '' \
    2>"$WORK/my.err"
}
my_ok() { my "$@" || fail "mariadb login $1/$3: $(cat "$WORK/my.err")"; }
# my_refused <code> <user> <password> <database>
my_refused() {
  code=$1
  shift
  if my "$@"; then fail "mariadb login $1/$3 was let in"; fi
  grep -q "^ERROR $code " "$WORK/my.err" || fail "mariadb login $1/$3: want $code, got $(cat "$WORK/my.err")"
}

# py <user> <password> <database> [ca]: one PyMySQL login; prints "ok", "ok tls" or the error code.
py() {
  /usr/bin/python3 - "$MYPORT" "$@" <<'PY'
import ssl, sys
import pymysql
port, user, pw, db = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
kw = {}
if len(sys.argv) > 5:
    ctx = ssl.create_default_context(cafile=sys.argv[5])
    ctx.check_hostname = False
    kw["ssl"] = ctx
try:
    # autocommit=None: the login alone, no statement after it.
    c = pymysql.connect(host="127.0.0.1", port=port, user=user, password=pw, database=db or None,
                        autocommit=None, connect_timeout=10, **kw)
except pymysql.err.MySQLError as e:
    print(e.args[0])
    sys.exit(0)
print("ok tls" if isinstance(c._sock, ssl.SSLSocket) else "ok")
c.close()
PY
}
py_is() { # py_is <want> <user> <password> <database> [ca]
  want=$1
  shift
  got=$(py "$@")
  [ "$got" = "$want" ] || fail "PyMySQL login $1/$3: want $want, got $got"
}

start() { start_quiet_server "$D" "$@"; }

# ---- no password: this machine's clients only ----
start -mysql-addr ":$MYPORT"
grep -q "▶ MySQL wire on :$MYPORT (point any MySQL client here)" "$WORK/out" || fail "MySQL wire line"
my_ok anyone "" shop
[ -f "$D/shop.kvx" ] || fail "the named database was not made"
py_is ok someone "" shop
py_is ok someone "" ""
# A peer that is not on the loopback interface is turned away before any login.
OTHER_IP=$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -v '^127\.' | grep '\.' | head -1 || true)
if [ -n "$OTHER_IP" ]; then
  if MYSQL_PWD="" mariadb -h "$OTHER_IP" -P "$MYPORT" -u root --connect-timeout=10 -e '' 2>"$WORK/my.err"; then
    fail "a remote client got in without a password"
  fi
  # The client reports the refusal inside its own error when it asked for TLS first.
  grep -q "1130" "$WORK/my.err" || fail "remote refusal: $(cat "$WORK/my.err")"
else
  echo "no address beside loopback: remote refusal not checked"
fi
stop_server

# ---- shared password, with TLS ----
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=korvex test" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$WORK/server.key" -out "$WORK/server.crt" 2>/dev/null
printf 'pw-Shared-1\n' >"$WORK/pw"
SCHEME=https
CURL_TLS=-k
start -mysql-addr "127.0.0.1:$MYPORT" -password-file "$WORK/pw" -cert "$WORK/server.crt" -key "$WORK/server.key" \
  -login-rate 1000
my_ok whoever pw-Shared-1 shop
my_refused 1045 whoever wrong shop
my_refused 1045 whoever "" shop
py_is ok whoever pw-Shared-1 shop
py_is 1045 whoever wrong shop
# A database that does not exist is refused and not made.
my_refused 1049 whoever pw-Shared-1 nosuch
py_is 1049 whoever pw-Shared-1 nosuch
[ ! -e "$D/nosuch.kvx" ] || fail "a refused login made a database file"
# TLS, with the server's certificate verified: these clients refuse to go on in clear text.
my_ok whoever pw-Shared-1 shop --ssl --ssl-ca="$WORK/server.crt" --ssl-verify-server-cert
my_refused 1045 whoever wrong shop --ssl --ssl-ca="$WORK/server.crt" --ssl-verify-server-cert
py_is "ok tls" whoever pw-Shared-1 shop "$WORK/server.crt"
stop_server
# The shared password itself is never written anywhere by the server.
! grep -q "pw-Shared-1" "$WORK/out" "$WORK/err" || fail "the shared password was logged"

# Without a certificate no TLS is offered, and a client that insists cannot log in.
SCHEME=http
CURL_TLS=""
start -mysql-addr "127.0.0.1:$MYPORT" -password-file "$WORK/pw"
if my whoever pw-Shared-1 shop --ssl --ssl-ca="$WORK/server.crt" --ssl-verify-server-cert; then
  fail "TLS was negotiated without a certificate"
fi
stop_server

# ---- user accounts ----
printf 'root-pw\n' | "$BIN" -data "$D" -add-user root -add-user-password-file - >/dev/null || fail "add-user root"
printf 'reader-pw\n' | "$BIN" -data "$D" -add-user reader -add-user-role read -add-user-dbs shop.kvx \
  -add-user-password-file - >/dev/null || fail "add-user reader"
printf 'lost-pw\n' | "$BIN" -data "$D" -add-user lost -add-user-role read -add-user-dbs gone.kvx \
  -add-user-password-file - >/dev/null || fail "add-user lost"
start -mysql-addr "127.0.0.1:$MYPORT" -login-rate 1000
my_ok root root-pw shop
my_ok ROOT root-pw ""
my_refused 1045 root wrong shop
my_refused 1045 nobody root-pw shop
py_is ok root root-pw shop
py_is 1045 root wrong shop
py_is 1045 nobody whatever shop
# A reader reaches its own database, named or not, and nothing else.
my_ok reader reader-pw shop
my_ok reader reader-pw ""
my_ok reader reader-pw mysql
py_is ok reader reader-pw information_schema
my_refused 1044 reader reader-pw other
py_is 1044 reader reader-pw other
my_refused 1044 reader reader-pw nosuch
[ ! -e "$D/other.kvx" ] && [ ! -e "$D/nosuch.kvx" ] || fail "a refused login made a database file"
# An account whose only database does not exist gets nothing through the system names either.
for name in "" mysql information_schema postgres; do
  my_refused 1044 lost lost-pw "$name"
done
py_is 1044 lost lost-pw mysql
# The fifth wrong password in a row locks the account: then even the right one is refused.
for i in 1 2 3 4 5; do my_refused 1045 reader wrong shop; done
my_refused 1045 reader reader-pw shop
my_ok root root-pw shop
stop_server
echo "mysql wire auth: ok"
