# The client side of http_admin_test.sh. argv: port.
import http.client
import json
import sys

PORT = int(sys.argv[1])


def raw(method, path, body=None, content_type=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
    headers = {}
    if content_type:
        headers["Content-Type"] = content_type
    if isinstance(body, (dict, list)):
        body = json.dumps(body)
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=body, headers=headers)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp.status, resp.getheader("Content-Type"), data


def call(method, path, body=None, content_type=None):
    status, _, data = raw(method, path, body, content_type)
    if status != 200:
        raise SystemExit("%s %s: status %d: %r" % (method, path, status, data))
    return json.loads(data)


def expect(got, want, what):
    if got != want:
        raise SystemExit("%s:\n got  %r\n want %r" % (what, got, want))


def sql(statement):
    return call("POST", "/api/query", {"sql": statement})


# ---- REST v1 ----
expect(call("GET", "/api/v1/tables"), {"success": False, "error": "no database open"}, "no database")
call("POST", "/api/opendb", "name=main", "application/x-www-form-urlencoded")

people = {"name": "people", "columns": [
    {"name": "id", "type": "INT", "primary_key": True, "auto_inc": True},
    {"name": "name", "type": "TEXT"}, {"name": "city", "type": "TEXT"}, {"name": "age", "type": "INT"}]}
expect(call("POST", "/api/v1/tables", people), {"success": True, "data": {"created": "people"}}, "create table")
expect(call("POST", "/api/v1/tables", "{not json", "application/json"),
       {"success": False, "error": "invalid JSON"}, "create with a broken body")
tables = call("GET", "/api/v1/tables")["data"]
expect([t["name"] for t in tables], sorted(t["name"] for t in tables), "tables sorted by name")
expect([c["name"] for c in next(t for t in tables if t["name"] == "people")["columns"]],
       ["id", "name", "city", "age"], "the created table's columns")

status, ctype, body = raw("POST", "/api/v1/tables/people", {"name": "Ann", "city": "Berlin", "age": 30})
expect((status, ctype), (201, "application/json; charset=utf-8"), "insert status")
row = json.loads(body)["data"]
expect((row["name"], row["city"], row["age"]), ("Ann", "Berlin", 30), "the stored row")
if not isinstance(row.get("id"), (int, float)):
    raise SystemExit("the stored row has no new key: %r" % row)
for person in [{"name": "Bob", "city": "Berlin", "age": 40}, {"name": "Cy", "city": "Paris", "age": 50}]:
    expect(raw("POST", "/api/v1/tables/people", person)[0], 201, "insert " + person["name"])

got = call("GET", "/api/v1/tables/people?city=Berlin&_limit=1")["data"]
expect((got["count"], len(got["rows"]), got["rows"][0]["city"]), (1, 1, "Berlin"), "filter with a limit")
got = call("GET", "/api/v1/tables/people?city=Berlin&_limit=abc")["data"]
expect(sorted(r["name"] for r in got["rows"]), ["Ann", "Bob"], "an unparsable limit means none")
expect(call("PUT", "/api/v1/tables/people", {"where": {"name": "Bob"}, "set": {"age": 41}}),
       {"success": True, "data": {"updated": 1}}, "update one")
expect(call("GET", "/api/v1/tables/people?name=Bob")["data"]["rows"][0]["age"], 41, "the updated row")
expect(call("DELETE", "/api/v1/tables/people"), {"success": False, "error": "invalid JSON"}, "delete without a body")
expect(call("GET", "/api/v1/tables/people")["data"]["count"], 3, "nothing deleted without a body")
expect(call("DELETE", "/api/v1/tables/people", {"where": {"city": "Paris"}}),
       {"success": True, "data": {"deleted": 1}}, "delete one")
expect(call("PUT", "/api/v1/tables/people", {"where": {}, "set": {"age": 26}}),
       {"success": True, "data": {"updated": 2}}, "update every row")
