#!/bin/sh
# The RPC server of the real executable, driven by a Python client (4-byte big-endian length +
# JSON) over loopback: local access without a password, commands on the current database, the
# payload cap, the connection cap, the shared password with five failures closing the socket,
# the loopback-only default, and shutdown with connections open.
. "$(dirname "$0")/lib.sh"

echo '{}' >"$WORK/settings.json"

cat >"$WORK/rpc.py" <<'EOF'
import json, socket, struct, sys, time

def connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(30)
    return s

def read_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out

def call_raw(s, payload):
    s.sendall(struct.pack(">I", len(payload)) + payload)
    head = read_exact(s, 4)
    assert head is not None, "connection closed instead of a reply"
    body = read_exact(s, struct.unpack(">I", head)[0])
    assert body is not None, "connection closed inside a reply"
    return body

def call(s, method, **params):
    return json.loads(call_raw(s, json.dumps({"method": method, "params": params}).encode()))

def closed(s):
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True

def expect(got, want, what):
    assert got == want, f"{what}: got {got!r}, want {want!r}"

def local_mode(port):
    s = connect(port)
    expect(call(s, "ping"), {"success": True, "data": "pong"}, "ping")
    expect(call(s, "query", sql="SELECT 1"), {"success": False, "error": "no database open"}, "query without a database")
    r = call(s, "open_db", name="shop")
    assert r["success"] and r["data"]["filename"] == "shop.kvx", r
    r = call(s, "create_table", sql="CREATE TABLE items (id INT PRIMARY KEY, name TEXT)")
    assert r["success"] and r["data"]["created"] == "items", r
    expect(call(s, "insert", table="items", data={"id": 1, "name": "a <b>"}),
           {"success": True, "data": {"id": 1, "name": "a <b>"}}, "insert")
    r = call(s, "query", sql="INSERT INTO items (id, name) VALUES (2, 'b')")
    assert r["success"] and r["data"]["affected"] == 1, r
    expect(call(s, "query", sql="SELECT id, name FROM items WHERE id = 2", flavor=" PostgreSQL "),
           {"success": True, "data": {"columns": ["id", "name"], "count": 1, "rows": [[2, "b"]], "type": "select"}},
           "query")
    expect(call(s, "select", table="items", where={"id": 1}),
           {"success": True, "data": {"rows": [{"id": 1, "name": "a <b>"}], "total": 1}}, "select")
    expect(call(s, "list_databases"), {"success": True, "data": ["shop.kvx"]}, "list_databases")
    r = call(s, "query", sql="SELECT * FROM nope")
    assert not r["success"] and r["error"], r
    # Replies escape HTML characters and carry no trailing newline.
    raw = call_raw(s, b'{"method":"select","params":{"table":"items","where":{"id":1}}}')
    assert b"\\u003cb\\u003e" in raw and not raw.endswith(b"\n"), raw
    # A frame of length 0 is answered and the connection stays.
    expect(json.loads(call_raw(s, b"")), {"success": False, "error": "invalid JSON"}, "empty frame")
    expect(call(s, "Ping")["success"], False, "method names are exact")

    # Exactly 16 MiB is read and answered; one byte more is refused unread, then the end.
    big = b'{"method":"ping"}'
    big = big[:-1] + b" " * (16777216 - len(big)) + b"}"
    expect(json.loads(call_raw(s, big)), {"success": True, "data": "pong"}, "16 MiB request")
    s.sendall(struct.pack(">I", 16777217))
    head = read_exact(s, 4)
    expect(json.loads(read_exact(s, struct.unpack(">I", head)[0])),
           {"success": False, "error": "payload too large: 16777217 bytes (max 16777216)"}, "oversized frame")
    assert closed(s), "connection open after an oversized frame"

def connection_cap(port):
    conns = []
    for i in range(256):
        c = connect(port)
        expect(call(c, "ping")["success"], True, f"connection {i + 1}")
        conns.append(c)
    extra = connect(port)
    line = b""
    while True:
        chunk = extra.recv(4096)
        if not chunk:
            break
        line += chunk
    expect(line, b'{"success":false,"error":"server at connection limit, retry later"}\n', "257th connection")
    # After one connection ends, a new one is served (once the server has seen the end).
    conns.pop().close()
    for _ in range(600):
        c = connect(port)
        c.sendall(struct.pack(">I", 17) + b'{"method":"ping"}')
        head = read_exact(c, 4)
        # A refused connection reads the plain line instead of a frame.
        if head is not None and not head.startswith(b"{"):
            expect(json.loads(read_exact(c, struct.unpack(">I", head)[0]))["data"], "pong", "slot given back")
            break
        c.close()
        time.sleep(0.05)
    else:
        raise AssertionError("no connection served after one closed")
    for c in conns:
        c.close()

