#!/usr/bin/env python3
"""Query latency of the server beside PostgreSQL 15 and SQLite, all three in one run on this machine.

The same table t(id INT PRIMARY KEY, grp INT, val FLOAT, name TEXT) with an index on grp is loaded
into each (the server and PostgreSQL by the same INSERT statements of 1000 rows, SQLite by one
prepared INSERT in one transaction), then single statements are timed one at a time: a point read by key, an indexed equality
returning N/1000 rows, a range of the indexed column cut by ORDER BY ... LIMIT 20 and an unindexed
filter that scans the table. (The server keeps a table's rows in the text order of their keys, so a
range on the key column alone is served by an index on that column, not by the key.) Each engine is reached the way a client of it would be: the server over keep-alive HTTP
with its JSON envelope, PostgreSQL through libpq (psycopg2) over loopback TCP, SQLite in process.
The HTTP client is a plain socket that writes each request whole and reads the reply by its
length, as a C client would; --http-client stdlib times Python's http.client instead.
The three must return the same number of rows for every statement, or the run fails. Ratios, not
the absolute numbers, are what compare between machines.

usage: bench/query_bench.py [path to korvex, default build/korvex] [--rows N] [--reps R] [--http-client lean|stdlib]
"""
import argparse
import http.client
import json
import os
import random
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

try:
    import psycopg2
except ImportError:
    # Debian's python3-psycopg2 lives in the system dist-packages, which a python3 installed beside
    # the system one (pyenv, venv) does not search.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import psycopg2
    except ImportError:
        sys.exit("psycopg2 is not installed (Debian package python3-psycopg2)")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from private_postgres import PostgresError, PrivatePostgres, free_port  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proc_status import peak_mib  # noqa: E402

INSERT_BATCH = 1000
CREATE_TABLE = "CREATE TABLE t (id INT PRIMARY KEY, grp INT, val FLOAT, name TEXT)"
CREATE_INDEX = "CREATE INDEX t_grp ON t (grp)"


class BenchError(Exception):
    pass



def make_rows(n):
    # A seeded Mersenne Twister gives the same doubles on every run and Python version; repr() of
    # a float reads back as the same double in all three engines, so the filter counts agree.
    rng = random.Random(20240601)
    return [(i, i % 1000, rng.random(), "name-%d" % i) for i in range(1, n + 1)]


def insert_texts(rows):
    """The load as multi-row INSERT statements of INSERT_BATCH rows, the text every SQL peer gets."""
    for start in range(0, len(rows), INSERT_BATCH):
        values = ", ".join("(%d, %d, %r, '%s')" % r for r in rows[start:start + INSERT_BATCH])
        yield "INSERT INTO t (id, grp, val, name) VALUES " + values


# ---------------------------------------------------------------- korvex


class LeanHttpConnection:
    """A keep-alive HTTP/1.1 client over one socket: the request written in one send, the reply's
    status line, headers and body (Content-Length or chunked) read from a buffered file.

    http.client parses every reply's headers with the email package, pure Python that costs
    several times what libpq costs psycopg2 per statement; this client does what libcurl or any C
    client would, so that the HTTP times measure the server rather than the client's parser."""

    def __init__(self, host, port):
        self.host, self.port = host, port
        self.sock = self.reader = None

    def post(self, path, body):
        if self.sock is None:
            # Connected at the first request, as http.client does: a connection that stays silent
            # (while the other engines start) is closed by the server's header deadline.
            self.sock = socket.create_connection((self.host, self.port), timeout=600)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.reader = self.sock.makefile("rb")
        head = ("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
                "Content-Length: %d\r\n\r\n" % (path, self.host, len(body))).encode()
        self.sock.sendall(head + body)
        status_line = self.reader.readline()
        parts = status_line.split(None, 2)
        if len(parts) < 2:
            raise BenchError("korvex sent no status line: %r" % status_line)
        length, chunked = None, False
        while True:
            line = self.reader.readline()
            if line in (b"\r\n", b"\n", b""):
                break
            name, _, value = line.partition(b":")
            name = name.strip().lower()
            if name == b"content-length":
                length = int(value)
            elif name == b"transfer-encoding" and b"chunked" in value.lower():
                chunked = True
        if chunked:
            pieces = []
            while True:
                size = int(self.reader.readline().split(b";")[0], 16)
                if size == 0:
                    while self.reader.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                pieces.append(self.reader.read(size))
                self.reader.readline()
            return int(parts[1]), b"".join(pieces)
        if length is None:
            raise BenchError("korvex reply without a length")
        return int(parts[1]), self.reader.read(length)

    def close(self):
        if self.sock is not None:
            self.reader.close()
            self.sock.close()


