#!/bin/sh
# The three access modes over the real executable: no password (this machine only, no login), a
# shared password (from a file), and user accounts created from the command line (password on
# standard input): logins by form and JSON, the session cookie, X-Token and bearer tokens, logout,
# the per-address rate limit, the lock-out, and the role and database gates of /api/query.
. "$(dirname "$0")/lib.sh"

set_up_server
export BASE

# drive <mode>: the HTTP checks of one mode, in Python.
drive() {
  python3 - "$1" <<'PY' || fail "mode $1"
import http.client, json, os, sys, urllib.parse

base = urllib.parse.urlparse(os.environ["BASE"])
mode = sys.argv[1]

def req(method, path, body=None, headers=None, form=False):
    c = http.client.HTTPConnection(base.hostname, base.port, timeout=30)
    h = dict(headers or {})
    data = None
    if body is not None:
        if form:
            data = urllib.parse.urlencode(body)
            h["Content-Type"] = "application/x-www-form-urlencoded"
        else:
            data = json.dumps(body)
            h["Content-Type"] = "application/json"
    c.request(method, path, data, h)
    r = c.getresponse()
    text = r.read().decode()
    c.close()
    return r.status, r.headers, text

def check(cond, what):
    if not cond:
        print("check failed:", what, file=sys.stderr)
        sys.exit(1)

def login(user, pw):
    st, _, text = req("POST", "/api/auth/login", {"username": user, "password": pw})
    return json.loads(text)["data"]["token"] if st == 200 else None

def sql(token, statement, db=None):
    path = "/api/query" + ("?db=" + db if db else "")
    st, _, text = req("POST", path, {"sql": statement}, {"X-Token": token} if token else {})
    return st, text

if mode == "none":
    # This machine is let in without logging in.
    st, _, text = req("POST", "/api/opendb", {"name": "shop"}, form=True)
    check(st == 200, "open without login: %d %s" % (st, text))
    st, text = sql(None, "CREATE TABLE t (a INT)")
    check('"success":true' in text, "DDL without login: " + text)
    st, _, text = req("GET", "/api/rbac/users")
    check(text == '{"bootstrap":true,"users":[]}\n', "bootstrap listing: " + text)

elif mode == "password":
    check(login("", "wrong") is None, "wrong shared password")
    st, h, text = req("POST", "/api/auth/login", {"password": "wrong"})
    check(st == 401 and text == '{"success":false,"error":"invalid credentials"}\n', "401 text: " + text)
    token = login("", "file-secret")
    check(token and len(token) == 64, "token")
    check(req("GET", "/api/pool", headers={"X-Token": token})[0] == 200, "X-Token")
    check(req("GET", "/api/pool", headers={"Authorization": "Bearer " + token})[0] == 200, "bearer")
    check(req("GET", "/api/pool")[0] == 401, "no token")
    st, h, _ = req("GET", "/")
    check(st == 303 and h["Location"] == "/login", "page redirect")
    # Form login: the HttpOnly cookie, then logout clears it and ends the session.
    st, h, _ = req("POST", "/login", {"username": "", "password": "file-secret"}, form=True)
    cookie = h["Set-Cookie"]
    check(st == 303 and h["Location"] == "/", "form login redirect")
    check(cookie.endswith("; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax"), "cookie: " + cookie)
    value = cookie.split(";")[0]
    check(req("GET", "/api/pool", headers={"Cookie": value})[0] == 200, "cookie session")
    st, h, _ = req("GET", "/logout", headers={"Cookie": value})
    check(st == 303 and h["Location"] == "/login" and h["Set-Cookie"] == "kvx_token=; Path=/; Max-Age=0", "logout")
    check(req("GET", "/api/pool", headers={"Cookie": value})[0] == 401, "session ended")
    # The per-address limit: a burst of 10 failures (two were spent above), then 429. Tokens come
    # back at one per six seconds, so on a slow machine a few more attempts may pass first.
    failures = 2
    while True:
        st, _, text = req("POST", "/api/auth/login", {"password": "x"})
        if st == 429:
            break
        check(st == 401 and failures < 40, "failure %d: %d" % (failures, st))
        failures += 1
    check(failures >= 10, "limited after only %d failures" % failures)
    check(text == '{"success":false,"error":"rate limit exceeded \u2014 too many login attempts"}\n', "429 text: " + text)
    st, _, text = req("POST", "/login", {"password": "file-secret"}, form=True)
    check(st == 429 and "Слишком много попыток" in text, "form rate limit: %d" % st)

elif mode == "accounts":
    root = login("root", "root-pw")
    boss = login("boss", "boss-pw")
    check(root and boss, "admin logins")
    check(req("GET", "/api/pool")[0] == 401, "no local admission with accounts")
    for name in ("other", "shop"):  # shop ends up current
        st, _, text = req("POST", "/api/opendb", {"name": name}, {"X-Token": root}, form=True)
        check(st == 200, "open " + name + ": " + text)
    for db in ("shop.kvx", "other.kvx"):
        st, text = sql(root, "CREATE TABLE t (a INT)", db)
        check('"success":true' in text, "create in " + db + ": " + text)

    reader = login("Reader", "reader-pw")
    writer = login("writer", "writer-pw")
    check(reader and writer, "account logins")
    st, text = sql(reader, "SELECT * FROM t")
    check('"success":true' in text, "reader select: " + text)
    st, text = sql(reader, "INSERT INTO t VALUES (1)")
    check(st == 403 and text == '{"success":false,"error":"role \'read\' is not allowed to write"}\n', "reader insert: " + text)
    st, text = sql(reader, "/* hidden */ CREATE TABLE u (a INT)")
    check(st == 403, "reader DDL: " + text)
    st, text = sql(reader, "SELECT * FROM t", "other.kvx")
    check(st == 403 and text == '{"success":false,"error":"access denied to database: other.kvx"}\n', "other db: " + text)
    st, text = sql(writer, "INSERT INTO t VALUES (1)")
    check('"success":true' in text, "writer insert: " + text)
    st, text = sql(writer, "TRUNCATE t")
    check(st == 403 and "not allowed to ddl" in text, "writer truncate: " + text)

    # JSON login carries the account; a form login gives the cookie.
    st, _, text = req("POST", "/api/auth/login", {"username": "READER", "password": "reader-pw"})
    data = json.loads(text)["data"]
    check(data["username"] == "reader" and data["role"] == "read", "login data: " + text)
    st, h, _ = req("POST", "/login", {"username": "reader", "password": "reader-pw"}, form=True)
    check(st == 303 and "HttpOnly" in h["Set-Cookie"], "form login with an account")

    # Lock-out: the fifth failure locks; then even the right password fails.
    for i in range(5):
        check(login("writer", "bad") is None, "bad %d" % i)
    check(login("writer", "writer-pw") is None, "locked account")

    # Deleting an account ends its sessions at once.
    st, _, text = req("DELETE", "/api/rbac/users/reader", headers={"X-Token": root})
    check(text == '{"ok":true}\n', "delete: " + text)
    check(sql(reader, "SELECT 1")[0] == 401, "deleted account's session")
    st, _, text = req("GET", "/api/rbac/users", headers={"X-Token": root})
    names = sorted(u["username"] for u in json.loads(text)["users"])
    check(names == ["boss", "root", "writer"], "listing: " + text)
PY
}

