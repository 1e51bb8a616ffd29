"""SQL script import through the real server: pg_dump output of a private PostgreSQL 15 and
mariadb-dump output of a private MariaDB load into Korvex over HTTP with equal contents, and a
background job of 100k COPY rows reports progress and ends "done" with the right counts.

Usage: sql_import_client.py <base url> <work dir>. A missing PostgreSQL or MariaDB binary skips
that part only (with a note); everything that can run, runs.
"""

import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import private_postgres  # noqa: E402

BASE = sys.argv[1]
WORK = sys.argv[2]

# Rows both servers hold: quotes, backslashes (one at the very end), line feeds, tabs, runs of
# spaces, nulls, negative numbers and floats written in exponent form.
ROWS = [
    (1, "plain", 10, 1.5, True),
    (2, "it's \"quoted\"", -7, 1e6, False),
    (3, "ends in a backslash\\", 0, -0.25, None),
    (4, "line\nfeed\tand tab", 42, None, True),
    (5, "  runs   of spaces  ", None, 3.0, False),
    (6, None, 9000000000, 2.5e-3, True),
    (7, "semi; colon -- not a comment /* nor this */", 1, 0.0, False),
]


def post(path, body, ctype="application/sql"):
    req = urllib.request.Request(BASE + path, data=body, method="POST", headers={"Content-Type": ctype})
    with urllib.request.urlopen(req, timeout=300) as resp:
        return json.loads(resp.read())


def get(path):
    with urllib.request.urlopen(BASE + path, timeout=60) as resp:
        return json.loads(resp.read())


def query(db, sql):
    out = post("/api/query?db=" + db + ".kvx", json.dumps({"sql": sql}).encode(), "application/json")
    if not out.get("success"):
        raise AssertionError("query %s: %s" % (sql, out))
    return out["data"]["rows"] or []


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def korvex_rows(db, table="items"):
    rows = query(db, "SELECT id, name, qty, price, ok FROM %s ORDER BY id" % table)
    out = []
    for r in rows:
        rid, name, qty, price, ok = r
        out.append((rid, name, qty, None if price is None else float(price), None if ok is None else bool(ok)))
    return out


def expected_rows():
    return [(i, n, q, None if p is None else float(p), o) for (i, n, q, p, o) in ROWS]


def import_sync(db, script, flavor=""):
    path = "/api/import/sql?db=" + db + ("&flavor=" + flavor if flavor else "")
    out = post(path, script)
    check(out.get("success") is True, "import answered %s" % out)
    check(out["failed"] == 0, "import failures: %s" % json.dumps(out["errors"])[:2000])
    return out


