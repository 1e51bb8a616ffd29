#!/usr/bin/python3
"""Data in and out through the server beside PostgreSQL 15, MariaDB and openpyxl, in one run.

Cases (time of ours, time of the peer, ratio ours/theirs: below 1 means the server is faster):
  - a pg_dump file (COPY blocks) of N rows through /api/import/sql?server_file=, beside psql -f
    loading the same file into a fresh PostgreSQL database;
  - the export of those N rows (/api/export/sql, both flavours), beside pg_dump --inserts
    --rows-per-insert=1000 and mariadb-dump of the same table;
  - an XLSX file of X rows by 10 columns uploaded and imported (/api/import/upload, /api/import/run),
    beside openpyxl reading it in read-only mode;
  - a CSV file of X rows uploaded and imported, beside psql \\copy of the same file.

For each case of the server the peak resident memory of the server process is measured (the
kernel's high-water mark, reset before the case) and printed as the growth over the memory held
before the case, beside the size of the file moved. A streaming path keeps that growth at a
small multiple of one batch whatever the file's size; run with two --rows values to see it.

usage: bench/transfer_bench.py [path to korvex, default build/korvex] [--rows N] [--file-rows X]
"""
import argparse
import csv
import http.client
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from query_bench import BenchError, Korvex  # noqa: E402
from proc_status import status_bytes  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from private_postgres import PG_BIN, PostgresError, PrivatePostgres, free_port  # noqa: E402

TABLE = "CREATE TABLE t (id INT PRIMARY KEY, grp INT, val FLOAT, name TEXT)"
FILE_COLUMNS = ["id", "name", "city", "qty", "price", "ratio", "active", "code", "note", "score"]
FILE_TABLE = ("CREATE TABLE {} (id INT PRIMARY KEY, name TEXT, city TEXT, qty INT, price FLOAT, ratio FLOAT, "
              "active BOOL, code TEXT, note TEXT, score INT)")


def ratio(ours, theirs):
    return "%.2f" % (ours / theirs) if theirs > 0 else "-"


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def mib(n):
    return n / (1 << 20)


# ---------------------------------------------------------------- the server's memory


class ServerMemory:
    """The server process's resident memory: the current size and the peak since the last reset."""

    def __init__(self, pid):
        self.pid = pid

    def measure(self, fn):
        """Runs fn; returns (seconds, its result, memory before, growth of the peak over it)."""
        before = status_bytes(self.pid, "VmRSS")
        with open("/proc/%d/clear_refs" % self.pid, "w") as f:
            f.write("5")  # the peak resident size starts again from the current one
        took, out = timed(fn)
        return took, out, before, status_bytes(self.pid, "VmHWM") - before


# ---------------------------------------------------------------- peers