# ---- no password: this machine only, no login ----
start_quiet_server "$WORK/d1"
drive none
stop_server

# ---- a shared password read from a file ----
printf 'file-secret\n' >"$WORK/pw"
start_quiet_server "$WORK/d2" -password-file "$WORK/pw"
if grep -q "warning" "$WORK/err"; then fail "a password file drew a warning"; fi
drive password
stop_server

# A password on the command line works, with a warning that does not repeat it.
start_quiet_server "$WORK/d2" -password argv-secret-123
grep -q "warning: -password on the command line" "$WORK/err" || fail "no warning for -password"
if grep -q "argv-secret-123" "$WORK/out" "$WORK/err"; then fail "the password was echoed"; fi
stop_server

# ---- user accounts from the command line ----
D3="$WORK/d3"
out=$(printf 'root-pw\n' | "$BIN" -data "$D3" -add-user root -add-user-password-file -) || fail "add-user root"
[ "$out" = "user \"root\" (admin) saved to $D3/users.json — multi-user mode is now active" ] || fail "add-user output: $out"
printf 'reader-pw' >"$WORK/rpw"
"$BIN" -data "$D3" -add-user reader -add-user-role read -add-user-dbs " shop.kvx ," \
  -add-user-password-file "$WORK/rpw" >/dev/null || fail "add-user reader"
KORVEX_ADD_USER_PASSWORD=writer-pw "$BIN" -data "$D3" -add-user writer -add-user-role write >/dev/null ||
  fail "add-user writer"
if "$BIN" -data "$D3" -add-user bad -add-user-role owner -add-user-password-file "$WORK/rpw" 2>"$WORK/e" >/dev/null; then
  fail "a bad role was accepted"
fi
[ "$(cat "$WORK/e")" = "add-user failed: role must be admin, write, or read" ] || fail "add-user error: $(cat "$WORK/e")"
[ "$(stat -c %a "$D3/users.json")" = 600 ] || fail "users.json mode"
if grep -q "root-pw\|reader-pw" "$D3/users.json"; then fail "a clear password in users.json"; fi

printf 'boss-pw\n' >"$WORK/bpw"
start_quiet_server "$D3" -admin-user boss -admin-password-file "$WORK/bpw" -login-rate 100
grep -q '▶ Admin user "boss" ready (role admin, all databases)' "$WORK/out" || fail "admin-user line"
grep -q "Auth: user accounts (users.json)" "$WORK/out" || fail "multi-user banner"
drive accounts
stop_server
echo "ok"
