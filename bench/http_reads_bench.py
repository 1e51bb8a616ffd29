#!/usr/bin/env python3
"""Point-read throughput of the server's HTTP query endpoint beside PostgreSQL 15, in one run.

The pgbench_accounts-shaped table of bench/pgbench_support.py (100,000 rows) is loaded into each the
same way. wrk then posts SELECT abalance FROM pgbench_accounts WHERE aid = <random> to
/api/query over keep-alive connections, and pgbench runs the same statement against PostgreSQL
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

# Each wrk thread keeps its own count of failed replies; done() adds them up.
WRK_SCRIPT = """
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args)
  failed = 0
  math.randomseed(os.time() + math.floor(os.clock() * 1000000))
end
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
request = function()
  local sql = "SELECT abalance FROM pgbench_accounts WHERE aid = " .. math.random(1, %(rows)d)
  return wrk.format(nil, nil, nil, '{"sql":"' .. sql .. '"}')
end
response = function(status, headers, body)
  if status ~= 200 or not string.find(body, '"success":true', 1, true) then failed = failed + 1 end
end
done = function(summary, latency, requests)
  local n = 0
  for _, t in ipairs(threads) do n = n + t:get("failed") end
  io.write(string.format("failed replies: %%d\\n", n))
  io.write(string.format("mean latency us: %%f\\n", latency.mean))
end
"""


def wrk(url, script, clients, seconds):
    # One thread per connection, as pgbench runs them (-j clients): a thread serving several
    # connections leaves each longer between requests, and the server pays for the deeper sleep.
    threads = clients
    out = subprocess.run(["wrk", "-t", str(threads), "-c", str(clients), "-d", "%ds" % seconds, "-s", script, url],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    rps = re.search(r"Requests/sec:\s*([0-9.]+)", out.stdout)
    failed = re.search(r"failed replies: (\d+)", out.stdout)
    lat = re.search(r"mean latency us: ([0-9.]+)", out.stdout)
    if out.returncode != 0 or not rps or not failed or failed.group(1) != "0" or "Socket errors" in out.stdout:
        sys.exit("wrk failed against %s:\n%s" % (url, out.stdout[-2000:]))
    return float(rps.group(1)), float(lat.group(1)) / 1000.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("korvex", nargs="?", default="build/korvex")
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--clients", default="1,8,32")
    args = ap.parse_args()
    for tool in ("wrk", "pgbench"):
        if subprocess.run(["sh", "-c", "command -v " + tool], stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit("%s is not installed (Debian packages wrk, postgresql-client)" % tool)

    work = tempfile.mkdtemp(prefix="kvx-http-reads-bench-")
    script = os.path.join(work, "reads.lua")
    with open(script, "w") as f:
        f.write(WRK_SCRIPT % {"rows": args.rows})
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
                    krps, klat = wrk(base + "/api/query", script, clients, args.seconds)
                    ptps, plat = pgbench(pg.port, pg.user, "bench", pgscript, clients, "simple", args.seconds)
                    print("%-8d %14.0f %12.0f %8.2f %10.3f %10.3f %8.2f" % (
                        clients, krps, ptps, krps / ptps, klat, plat, klat / plat), flush=True)
                print("korvex peak resident memory: %.0f MiB" % peak_mib(korvex.proc.pid))
    finally:
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
