#!/usr/bin/env python3
"""Bulk loading: POST /api/insert/bulk of N rows in one all-or-nothing request, with the log synced
(sync_mode full) and not (off), beside PostgreSQL 15 COPY and SQLite inserting in one transaction.

Each run loads into a freshly created empty table t(id INT PRIMARY KEY, grp INT, val FLOAT, name
TEXT); the best of --reps runs counts. The server is reached over HTTP with the JSON body built
before the clock starts (its encoding is the client's cost), PostgreSQL through libpq over loopback
TCP with the rows as COPY text, SQLite in process in WAL mode. Ratios, not the absolute numbers,
are what compare between machines.

usage: bench/bulk_insert_bench.py [path to korvex, default build/korvex] [--rows N] [--reps R]
"""
import argparse
import io
import json
import os
import shutil
import signal
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from query_bench import CREATE_TABLE, BenchError, Korvex, Postgres, make_rows, ratio  # noqa: E402


def best_of(reps, prepare, load):
    best = None
    for _ in range(reps):
        prepare()
        t0 = time.perf_counter()
        load()
        took = time.perf_counter() - t0
        best = took if best is None else min(best, took)
    return best


def korvex_loader(k, rows, sync_mode):
    body = json.dumps({"table": "t", "atomic": True, "sync_mode": sync_mode,
                       "rows": [{"id": r[0], "grp": r[1], "val": r[2], "name": r[3]} for r in rows]}).encode()

    def prepare():
        k.query("DROP TABLE IF EXISTS t")
        k.query(CREATE_TABLE)

    def load():
        k.conn.request("POST", "/api/insert/bulk", body=body, headers={"Content-Type": "application/json"})
        reply = json.loads(k.conn.getresponse().read())
        if not reply.get("ok") or reply.get("inserted") != len(rows):
            raise BenchError("bulk insert: %s" % str(reply)[:300])

    return prepare, load


def postgres_loader(pg, rows):
    text = "".join("%d\t%d\t%r\t%s\n" % r for r in rows)

    def prepare():
        pg.cur.execute("DROP TABLE IF EXISTS t")
        pg.cur.execute(CREATE_TABLE)

    def load():
        pg.conn.autocommit = False
        pg.cur.copy_expert("COPY t (id, grp, val, name) FROM STDIN", io.StringIO(text))
        pg.conn.commit()
        pg.conn.autocommit = True

    return prepare, load


def sqlite_loader(path, rows):
    db = sqlite3.connect(path, isolation_level=None)
    if db.execute("PRAGMA journal_mode=WAL").fetchone()[0] != "wal":
        raise BenchError("sqlite did not switch to WAL")

    def prepare():
        db.execute("DROP TABLE IF EXISTS t")
        db.execute(CREATE_TABLE)

    def load():
        db.execute("BEGIN")
        db.executemany("INSERT INTO t (id, grp, val, name) VALUES (?, ?, ?, ?)", rows)
        db.execute("COMMIT")

    return db, prepare, load


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("korvex", nargs="?", default="build/korvex")
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args()
    binary = os.path.abspath(args.korvex)
    if not os.access(binary, os.X_OK):
        sys.exit("no korvex executable at %s" % binary)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix="bulkbench-")
    engines, lite = [], None
    try:
        k, pg = Korvex(binary, work), Postgres()
        for e in (k, pg):
            engines.append(e)
            e.start()
        rows = make_rows(args.rows)
        times = {}
        for mode in ("full", "off"):
            times["korvex " + mode] = best_of(args.reps, *korvex_loader(k, rows, mode))
        times["postgres COPY"] = best_of(args.reps, *postgres_loader(pg, rows))
        lite, prepare, load = sqlite_loader(os.path.join(work, "bench.sqlite"), rows)
        times["sqlite 1 tx"] = best_of(args.reps, prepare, load)

        print("%d rows, best of %d; seconds, and ratios above 1 mean korvex is slower" % (args.rows, args.reps))
        for name, t in times.items():
            print("%-16s %8.3f s" % (name, t))
        for mode in ("full", "off"):
            kt = times["korvex " + mode]
            print("korvex %-4s / postgres COPY %s   / sqlite %s" % (
                mode, ratio(kt, times["postgres COPY"]), ratio(kt, times["sqlite 1 tx"])))
        return 0
    except BenchError as err:
        print("FAILED: %s" % err, file=sys.stderr)
        return 1
    finally:
        if lite is not None:
            lite.close()
        for e in reversed(engines):
            try:
                e.stop()
            except Exception as err:  # keep stopping the others
                print("stopping %s: %s" % (e.name, err), file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