class PrivateMariaDB:
    def __init__(self, work):
        self.dir = os.path.join(work, "maria")
        self.port = free_port()
        self.proc = None

    def start(self):
        os.makedirs(self.dir)
        run(["mariadb-install-db", "--no-defaults", "--datadir=" + self.dir + "/data",
             "--auth-root-authentication-method=normal"])
        self.log = open(os.path.join(self.dir, "maria.out"), "wb")
        user = subprocess.run(["id", "-un"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        self.proc = subprocess.Popen(
            ["mariadbd", "--no-defaults", "--datadir=" + self.dir + "/data", "--socket=" + self.dir + "/sock",
             "--port=%d" % self.port, "--bind-address=127.0.0.1", "--skip-grant-tables", "--user=" + user,
             "--pid-file=" + self.dir + "/pid", "--innodb-buffer-pool-size=512M", "--local-infile=1"],
            stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(600):
            if self.proc.poll() is not None:
                raise BenchError("mariadbd exited during start-up")
            if subprocess.run(self.client_args() + ["-e", "SELECT 1"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.1)
        raise BenchError("mariadbd did not start")

    def client_args(self, tool="mariadb"):
        return [tool, "--skip-ssl", "-h", "127.0.0.1", "-P", str(self.port), "-u", "root"]

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


def run(args, **kw):
    res = subprocess.run(args, stdout=kw.pop("stdout", subprocess.PIPE), stderr=subprocess.PIPE, **kw)
    if res.returncode != 0:
        raise BenchError("%s failed:\n%s" % (" ".join(args), res.stderr.decode(errors="replace")[-2000:]))
    return res


# ---------------------------------------------------------------- the server's endpoints


def request(k, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", k.port, timeout=3600)
    conn.request(method, path, body=body, headers=headers or {})
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    if resp.status != 200:
        raise BenchError("%s %s -> HTTP %d %s" % (method, path, resp.status, data[:300]))
    return data


def download(k, path):
    """Reads the answer to /dev/null as it comes; returns the byte count."""
    conn = http.client.HTTPConnection("127.0.0.1", k.port, timeout=3600)
    conn.request("GET", path)
    resp = conn.getresponse()
    if resp.status != 200:
        raise BenchError("GET %s -> HTTP %d %s" % (path, resp.status, resp.read()[:300]))
    total = 0
    while True:
        chunk = resp.read1(1 << 16)
        if not chunk:
            break
        total += len(chunk)
    conn.close()
    return total


def count_rows(k, db, table):
    request(k, "POST", "/api/opendb", b"name=" + db.encode(), {"Content-Type": "application/x-www-form-urlencoded"})
    reply = json.loads(request(k, "POST", "/api/query", json.dumps({"sql": "SELECT COUNT(*) AS n FROM " + table}),
                               {"Content-Type": "application/json"}))
    return int(reply["data"]["rows"][0][0])


def upload_and_import(k, path, table):
    name = os.path.basename(path)
    boundary = "transferbench%d" % random.getrandbits(48)
    with open(path, "rb") as f:
        data = f.read()
    body = (("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n" % (boundary, name)).encode() + data +
            ("\r\n--%s--\r\n" % boundary).encode())
    up = json.loads(request(k, "POST", "/api/import/upload", body,
                            {"Content-Type": "multipart/form-data; boundary=" + boundary}))
    if not up.get("ok", True) or "upload_id" not in up:
        raise BenchError("upload: %s" % str(up)[:300])
    ran = json.loads(request(k, "POST", "/api/import/run",
                             json.dumps({"upload_id": up["upload_id"], "profile": {
                                 "target_table": table,
                                 "column_mappings": [{"source_col": c, "target_col": c} for c in FILE_COLUMNS]}}),
                             {"Content-Type": "application/json"}))
    if not ran.get("ok"):
        raise BenchError("import run: %s" % str(ran)[:300])
    return ran["progress"]


# ---------------------------------------------------------------- data


def make_rows(n):
    rng = random.Random(20240601)
    return [(i, i % 1000, rng.random(), "name-%d" % i) for i in range(1, n + 1)]


def make_file_rows(n):
    rng = random.Random(7)
    cities = ["Oslo", "Lyon", "Graz", "Porto", "Tartu", "Cork"]
    return [[i, "person %d" % i, cities[i % len(cities)], rng.randint(0, 500), round(rng.uniform(1, 999), 2),
             rng.random(), i % 3 == 0, "C-%06d" % rng.randint(0, 999999), "note for row %d" % i,
             rng.randint(-1000, 1000)] for i in range(1, n + 1)]


def write_xlsx(path, rows):
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    ws.append(FILE_COLUMNS)
    for r in rows:
        ws.append(r)
    wb.save(path)


def read_xlsx_openpyxl(path):
    import openpyxl
    wb = openpyxl.load_workbook(path, read_only=True)
    n = 0
    for _ in wb.worksheets[0].iter_rows(values_only=True):
        n += 1
    wb.close()
    return n - 1


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(FILE_COLUMNS)
        for r in rows:
            w.writerow([("true" if v else "false") if isinstance(v, bool) else v for v in r])


# ---------------------------------------------------------------- the run


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("korvex", nargs="?", default="build/korvex")
    ap.add_argument("--rows", type=int, default=1_000_000, help="rows of the SQL import and export")
    ap.add_argument("--file-rows", type=int, default=100_000, help="rows of the XLSX and CSV files")
    args = ap.parse_args()
    binary = os.path.abspath(args.korvex)
    if not os.path.exists(binary):
        sys.exit("no korvex binary at %s (build first)" % binary)
    for tool in ("mariadbd", "mariadb-install-db", "mariadb-dump", "psql", "pg_dump"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed (Debian packages postgresql-15, mariadb-server)" % tool)

    work = tempfile.mkdtemp(prefix="transfer-bench-")
    os.chmod(work, 0o755)
    k = Korvex(binary, work)
    pg = PrivatePostgres(prefix="transfer-bench-pg-", user="bench", shared_buffers="256MB")
    maria = PrivateMariaDB(work)
    results = []

    def report(case, ours, theirs, peer, growth=None, size=None):
        results.append((case, ours, theirs, peer, growth, size))
        print("%-44s %9.2fs %9.2fs %-14s %6s %s" % (
            case, ours, theirs, peer, ratio(ours, theirs),
            "" if growth is None else "peak +%.0f MiB (file %.0f MiB)" % (mib(growth), mib(size))), flush=True)

    try:
        k.start()
        pg.start()
        maria.start()
        mem = ServerMemory(k.proc.pid)
        pg_conn = ["-h", "127.0.0.1", "-p", str(pg.port), "-U", "bench"]
        print("%-44s %10s %10s %-14s %6s %s" % ("case", "korvex", "peer", "peer", "ratio", "server memory"))

        # A pg_dump file of the table, COPY blocks as pg_dump writes them by default.
        rows = make_rows(args.rows)
        tsv = os.path.join(work, "rows.tsv")
        with open(tsv, "w") as f:
            f.writelines("%d\t%d\t%r\t%s\n" % r for r in rows)
        del rows
        pg.cur.execute(TABLE)
        with open(tsv) as f:
            pg.cur.copy_expert("COPY t (id, grp, val, name) FROM STDIN", f)
        imports = os.path.join(work, "kdata", "imports")
        os.makedirs(imports, exist_ok=True)
        dump = os.path.join(imports, "pgdump.sql")
        run([os.path.join(PG_BIN, "pg_dump")] + pg_conn + ["-d", "postgres", "--no-owner", "--no-privileges",
                                                           "-t", "t", "-f", dump])
        dump_size = os.path.getsize(dump)

        took, out, _, growth = mem.measure(lambda: json.loads(request(
            k, "POST", "/api/import/sql?db=imported&server_file=pgdump.sql")))
        if count_rows(k, "imported", "t") != args.rows:
            raise BenchError("the SQL import loaded %d rows of %d: %s" % (
                count_rows(k, "imported", "t"), args.rows, str(out)[:500]))
        pg.cur.execute("CREATE DATABASE loaded")
        theirs, _ = timed(lambda: run(["psql"] + pg_conn + ["-d", "loaded", "-q", "-v", "ON_ERROR_STOP=1",
                                                             "-f", dump]))
        report("pg_dump COPY file %d rows -> import" % args.rows, took, theirs, "psql -f", growth, dump_size)

        # Export of the same rows.
        run(maria.client_args() + ["-e", "CREATE DATABASE bench"])
        run(maria.client_args() + ["--local-infile=1", "bench", "-e",
                                   TABLE.replace("FLOAT", "DOUBLE") + "; LOAD DATA LOCAL INFILE '%s' INTO TABLE t" % tsv])
        pg_insert_dump = os.path.join(work, "pg_inserts.sql")
        pg_took, _ = timed(lambda: run([os.path.join(PG_BIN, "pg_dump")] + pg_conn + [
            "-d", "postgres", "-t", "t", "--inserts", "--rows-per-insert=1000", "-f", pg_insert_dump]))
        maria_dump = os.path.join(work, "maria.sql")
        with open(maria_dump, "wb") as f:
            maria_took, _ = timed(lambda: run(maria.client_args("mariadb-dump") + ["bench", "t"], stdout=f))
        for flavor, peer, peer_took in (("pg", "pg_dump", pg_took), ("mysql", "mariadb-dump", maria_took)):
            took, size, _, growth = mem.measure(lambda: download(k, "/api/export/sql?db=imported&flavor=" + flavor))
            report("export %d rows, %s flavour" % (args.rows, flavor), took, peer_took, peer, growth, size)

        # An XLSX file and a CSV file through upload and run.
        file_rows = make_file_rows(args.file_rows)
        xlsx = os.path.join(work, "people.xlsx")
        write_xlsx(xlsx, file_rows)
        request(k, "POST", "/api/opendb", b"name=files", {"Content-Type": "application/x-www-form-urlencoded"})
        for table in ("from_xlsx", "from_csv"):
            request(k, "POST", "/api/query", json.dumps({"sql": FILE_TABLE.format(table)}),
                    {"Content-Type": "application/json"})
        took, progress, _, growth = mem.measure(lambda: upload_and_import(k, xlsx, "from_xlsx"))
        if progress.get("inserted") != args.file_rows:
            raise BenchError("xlsx import: %s" % str(progress)[:500])
        theirs, n = timed(lambda: read_xlsx_openpyxl(xlsx))
        if n != args.file_rows:
            raise BenchError("openpyxl read %d rows" % n)
        report("xlsx %d x 10 upload+import" % args.file_rows, took, theirs, "openpyxl read", growth,
               os.path.getsize(xlsx))

        csv_path = os.path.join(work, "people.csv")
        write_csv(csv_path, file_rows)
        took, progress, _, growth = mem.measure(lambda: upload_and_import(k, csv_path, "from_csv"))
        if progress.get("inserted") != args.file_rows:
            raise BenchError("csv import: %s" % str(progress)[:500])
        pg.cur.execute(FILE_TABLE.format("from_csv").replace("FLOAT", "double precision"))
        theirs, _ = timed(lambda: run(["psql"] + pg_conn + ["-d", "postgres", "-q", "-v", "ON_ERROR_STOP=1", "-c",
                                                             "\\copy from_csv FROM '%s' CSV HEADER" % csv_path]))
        report("csv %d x 10 upload+import" % args.file_rows, took, theirs, "psql \\copy", growth,
               os.path.getsize(csv_path))
    except (BenchError, PostgresError) as err:
        print("bench failed: %s" % err, file=sys.stderr)
        if k.proc is not None:
            print(k.log_tail(), file=sys.stderr)
        return 1
    finally:
        k.stop()
        maria.stop()
        try:
            pg.stop()
        except PostgresError as err:
            print(err, file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
