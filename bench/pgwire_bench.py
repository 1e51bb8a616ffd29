#!/usr/bin/env python3
"""Throughput of the server's PostgreSQL port beside PostgreSQL 15, both on loopback in one run.

The same pgbench_accounts-shaped table (aid INTEGER PRIMARY KEY, bid, abalance, filler TEXT) with
100,000 rows is loaded into each the same way (psycopg2, multi-row INSERTs of 1,000 rows). pgbench
then runs a custom point-read script, SELECT abalance FROM pgbench_accounts WHERE aid = :aid, with
1, 8 and 32 clients in each protocol mode (-M simple, extended, prepared), and an UPDATE script with 4
clients. For each run it prints the TPS and mean latency of both and the ratios korvex /
PostgreSQL (above 1 for TPS means korvex is faster; below 1 for latency). Ratios, not the absolute
numbers, are what compare between machines. With --extra-tables N the server also holds N more
tables, to show that statements pay nothing for the size of the catalog.

usage: bench/pgwire_bench.py [path to korvex, default build/korvex] [--seconds S] [--rows N]
                             [--extra-tables N]
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pgbench_support import PrivatePostgres, free_port, load, pgbench, psycopg2  # noqa: E402

SELECT_SCRIPT = "\\set aid random(1, {rows})\nSELECT abalance FROM pgbench_accounts WHERE aid = :aid;\n"
UPDATE_SCRIPT = "\\set aid random(1, {rows})\nUPDATE pgbench_accounts SET abalance = abalance + 1 WHERE aid = :aid;\n"
RUNS = [("select", 1, "simple"), ("select", 1, "extended"), ("select", 1, "prepared"),
        ("select", 8, "simple"), ("select", 8, "extended"), ("select", 8, "prepared"),
        ("select", 32, "simple"), ("select", 32, "extended"), ("select", 32, "prepared"),
        ("update", 4, "simple"), ("update", 4, "extended"), ("update", 4, "prepared")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("korvex", nargs="?", default="build/korvex")
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--extra-tables", type=int, default=0)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="kvx-pgwire-bench-")
    scripts = {}
    for name, text in (("select", SELECT_SCRIPT), ("update", UPDATE_SCRIPT)):
        scripts[name] = os.path.join(work, name + ".sql")
        with open(scripts[name], "w") as f:
            f.write(text.format(rows=args.rows))

    with open(os.path.join(work, "settings.json"), "w") as f:
        f.write("{}")
    kport, hport = free_port(), free_port()
    log = open(os.path.join(work, "korvex.log"), "wb")
    proc = subprocess.Popen([os.path.abspath(args.korvex), "-config", "settings.json", "-data", "data",
                             "-addr", "127.0.0.1:%d" % hport, "-no-rpc", "-no-access-log",
                             "-pg-addr", "127.0.0.1:%d" % kport], cwd=work, stdout=log, stderr=log)
    try:
        for _ in range(100):
            try:
                kconn = psycopg2.connect(host="127.0.0.1", port=kport, user="bench", dbname="bench")
                break
            except psycopg2.OperationalError:
                time.sleep(0.1)
        else:
            sys.exit("korvex did not start")
        load(kconn, args.rows, args.extra_tables)
        kconn.close()

        with PrivatePostgres() as pg:
            pg.cur.execute("CREATE DATABASE bench")
            pconn = psycopg2.connect(host="127.0.0.1", port=pg.port, user=pg.user, dbname="bench")
            load(pconn, args.rows, args.extra_tables)
            pconn.close()

            print("%-8s %2s %-9s %12s %12s %8s %10s %10s %8s" % (
                "script", "-c", "-M", "korvex tps", "pg tps", "ratio", "korvex ms", "pg ms", "ratio"))
            for script, clients, mode in RUNS:
                ktps, klat = pgbench(kport, "bench", "bench", scripts[script], clients, mode, args.seconds)
                ptps, plat = pgbench(pg.port, pg.user, "bench", scripts[script], clients, mode, args.seconds)
                print("%-8s %2d %-9s %12.0f %12.0f %8.2f %10.3f %10.3f %8.2f" % (
                    script, clients, mode, ktps, ptps, ktps / ptps, klat, plat, klat / plat), flush=True)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
