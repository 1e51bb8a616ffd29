#!/usr/bin/env python3
"""Throughput of the server's PostgreSQL port beside PostgreSQL 15, both on loopback in one run.

The same pgbench_accounts-shaped table (aid INTEGER PRIMARY KEY, bid, abalance, filler TEXT) with
100,000 rows is loaded into each the same way (bench/pgbench_support.py). pgbench then runs a
custom point-read script, SELECT abalance FROM pgbench_accounts WHERE aid = :aid, with 1, 8 and 32
clients in each protocol mode (-M simple, extended, prepared), and an UPDATE script with 4 clients.
For each run it prints the TPS and mean latency of both and the ratios korvex / PostgreSQL (above 1
for TPS means korvex is faster; below 1 for latency). Ratios, not the absolute numbers, are what
compare between machines.

The point reads with one client run once more against a second database whose table has 200 (or
--extra-tables N) other tables beside it: its ratios beside those of the plain database show
whether a statement pays for the size of the catalog.

usage: bench/pgwire_bench.py [path to korvex, default build/korvex] [--seconds S] [--rows N]
                             [--extra-tables N]
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pgbench_support import KorvexServer, loaded_postgres, pgbench  # noqa: E402
from proc_status import peak_mib  # noqa: E402

SELECT_SCRIPT = "\\set aid random(1, {rows})\nSELECT abalance FROM pgbench_accounts WHERE aid = :aid;\n"
UPDATE_SCRIPT = "\\set aid random(1, {rows})\nUPDATE pgbench_accounts SET abalance = abalance + 1 WHERE aid = :aid;\n"
# (script, clients, mode, database); "wide" is the database with the extra tables.
RUNS = [("select", 1, "simple", "bench"), ("select", 1, "extended", "bench"), ("select", 1, "prepared", "bench"),
        ("select", 8, "simple", "bench"), ("select", 8, "extended", "bench"), ("select", 8, "prepared", "bench"),
        ("select", 32, "simple", "bench"), ("select", 32, "extended", "bench"), ("select", 32, "prepared", "bench"),
        ("update", 4, "simple", "bench"), ("update", 4, "extended", "bench"), ("update", 4, "prepared", "bench"),
        ("select", 1, "simple", "wide"), ("select", 1, "extended", "wide"), ("select", 1, "prepared", "wide")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("korvex", nargs="?", default="build/korvex")
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--extra-tables", type=int, default=200)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="kvx-pgwire-bench-")
    scripts = {}
    for name, text in (("select", SELECT_SCRIPT), ("update", UPDATE_SCRIPT)):
        scripts[name] = os.path.join(work, name + ".sql")
        with open(scripts[name], "w") as f:
            f.write(text.format(rows=args.rows))
    extra = {"bench": 0, "wide": args.extra_tables}
    try:
        with KorvexServer(args.korvex, work) as korvex:
            for db in extra:
                korvex.load(db, args.rows, extra[db])
            with loaded_postgres(extra, args.rows) as pg:
                print("%-8s %2s %-9s %-5s %12s %12s %8s %10s %10s %8s" % (
                    "script", "-c", "-M", "db", "korvex tps", "pg tps", "ratio", "korvex ms", "pg ms", "ratio"))
                for script, clients, mode, db in RUNS:
                    ktps, klat = pgbench(korvex.pgport, "bench", db, scripts[script], clients, mode, args.seconds)
                    ptps, plat = pgbench(pg.port, pg.user, db, scripts[script], clients, mode, args.seconds)
                    print("%-8s %2d %-9s %-5s %12.0f %12.0f %8.2f %10.3f %10.3f %8.2f" % (
                        script, clients, mode, db, ktps, ptps, ktps / ptps, klat, plat, klat / plat), flush=True)
                print("korvex peak resident memory: %.0f MiB" % peak_mib(korvex.proc.pid))
    finally:
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
