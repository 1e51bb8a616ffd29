#!/usr/bin/env python3
"""Runs the same statements on Korvex (over HTTP) and on a private PostgreSQL 15 and compares
the answers.

    pg_compare.py <base-url> <cases-file>

The cases file holds records separated by blank lines; '#' lines are comments. A record begins
with one of these words on a line of its own, then the statement:
    setup          runs on both; both must succeed
    query          both must succeed with the same rows in the same order
    query rowsort  the same rows in any order
    exec           both must succeed and change the same number of rows
    error          both must fail
A record may end with a line "pg" followed by the text PostgreSQL runs instead, for the
documented differences between the two (AVG rounded to two decimals, for example).

Values compare by kind: NULL, booleans, texts exactly; numbers (integers, floats and PostgreSQL's
numerics) as floats equal to 9 significant digits.
"""

import json
import math
import os
import sys
import urllib.parse
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)

from private_postgres import PrivatePostgres, psycopg2  # noqa: E402
from sql_scripts_http import Client  # noqa: E402


class Record:
    def __init__(self, kind, line):
        self.kind = kind
        self.rowsort = False
        self.line = line
        self.sql = []
        self.pg_sql = []


def parse_cases(text):
    records = []
    rec = None
    target = None
    for n, raw in enumerate(text.split("\n"), 1):
        line = raw.rstrip()
        if line.startswith("#"):
            continue
        if line == "":
            rec = None
            continue
        if rec is None:
            words = line.split()
            if words[0] not in ("setup", "query", "exec", "error"):
                raise SystemExit("%d: expected setup, query, exec or error, got %r" % (n, line))
            rec = Record(words[0], n)
            rec.rowsort = words[1:] == ["rowsort"]
            records.append(rec)
            target = rec.sql
            continue
        if line == "pg":
            target = rec.pg_sql
            continue
        target.append(line)
    return records


def norm(v):
    if v is None or isinstance(v, (bool, str)):
        return v
    if isinstance(v, (int, float, Decimal)):
        f = float(v)
        if f == 0 or not math.isfinite(f):
            return f
        return float("%.9g" % f)
    return str(v)


def norm_rows(rows, rowsort):
    out = [tuple(norm(v) for v in row) for row in rows]
    if rowsort:
        out.sort(key=lambda r: json.dumps(r, default=str))
    return out


def run_pg(cur, sql):
    try:
        cur.execute(sql)
    except psycopg2.Error as e:
        return None, str(e).strip()
    rows = cur.fetchall() if cur.description is not None else None
    return (rows, cur.rowcount), None


def main(argv):
    base, cases_path = argv[1], argv[2]
    with open(cases_path, encoding="utf-8") as f:
        records = parse_cases(f.read())
    client = Client(base)
    key = client.open_db("pg_compare")
    failures = 0
    with PrivatePostgres(prefix="kvx-cmp-") as pg:
        for rec in records:
            sql = " ".join(rec.sql)
            pg_sql = " ".join(rec.pg_sql) or sql
            kdata, kerr = client.query(key, sql)
            pres, perr = run_pg(pg.cur, pg_sql)
            problem = None
            if rec.kind == "error":
                if kerr is None:
                    problem = "korvex succeeded where PostgreSQL fails (%s)" % perr
                elif perr is None:
                    problem = "expected both to fail; PostgreSQL succeeded"
            elif kerr is not None or perr is not None:
                problem = "korvex: %s / postgres: %s" % (kerr or "ok", perr or "ok")
            elif rec.kind == "exec":
                affected = kdata.get("affected") if isinstance(kdata, dict) else None
                if affected != pres[1]:
                    problem = "affected: korvex %r, postgres %r" % (affected, pres[1])
            elif rec.kind == "query":
                krows = kdata.get("rows") or []
                got = norm_rows(krows, rec.rowsort)
                want = norm_rows(pres[0] or [], rec.rowsort)
                if got != want:
                    problem = "rows differ\n  korvex:   %r\n  postgres: %r" % (got[:20], want[:20])
            if problem is not None:
                failures += 1
                print("%s:%d: %s\n  %s" % (os.path.basename(cases_path), rec.line, sql, problem))
    print("pg compare: %d records, %d differ" % (len(records), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
