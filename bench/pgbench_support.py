"""What the pgbench-driven benchmarks share: korvex and a private PostgreSQL 15 started on loopback,
the pgbench_accounts-shaped table loaded the same way into each, and one pgbench run read back as
TPS and mean latency.

The table (aid INTEGER PRIMARY KEY, bid, abalance, filler TEXT) is loaded with psycopg2 in
multi-row INSERTs of 1,000 rows, so that both servers receive the same statements.
"""
import contextlib
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from private_postgres import PrivatePostgres, free_port, psycopg2  # noqa: E402

CREATE = "CREATE TABLE pgbench_accounts (aid INTEGER PRIMARY KEY, bid INTEGER, abalance INTEGER, filler TEXT)"
BATCH = 1000


def load(conn, rows, extra_tables):
    cur = conn.cursor()
    cur.execute(CREATE)
    filler = " " * 84
    for start in range(1, rows + 1, BATCH):
        values = ", ".join("(%d, %d, 0, '%s')" % (aid, (aid - 1) // 100000 + 1, filler)
                           for aid in range(start, min(start + BATCH, rows + 1)))
        cur.execute("INSERT INTO pgbench_accounts (aid, bid, abalance, filler) VALUES " + values)
    for i in range(extra_tables):
        cur.execute("CREATE TABLE extra_%d (id INTEGER PRIMARY KEY, name TEXT)" % i)
    conn.commit()


def pgbench(port, user, db, script, clients, mode, seconds):
    out = subprocess.run(["pgbench", "-n", "-h", "127.0.0.1", "-p", str(port), "-U", user, "-f", script,
                          "-M", mode, "-c", str(clients), "-j", str(clients), "-T", str(seconds), db],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    tps = re.search(r"tps = ([0-9.]+)", out.stdout)
    lat = re.search(r"latency average = ([0-9.]+) ms", out.stdout)
    failed = re.search(r"number of failed transactions: (\d+)", out.stdout)
    if out.returncode != 0 or not tps or not lat or (failed and failed.group(1) != "0"):
        sys.exit("pgbench failed on port %d:\n%s" % (port, out.stdout[-2000:]))
    return float(tps.group(1)), float(lat.group(1))


class KorvexServer:
    """korvex run from `work` (its settings, data and log there) with its HTTP and PostgreSQL ports on
    loopback; entering waits until a PostgreSQL client can connect, leaving stops it."""

    def __init__(self, korvex, work):
        self.korvex = os.path.abspath(korvex)
        self.work = work
        self.pgport, self.httpport = free_port(), free_port()
        self.proc = None

    def __enter__(self):
        with open(os.path.join(self.work, "settings.json"), "w") as f:
            f.write("{}")
        log = open(os.path.join(self.work, "korvex.log"), "wb")
        self.proc = subprocess.Popen([self.korvex, "-config", "settings.json", "-data", "data",
                                      "-addr", "127.0.0.1:%d" % self.httpport, "-no-rpc", "-no-access-log",
                                      "-pg-addr", "127.0.0.1:%d" % self.pgport],
                                     cwd=self.work, stdout=log, stderr=log)
        log.close()
        for _ in range(100):
            try:
                self.connect().close()
                return self
            except psycopg2.OperationalError:
                time.sleep(0.1)
        self.stop()
        sys.exit("korvex did not start")

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=60)

    def connect(self, db="bench"):
        # Without a password the server creates the database a loopback client names.
        return psycopg2.connect(host="127.0.0.1", port=self.pgport, user="bench", dbname=db)

    def load(self, db, rows, extra_tables):
        conn = self.connect(db)
        load(conn, rows, extra_tables)
        conn.close()


@contextlib.contextmanager
def loaded_postgres(databases, rows):
    """A private PostgreSQL 15 with one database per name of `databases` (a dict of name to the
    number of extra tables), each holding the loaded table."""
    with PrivatePostgres() as pg:
        for db, extra_tables in databases.items():
            pg.cur.execute("CREATE DATABASE " + db)
            conn = psycopg2.connect(host="127.0.0.1", port=pg.port, user=pg.user, dbname=db)
            load(conn, rows, extra_tables)
            conn.close()
        yield pg
