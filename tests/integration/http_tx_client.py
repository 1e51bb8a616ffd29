# The client side of http_tx_test.sh. Each request is its own connection: "client A" holds the
# transaction token, "client B" sends none. argv: port, phase ("first" or "after-kill").
import json
import re
import sys
import urllib.request

PORT = int(sys.argv[1])
PHASE = sys.argv[2]
BASE = "http://127.0.0.1:%d" % PORT


def call(path, body=None, form=None):
    data = None
    headers = {}
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    elif form is not None:
        data = form.encode()
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    req = urllib.request.Request(BASE + path, data=data, headers=headers, method="POST")
    with urllib.request.urlopen(req, timeout=60) as resp:
        return json.loads(resp.read())


def sql(statement, tx=None):
    body = {"sql": statement}
    if tx is not None:
        body["tx"] = tx
    return call("/api/query", body)


def ok(reply, what):
    if not reply.get("success"):
        raise SystemExit("%s: %r" % (what, reply))
    return reply.get("data")


def ids(tx=None):
    data = ok(sql("SELECT id FROM t ORDER BY id", tx), "select ids")
    return [int(row[0]) for row in data["rows"]]


def expect(got, want, what):
    if got != want:
        raise SystemExit("%s: got %r, want %r" % (what, got, want))


UNKNOWN = {"success": False, "error": "unknown or expired transaction"}


def begin():
    token = ok(call("/api/tx/begin"), "begin")["tx"]
    if not re.fullmatch(r"[0-9a-f]{32}", token):
        raise SystemExit("token: %r" % token)
    return token


ok(call("/api/opendb", form="name=main"), "open main")

if PHASE == "first":
    ok(sql("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)"), "create")
    ok(sql("INSERT INTO t VALUES (1, 'committed before')"), "insert 1")

    # Client A holds a transaction across requests; client B sees none of it until COMMIT.
    a = begin()
    ok(sql("INSERT INTO t VALUES (2, 'a')", a), "A inserts 2")
    ok(sql("UPDATE t SET v = 'changed by A' WHERE id = 1", a), "A updates 1")
    expect(ids(a), [1, 2], "A sees its own rows")
    expect(ids(), [1], "B before the commit")
    expect(ok(sql("SELECT v FROM t WHERE id = 1"), "B reads 1")["rows"], [["committed before"]], "B sees the old value")
    expect(call("/api/tx/commit?tx=" + a), {"success": True, "data": {"notice": "COMMIT"}}, "commit")
    expect(ids(), [1, 2], "B after the commit")
    expect(ok(sql("SELECT v FROM t WHERE id = 1"), "B reads 1")["rows"], [["changed by A"]], "B sees A's update")
    expect(call("/api/tx/commit?tx=" + a), UNKNOWN, "a second commit")
    expect(sql("SELECT 1", a), {"success": False, "error": "unknown or expired transaction", "query": "SELECT 1"},
           "a statement after the commit")

    # ROLLBACK undoes everything the transaction did; the token may come in the body.
    r = begin()
    ok(sql("INSERT INTO t VALUES (3, 'rolled back')", r), "insert 3")
    ok(sql("DELETE FROM t WHERE id = 2", r), "delete 2")
    expect(ids(r), [1, 3], "inside the rolled-back transaction")
    expect(call("/api/tx/rollback", {"tx": r}), {"success": True, "data": {"notice": "ROLLBACK"}}, "rollback")
    expect(ids(), [1, 2], "after the rollback")
    expect(call("/api/tx/rollback", {"tx": r}), UNKNOWN, "a second rollback")

    # A schema change is undone too: a rolled-back DROP TABLE leaves the table with every row.
    d = begin()
    ok(sql("INSERT INTO t VALUES (9, 'rolled back with the drop')", d), "insert 9")
    ok(sql("DROP TABLE t", d), "drop t")
    expect(call("/api/tx/rollback", {"tx": d}), {"success": True, "data": {"notice": "ROLLBACK"}}, "rollback drop")
    expect(ids(), [1, 2], "after the rolled-back drop")

    # An idle transaction is rolled back by the reaper. Its write holds the database's write slot,
    # so B's own write waits (up to 10 s) and goes through exactly when the reaper frees the slot.
    idle = begin()
    ok(sql("INSERT INTO t VALUES (4, 'abandoned')", idle), "insert 4")
    ok(sql("INSERT INTO t VALUES (5, 'B after the reaper')"), "B's write once the slot is free")
    expect(call("/api/tx/commit?tx=" + idle), UNKNOWN, "the reaped transaction")
    expect(ids(), [1, 2, 5], "the reaped transaction's row never landed")

    # Committed work through a transaction, then one left open when the server is killed.
    c = begin()
    ok(sql("INSERT INTO t VALUES (6, 'committed through a transaction')", c), "insert 6")
    expect(call("/api/tx/commit", {"tx": c}), {"success": True, "data": {"notice": "COMMIT"}}, "commit 6")
    open_tx = begin()
    ok(sql("INSERT INTO t VALUES (7, 'uncommitted at the kill')", open_tx), "insert 7")
    ok(sql("UPDATE t SET v = 'uncommitted update' WHERE id = 1", open_tx), "update 1")
    print(open_tx)
else:
    expect(ids(), [1, 2, 5, 6], "after kill -9: every commit and nothing else")
    expect(ok(sql("SELECT v FROM t WHERE id = 1"), "read 1")["rows"], [["changed by A"]], "the uncommitted update")
    # Transactions do not outlive the process, and the write slot is free.
    ok(sql("INSERT INTO t VALUES (8, 'after restart')"), "write after restart")
    expect(ids(), [1, 2, 5, 6, 8], "after restart")