class Korvex:
    name = "korvex"

    def __init__(self, binary, work, lean=True):
        self.binary = binary
        self.work = work
        self.lean = lean
        self.proc = None
        self.conn = None

    def start(self):
        binary, work = self.binary, self.work
        self.port = free_port()
        settings = os.path.join(work, "settings.json")
        with open(settings, "w") as f:
            f.write("{}")
        self.log = open(os.path.join(work, "korvex.log"), "wb")
        self.proc = subprocess.Popen(
            [binary, "-config", settings, "-data", os.path.join(work, "kdata"),
             "-addr", "127.0.0.1:%d" % self.port, "-no-rpc", "-no-access-log"],
            cwd=work, stdout=self.log, stderr=subprocess.STDOUT)
        base = "http://127.0.0.1:%d" % self.port
        for _ in range(200):
            if self.proc.poll() is not None:
                raise BenchError("korvex exited during start-up:\n" + self.log_tail())
            try:
                urllib.request.urlopen(base + "/api/health", timeout=2).read()
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise BenchError("korvex did not answer /api/health")
        req = urllib.request.Request(base + "/api/opendb", data=b"name=bench")
        reply = json.loads(urllib.request.urlopen(req, timeout=10).read())
        if not reply.get("success"):
            raise BenchError("korvex opendb: %s" % reply)
        self.conn = LeanHttpConnection("127.0.0.1", self.port) if self.lean else \
            http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        self.sock = None

    def log_tail(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read()[-2000:].decode(errors="replace")

    def query(self, sql):
        """Runs one statement; returns the rows of a SELECT (or None), raises on a refusal."""
        body = json.dumps({"sql": sql}).encode()
        if self.lean:
            status, raw = self.conn.post("/api/query", body)
        else:
            self.conn.request("POST", "/api/query", body=body, headers={"Content-Type": "application/json"})
            resp = self.conn.getresponse()
            status, raw = resp.status, resp.read()
        reply = json.loads(raw)
        if not reply.get("success"):
            shown = sql if len(sql) < 200 else sql[:200] + "..."
            raise BenchError("korvex refused %s\n  -> HTTP %d %s" % (shown, status, reply.get("error", reply)))
        return reply["data"].get("rows")

    def load(self, rows):
        self.query(CREATE_TABLE)
        for text in insert_texts(rows):
            self.query(text)
        self.query(CREATE_INDEX)

    def run(self, sql):
        return len(self.query(sql))

    def connection_kept(self):
        """True while every request so far went over the first socket (the server keeps it alive)."""
        if self.sock is None:
            self.sock = self.conn.sock
        return self.conn.sock is self.sock

    def peak_mib(self):
        """The server's peak resident set so far (VmHWM), in MiB."""
        return peak_mib(self.proc.pid)

    def stop(self):
        if self.conn is not None:
            self.conn.close()
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


# ---------------------------------------------------------------- postgres


class Postgres:
    name = "postgres"

    def __init__(self):
        self.server = PrivatePostgres(prefix="qbench-pg-", user="bench", shared_buffers="256MB")

    def start(self):
        try:
            self.server.start()
        except PostgresError as err:
            raise BenchError(str(err))
        self.conn = self.server.conn
        self.cur = self.server.cur

    def load(self, rows):
        # The same multi-row INSERT statements as the server's, each its own transaction: COPY is
        # PostgreSQL's bulk path, compared with the server's bulk insert in bulk_insert_bench.py.
        self.cur.execute(CREATE_TABLE)
        for text in insert_texts(rows):
            self.cur.execute(text)
        self.cur.execute(CREATE_INDEX)

    def settle(self):
        # Fresh planner statistics, as autovacuum would gather them soon after a bulk load.
        self.cur.execute("VACUUM ANALYZE t")

    def run(self, sql):
        self.cur.execute(sql)
        return len(self.cur.fetchall())

    def stop(self):
        try:
            self.server.stop()
        except PostgresError as err:
            raise BenchError(str(err))


class Sqlite:
    name = "sqlite"

    def __init__(self, work):
        self.path = os.path.join(work, "bench.sqlite")
        self.db = None

    def start(self):
        self.db = sqlite3.connect(self.path, isolation_level=None)
        if self.db.execute("PRAGMA journal_mode=WAL").fetchone()[0] != "wal":
            raise BenchError("sqlite did not switch to WAL")

    def load(self, rows):
        self.db.execute(CREATE_TABLE)
        self.db.execute("BEGIN")
        self.db.executemany("INSERT INTO t (id, grp, val, name) VALUES (?, ?, ?, ?)", rows)
        self.db.execute("COMMIT")
        self.db.execute(CREATE_INDEX)

    def run(self, sql):
        return len(self.db.execute(sql).fetchall())

    def stop(self):
        if self.db is not None:
            self.db.close()


# ---------------------------------------------------------------- measuring


def statements(n, reps):
    """(label, repetitions, list of SQL texts) with the same varying constants for every engine."""
    rng = random.Random(7)
    scans = max(3, reps // 200)
    return [
        ("point by key", reps,
         ["SELECT * FROM t WHERE id = %d" % rng.randint(1, n) for _ in range(reps + reps // 10)]),
        ("grp = G (index, ~%d rows)" % max(1, n // 1000), max(10, reps // 5),
         ["SELECT * FROM t WHERE grp = %d" % rng.randrange(1000) for _ in range(max(10, reps // 5) + 5)]),
        ("grp BETWEEN ORDER BY LIMIT 20", reps,
         ["SELECT * FROM t WHERE grp BETWEEN %d AND %d ORDER BY grp LIMIT 20" % (a, a + 10)
          for a in (rng.randrange(990) for _ in range(reps + reps // 10))]),
        ("scan val < ~0.001", scans,
         ["SELECT id, name FROM t WHERE val < %r" % (0.001 * rng.uniform(0.9, 1.1)) for _ in range(scans + 1)]),
    ]


def measure(engines, texts, reps):
    """Mean milliseconds per engine of the last reps texts, after the ones before them warmed
    caches up, and each engine's row counts. The engines take turns in short blocks, so that a
    change in the machine's load or clock during the run falls on all of them alike."""
    warm, timed = texts[:len(texts) - reps], texts[len(texts) - reps:]
    block = max(1, reps // 20)
    counts = {e.name: [e.run(sql) for sql in warm] for e in engines}
    totals = {e.name: 0.0 for e in engines}
    for start in range(0, reps, block):
        for e in engines:
            for sql in timed[start:start + block]:
                t0 = time.perf_counter()
                c = e.run(sql)
                totals[e.name] += time.perf_counter() - t0
                counts[e.name].append(c)
    return {name: total * 1000.0 / reps for name, total in totals.items()}, counts


def ratio(a, b):
    return "%.2f" % (a / b) if b > 0 else "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("korvex", nargs="?", default="build/korvex")
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--reps", type=int, default=1000, help="timed repetitions of the short statements")
    ap.add_argument("--http-client", choices=("lean", "stdlib"), default="lean",
                    help="the server's client: a plain keep-alive socket, or Python's http.client")
    args = ap.parse_args()
    if args.rows < 1000:
        ap.error("--rows must be at least 1000")
    binary = os.path.abspath(args.korvex)
    if not os.access(binary, os.X_OK):
        sys.exit("no korvex executable at %s" % binary)

    # A plain kill should still stop the servers through the finally below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    began = time.perf_counter()
    work = tempfile.mkdtemp(prefix="qbench-")
    engines = []
    try:
        for e in (Korvex(binary, work, lean=args.http_client == "lean"), Postgres(), Sqlite(work)):
            engines.append(e)  # before start: a half-started engine is stopped too
            e.start()
        rows = make_rows(args.rows)

        loads = {}
        for e in engines:
            t0 = time.perf_counter()
            e.load(rows)
            loads[e.name] = time.perf_counter() - t0
            print("loaded %s: %d rows + index in %.1f s" % (e.name, args.rows, loads[e.name]), flush=True)
        del rows
        engines[1].settle()

        results = []
        for label, reps, texts in statements(args.rows, args.reps):
            means, counts = measure(engines, texts, reps)
            ref = counts["postgres"]
            for name, got in counts.items():
                if got != ref:
                    bad = next(i for i, (a, b) in enumerate(zip(got, ref)) if a != b)
                    raise BenchError("row counts differ for %s: %s returned %d rows, postgres %d" %
                                     (texts[bad], name, got[bad], ref[bad]))
            results.append((label, reps, sum(ref[-reps:]) / reps, means))
            print("timed %s" % label, flush=True)
        peak = engines[0].peak_mib()
        if not engines[0].connection_kept():
            print("warning: korvex closed the keep-alive connection; reconnects are in its times")

        print()
        print("%d rows; mean latency per statement in ms; ratios above 1 mean korvex is slower" % args.rows)
        head = "%-30s %6s %7s %10s %10s %10s %9s %9s"
        print(head % ("statement", "reps", "rows", "korvex", "postgres", "sqlite", "kvx/pg", "kvx/lite"))
        for label, reps, nrows, m in results:
            print("%-30s %6d %7.1f %10.3f %10.3f %10.3f %9s %9s" % (
                label, reps, nrows, m["korvex"], m["postgres"], m["sqlite"],
                ratio(m["korvex"], m["postgres"]), ratio(m["korvex"], m["sqlite"])))
        print("%-30s %6s %7s %9.2fs %9.2fs %9.2fs %9s %9s" % (
            "load + index (s)", "", "", loads["korvex"], loads["postgres"], loads["sqlite"],
            ratio(loads["korvex"], loads["postgres"]), ratio(loads["korvex"], loads["sqlite"])))
        print("korvex peak resident memory: %.0f MiB" % peak)
    except BenchError as err:
        print("FAILED: %s" % err, file=sys.stderr)
        if engines and engines[0].proc is not None and engines[0].proc.poll() is not None:
            print("korvex exited:\n" + engines[0].log_tail(), file=sys.stderr)
        return_code = 1
    else:
        return_code = 0
    finally:
        for e in reversed(engines):
            try:
                e.stop()
            except Exception as err:  # keep stopping the others
                print("stopping %s: %s" % (e.name, err), file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)
    print("total run time %.1f s" % (time.perf_counter() - began))
    return return_code


if __name__ == "__main__":
    sys.exit(main())