def pg_part():
    if not private_postgres.available():
        print("skip: PostgreSQL 15 binaries missing")
        return
    with private_postgres.PrivatePostgres() as pg:
        pg.cur.execute("CREATE TABLE items (id integer PRIMARY KEY, name text, qty bigint, price double precision,"
                       " ok boolean)")
        for r in ROWS:
            pg.cur.execute("INSERT INTO items VALUES (%s, %s, %s, %s, %s)", r)
        dump = subprocess.run(pg.prefix + [os.path.join(private_postgres.PG_BIN, "pg_dump"), "-h", "127.0.0.1",
                                           "-p", str(pg.port), "-U", pg.user, "postgres"],
                              check=True, stdout=subprocess.PIPE, cwd=pg.dir).stdout
    check(b"COPY public.items" in dump, "pg_dump wrote COPY blocks")
    out = import_sync("from_pg", dump)
    check(out["skipped"] > 0, "the dump's SET and SELECT pg_catalog lines are skipped")
    got = korvex_rows("from_pg")
    check(got == expected_rows(), "pg_dump contents differ:\n%s\n%s" % (got, expected_rows()))
    print("pg_dump import: ok (%d statements)" % out["statements"])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mariadb_part():
    tools = ["mariadb-install-db", "mariadbd", "mariadb", "mariadb-dump"]
    if not all(shutil.which(t) or os.path.exists("/usr/sbin/" + t) for t in tools):
        print("skip: MariaDB binaries missing")
        return
    d = tempfile.mkdtemp(prefix="kvx-maria-")
    server = None
    try:
        user = "nobody" if os.geteuid() == 0 else pwd.getpwuid(os.geteuid()).pw_name
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(d, nobody.pw_uid, nobody.pw_gid)
        data, sock, port = os.path.join(d, "data"), os.path.join(d, "sock"), free_port()
        subprocess.run(["mariadb-install-db", "--no-defaults", "--datadir=" + data, "--user=" + user,
                        "--auth-root-authentication-method=normal", "--skip-test-db"],
                       check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=d)
        mariadbd = shutil.which("mariadbd") or "/usr/sbin/mariadbd"
        server = subprocess.Popen([mariadbd, "--no-defaults", "--datadir=" + data, "--socket=" + sock,
                                   "--port=%d" % port, "--bind-address=127.0.0.1", "--user=" + user,
                                   "--skip-grant-tables", "--pid-file=" + os.path.join(d, "pid"),
                                   "--log-error=" + os.path.join(d, "err.log")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        client = ["mariadb", "--no-defaults", "--socket=" + sock, "-uroot"]
        for _ in range(300):
            if subprocess.run(client + ["-e", "SELECT 1"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        else:
            raise AssertionError("MariaDB did not start")
        sql = ["CREATE DATABASE shop", "CREATE TABLE shop.items (id int PRIMARY KEY, name text, qty bigint,"
               " price double, ok boolean)"]
        for (i, n, q, p, o) in ROWS:
            def lit(v):
                if v is None:
                    return "NULL"
                if isinstance(v, bool):
                    return "1" if v else "0"
                if isinstance(v, str):
                    return "'" + v.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n").replace(
                        "\t", "\\t") + "'"
                return repr(v)
            sql.append("INSERT INTO shop.items VALUES (%s)" % ", ".join(lit(v) for v in (i, n, q, p, o)))
        subprocess.run(client + ["-e", ";\n".join(sql)], check=True)
        dump = subprocess.run(["mariadb-dump", "--no-defaults", "--socket=" + sock, "-uroot", "shop"],
                              check=True, stdout=subprocess.PIPE).stdout
    finally:
        if server is not None:
            server.terminate()
            server.wait(timeout=60)
        shutil.rmtree(d, ignore_errors=True)
    check(b"INSERT INTO `items` VALUES" in dump, "mariadb-dump wrote INSERTs")
    out = import_sync("from_maria", dump, "mariadb")
    got = korvex_rows("from_maria")
    check(got == expected_rows(), "mariadb-dump contents differ:\n%s\n%s" % (got, expected_rows()))
    print("mariadb-dump import: ok (%d statements)" % out["statements"])


def job_part():
    n = 100000
    lines = ["CREATE TABLE big (id INT PRIMARY KEY, name TEXT);", "COPY public.big (id, name) FROM stdin;"]
    lines += ["%d\tname %d" % (i, i) for i in range(1, n + 1)]
    lines += ["\\.", "INSERT INTO nope VALUES (1);", "SELECT pg_catalog.setval('s', 1);", ""]
    started = post("/api/import/sql/start?db=jobs", "\n".join(lines).encode())
    check(started["success"] is True and started["statements"] == 4, "start answered %s" % started)
    job = started["job_id"]
    check(len(job) == 16, "job ids are 16 hex characters")
    seen = []
    while True:
        snap = get("/api/import/sql/progress?job=" + job)["data"]
        seen.append(snap)
        if snap["status"] != "running":
            break
        time.sleep(0.05)
    check(snap["status"] == "done", "job ended %s" % snap)
    want = {"total": 4, "done": 4, "executed": 2, "skipped": 1, "failed": 1, "error_count": 1, "percent": 100}
    for k, v in want.items():
        check(snap[k] == v, "job %s is %s, want %s" % (k, snap[k], v))
    check(snap["errors"][0]["stmt"] == 3 and snap["errors"][0]["sql"] == "INSERT INTO nope VALUES (1)",
          "the error record names the failing statement: %s" % snap["errors"])
    check(len(seen) > 1 and seen[0]["status"] == "running", "progress was reported while the job ran")
    check(query("jobs", "SELECT COUNT(*) FROM big")[0][0] == n, "every COPY row arrived")
    unknown = get("/api/import/sql/progress?job=0000000000000000")
    check(unknown["success"] is False and unknown["error"] == "unknown job id (server may have restarted)",
          "unknown ids: %s" % unknown)
    print("background job: ok (%d polls)" % len(seen))


def files_part():
    listing = get("/api/import/sql/files")
    check(listing["success"] is True and listing["files"] == [], "a new import directory lists nothing")
    for name, text in (("b.SQL", "SELECT 1;"), ("a.sql", "CREATE TABLE f (x INT); INSERT INTO f VALUES (5);"),
                       ("notes.txt", "x")):
        with open(os.path.join(listing["dir"], name), "w") as f:
            f.write(text)
    listing = get("/api/import/sql/files")
    check([f["name"] for f in listing["files"]] == ["a.sql", "b.SQL"], "listing: %s" % listing)
    out = post("/api/import/sql?db=files&server_file=a.sql", b"ignored")
    check(out["executed"] == 2 and query("files", "SELECT x FROM f") == [[5]], "server file import: %s" % out)
    bad = post("/api/import/sql?db=files&server_file=../a.sql", b"")
    check(bad["error"] == "server file: invalid filename", "path names are refused: %s" % bad)
    print("import directory: ok")


job_part()
files_part()
pg_part()
mariadb_part()
print("sql import client: ok")
