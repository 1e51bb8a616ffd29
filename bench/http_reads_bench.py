#!/usr/bin/env python3
"""Point-read throughput of the server's HTTP query endpoint beside PostgreSQL 15, in one run.

The pgbench_accounts-shaped table of bench/pgbench_support.py (100,000 rows) is loaded into each the
same way. The benchmarks' C++ load client (bench/http_load.cpp) then posts SELECT abalance FROM
pgbench_accounts WHERE aid = <random> to /api/query over keep-alive connections, and pgbench runs the same statement against PostgreSQL
(-M simple: one text statement per round trip, as the HTTP request is), each with 1, 8 and 32
clients. Every reply is checked: a request that does not answer success fails the run. Prints
requests per second, mean latency and the ratios korvex / PostgreSQL (above 1 for throughput
means korvex is faster), and the server's peak resident memory. Ratios, not the absolute numbers,
are what compare between machines.

usage: bench/http_reads_bench.py [path to korvex, default build/korvex] [--seconds S] [--rows N]
                                 [--clients 1,8,32]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pgbench_support import KorvexServer, loaded_postgres, pgbench  # noqa: E402
from proc_status import peak_mib  # noqa: E402

SQL_PREFIX = "SELECT abalance FROM pgbench_accounts WHERE aid = "


def http_load(client, port, clients, seconds, rows):
    # One thread and connection per client, as pgbench runs them (-j clients).
    out = subprocess.run([client, "127.0.0.1", str(port), "/api/query", str(clients), str(seconds), str(rows),
                          SQL_PREFIX], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    rps = re.search(r"Requests/sec:\s*([0-9.]+)", out.stdout)
    failed = re.search(r"failed replies: (\d+)", out.stdout)
    lat = re.search(r"mean latency us: ([0-9.]+)", out.stdout)
    if out.returncode != 0 or not rps or not failed or failed.group(1) != "0":
        sys.exit("http_load failed against port %d:\n%s" % (port, out.stdout[-2000:]))
    return float(rps.group(1)), float(lat.group(1)) / 1000.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("korvex", nargs="?", default="build/korvex")
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--clients", default="1,8,32")
    args = ap.parse_args()
    if subprocess.run(["sh", "-c", "command -v pgbench"], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("pgbench is not installed (Debian package postgresql-client)")
    client = os.path.join(os.path.dirname(os.path.abspath(args.korvex)), "bench", "http_load")
    if not os.access(client, os.X_OK):
        sys.exit("no load client at %s (built with the benchmarks: cmake --build build)" % client)

    work = tempfile.mkdtemp(prefix="kvx-http-reads-bench-")
    pgscript = os.path.join(work, "select.sql")
    with open(pgscript, "w") as f:
        f.write("\\set aid random(1, %d)\nSELECT abalance FROM pgbench_accounts WHERE aid = :aid;\n" % args.rows)
    try:
        with KorvexServer(args.korvex, work) as korvex:
            korvex.load("bench", args.rows, 0)
            base = "http://127.0.0.1:%d" % korvex.httpport
            reply = json.loads(urllib.request.urlopen(
                urllib.request.Request(base + "/api/opendb", data=b"name=bench")).read())
            if not reply.get("success"):
                sys.exit("korvex opendb: %s" % reply)

            with loaded_postgres({"bench": 0}, args.rows) as pg:
                print("%-8s %14s %12s %8s %10s %10s %8s" % (
                    "clients", "korvex req/s", "pg tps", "ratio", "korvex ms", "pg ms", "ratio"))
                for clients in (int(c) for c in args.clients.split(",")):
                    krps, klat = http_load(client, korvex.httpport, clients, args.seconds, args.rows)
                    ptps, plat = pgbench(pg.port, pg.user, "bench", pgscript, clients, "simple", args.seconds)
                    print("%-8d %14.0f %12.0f %8.2f %10.3f %10.3f %8.2f" % (
                        clients, krps, ptps, krps / ptps, klat, plat, klat / plat), flush=True)
                print("korvex peak resident memory: %.0f MiB" % peak_mib(korvex.proc.pid))
    finally:
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