def password_mode(port):
    s = connect(port)
    expect(call(s, "ping"), {"success": False, "error": "not authenticated"}, "ping before auth")
    for i in range(4):
        expect(call(s, "auth", password="wrong"), {"success": False, "error": "invalid password"}, f"failure {i + 1}")
    expect(call(s, "auth", password="pw"), {"success": True, "data": "authenticated"}, "right password after four")
    expect(call(s, "ping")["data"], "pong", "ping after auth")

    s = connect(port)
    for i in range(5):
        expect(call(s, "auth", username="anyone", password="wrong"),
               {"success": False, "error": "invalid password"}, f"failure {i + 1}")
    assert closed(s), "connection open after the fifth failure"

def held_open(port):
    # Connections left open for the shutdown to close.
    held = [connect(port) for _ in range(3)]
    for c in held:
        expect(call(c, "ping")["data"], "pong", "held connection")
    sys.stdout.write("held\n")
    sys.stdout.flush()
    sys.stdin.read()
    for c in held:
        assert closed(c), "held connection still open after shutdown"

{"local": local_mode, "cap": connection_cap, "password": password_mode, "held": held_open}[sys.argv[1]](int(sys.argv[2]))
EOF

rpc() { python3 "$WORK/rpc.py" "$@" || fail "rpc client: $*"; }

# ---- no password: the local client needs no login ----
PORT=$(free_port)
RPORT=$(free_port)
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -rpc ":$RPORT" -demo=false
rpc local "$RPORT"
rpc cap "$RPORT"
# The databases RPC opened are those of the HTTP interface.
curl -s -X POST -H 'Content-Type: application/json' -d '{"sql":"SELECT COUNT(*) AS n FROM items"}' \
  "http://127.0.0.1:$PORT/api/query" | grep -q '"rows":\[\[2\]\]' || fail "RPC rows seen over HTTP"
# Shutdown with RPC connections open: they are closed and the server exits cleanly.
mkfifo "$WORK/hold"
python3 "$WORK/rpc.py" held "$RPORT" <"$WORK/hold" >"$WORK/held" &
HOLDER=$!
exec 3>"$WORK/hold"
while [ ! -s "$WORK/held" ]; do
  kill -0 "$HOLDER" 2>/dev/null || fail "holder client ended early"
  sleep 0.05
done
stop_server
exec 3>&-
wait "$HOLDER" || fail "holder client failed"
# An address without a host listens on loopback only; the report says where.
grep -qF "  ▶ RPC  on 127.0.0.1:$RPORT (binary TCP, local clients)" "$WORK/out" || fail "RPC start-up line"
grep -qF "  RPC:        tcp://127.0.0.1:$RPORT (binary)" "$WORK/out" || fail "RPC address line"

# ---- a non-loopback address needs -rpc-remote ----
PORT=$(free_port)
RPORT=$(free_port)
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -rpc "0.0.0.0:$RPORT" -demo=false
stop_server
grep -qF "RPC: rpc listen 0.0.0.0:$RPORT: 0.0.0.0 is not a loopback address (add -rpc-remote to serve other hosts) (continuing without RPC)" \
  "$WORK/err" || fail "non-loopback refusal"
if grep -q "RPC  on" "$WORK/out"; then fail "RPC reported without a listener"; fi

start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -rpc "0.0.0.0:$RPORT" \
  -rpc-remote -demo=false
stop_server
grep -qF "  ▶ RPC  on 0.0.0.0:$RPORT (binary TCP, local clients)" "$WORK/out" || fail "RPC on every interface"

# ---- shared password ----
PORT=$(free_port)
RPORT=$(free_port)
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -rpc "127.0.0.1:$RPORT" \
  -password pw -demo=false
rpc password "$RPORT"
stop_server

# ---- -no-rpc: no listener, no report lines ----
start_server "$BIN" -config "$WORK/settings.json" -data "$WORK/data" -addr "127.0.0.1:$PORT" -rpc "127.0.0.1:$RPORT" \
  -no-rpc -demo=false
if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])))" "$RPORT" 2>/dev/null; then
  fail "RPC listening with -no-rpc"
fi
stop_server
if grep -qE "RPC  on|RPC: " "$WORK/out"; then fail "RPC lines with -no-rpc"; fi

echo ok
