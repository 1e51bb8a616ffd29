"""What the pgbench-driven benchmarks share: the pgbench_accounts-shaped table loaded the same way
into each server, and one pgbench run read back as TPS and mean latency.

The table (aid INTEGER PRIMARY KEY, bid, abalance, filler TEXT) is loaded with psycopg2 in
multi-row INSERTs of 1,000 rows, so that both servers receive the same statements.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from private_postgres import PrivatePostgres, free_port, psycopg2  # noqa: E402,F401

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