expect(raw("PATCH", "/api/v1/tables/people")[0:3:2], (200, b""), "another method on a table path")
expect(call("PATCH", "/api/v1/tables"), {"success": False, "error": "method not allowed"}, "another method on the list")
expect(call("DELETE", "/api/v1/tables/nosuch?_drop=true")["success"], False, "dropping an unknown table")
expect(call("DELETE", "/api/v1/tables/people?_drop=true"), {"success": True, "data": {"dropped": "people"}}, "drop")

# ---- error log ----
expect(call("GET", "/api/errors"), {"success": True, "data": {"count": 0, "enabled": False, "entries": []}}, "empty log")
call("POST", "/api/query", {"sql": ""})  # an error while the log is off
expect(call("GET", "/api/errors")["data"]["count"], 0, "nothing recorded while off")
expect(call("POST", "/api/errors", {"action": "enable"}), {"success": True, "data": "error logging enabled"}, "enable")
call("POST", "/api/query", {"sql": ""})
sql("SELECT nosuch FROM nowhere")
log = call("GET", "/api/errors")["data"]
expect((log["enabled"], log["count"]), (True, 2), "two recorded errors")
newest = log["entries"][0]
expect((newest["path"], newest["method"], newest["query"]), ("/api/query", "POST", "SELECT nosuch FROM nowhere"),
       "the newest entry first, with its statement")
expect(log["entries"][1]["error"], "empty query", "the older entry")
if "query" in log["entries"][1]:
    raise SystemExit("an entry without a statement has no query key")
expect(call("POST", "/api/errors", "action=bogus", "application/x-www-form-urlencoded"),
       {"success": False, "error": "unknown action: use enable, disable, clear"}, "unknown action")
expect(call("GET", "/api/errors")["data"]["count"], 2, "an unknown action is not recorded")
expect(call("POST", "/api/errors", "action=disable", "application/x-www-form-urlencoded")["data"],
       "error logging disabled", "disable")
expect(call("POST", "/api/errors?action=clear")["data"], "error log cleared", "clear while off")
expect(call("GET", "/api/errors")["data"]["count"], 0, "cleared")

# ---- benchmark ----
def bench_tables():
    return [t["name"] for t in call("GET", "/api/v1/tables")["data"] if t["name"].startswith("_bench_")]

got = call("POST", "/api/benchmark", {"op": "insert", "count": 0})["data"]
expect(list(got), ["insert"], "insert only")
expect(got["insert"]["count"], 1000, "a count below 1 runs 1000")
got = call("POST", "/api/benchmark", "op=update&count=5000", "application/x-www-form-urlencoded")["data"]
expect((list(got), got["update"]["count"]), (["update"], 500), "updates are timed over at most 500 rows")
got = call("POST", "/api/benchmark", {"count": 50})["data"]
expect(sorted(got), ["delete", "insert", "select", "update"], "mixed runs every phase")
expect(call("POST", "/api/benchmark", {"op": "nothing", "count": 10}), {"success": True, "data": {}}, "an op with no phase")
expect(bench_tables(), [], "no scratch table is left behind")

# ---- streamed results ----
sql("CREATE TABLE s (id INT PRIMARY KEY, v TEXT)")
sql("INSERT INTO s (id, v) VALUES " + ",".join("(%d, '<%d>')" % (i, i) for i in range(250)))
status, ctype, body = raw("POST", "/api/query?stream=true", {"sql": "SELECT id, v FROM s ORDER BY id"})
expect((status, ctype), (200, "application/json"), "stream status")
text = body.decode()
expect(text.startswith('{"success":true,"data":{"columns":["id","v"],"rows":[[0,"\\u003c0\\u003e"],'), True,
       "stream opening: " + text[:80])
expect(text.endswith('],"count":250}}'), True, "stream ending: " + text[-40:])
expect(len(json.loads(text)["data"]["rows"]), 250, "every row streamed")
status, _, body = raw("POST", "/api/query?stream=true", {"sql": "SELECT id FROM s WHERE id < 0"})
expect(body, b'{"success":true,"data":{"columns":["id"],"rows":[],"count":0}}', "an empty stream")
expect(call("POST", "/api/query?stream=true", {"sql": "INSERT INTO s VALUES (1000, 'x')"})["data"]["type"], "exec",
       "a statement that is not a query gets the envelope")
