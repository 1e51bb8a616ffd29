#!/usr/bin/env python3
"""Runs the SQL behaviour scripts (tests/sql/scripts/*.sql) against a running server over HTTP.

    sql_scripts_http.py <base-url> <scripts-folder>

Every script gets a database of its own, opened through POST /api/opendb under the script's stem;
each record goes to POST /api/query?db=<stem>.kvx as {"sql": ...}. Records are read and compared
exactly as the in-process runner (tests/sql/sql_script_test.cpp) does, so a script that passes there
and fails here shows a difference between the two front ends, not between two readings of the
script. Every mismatch is reported and the script goes on after it; the exit status is non-zero
when any record or script failed.
"""

import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request
from decimal import Decimal

# A statement may take a while on a loaded machine, but a server that never answers must not hang
# the test run.
REQUEST_TIMEOUT_SECONDS = 120

# The white space C++ stream extraction skips between words.
STREAM_SPACE = " \t\n\v\f\r"


class ScriptError(Exception):
    """A script that cannot be read into records."""


class Record:
    def __init__(self, kind, line):
        self.kind = kind  # "ok", "error" or "query"
        self.line = line
        self.error_text = ""
        self.rowsort = False
        self.colnames = False
        self.sql = ""
        self.expected = []


def trim_right(s):
    return s.rstrip(" \t\r")


def stream_words(text):
    """The words of a line as `istream >> word` reads them, each with the position after it."""
    words = []
    i = 0
    while True:
        while i < len(text) and text[i] in STREAM_SPACE:
            i += 1
        if i == len(text):
            return words
        start = i
        while i < len(text) and text[i] not in STREAM_SPACE:
            i += 1
        words.append((text[start:i], i))


def parse_script(text):
    # Lines end at '\n' only; a stray '\r' is trimmed with the other trailing white space.
    lines = [trim_right(line) for line in text.split("\n")]
    if lines and lines[-1] == "":
        lines.pop()  # the final newline ends the last line, it does not start another
    records = []
    i = 0
    while i < len(lines):
        head = lines[i]
        if head == "" or head.startswith("#"):
            i += 1
            continue
        line_no = i + 1
        words = stream_words(head)
        word = words[0][0] if words else ""
        if word == "statement":
            mode = words[1][0] if len(words) > 1 else ""
            if mode == "ok":
                rec = Record("ok", line_no)
            elif mode == "error":
                rec = Record("error", line_no)
                rec.error_text = head[words[1][1]:].lstrip(" ")
            else:
                raise ScriptError('line %d: expected "statement ok" or "statement error"' % line_no)
        elif word == "query":
            rec = Record("query", line_no)
            for option, _ in words[1:]:
                if option == "rowsort":
                    rec.rowsort = True
                elif option == "colnames":
                    rec.colnames = True
                else:
                    raise ScriptError("line %d: unknown query option %s" % (line_no, option))
        else:
            raise ScriptError('line %d: expected a record, got "%s"' % (line_no, head))
        i += 1
        separated = False
        sql_lines = []
        while i < len(lines) and lines[i] != "":
            if rec.kind == "query" and lines[i] == "----":
                separated = True
                i += 1
                break
            sql_lines.append(lines[i])
            i += 1
        rec.sql = "\n".join(sql_lines)
        if separated:
            while i < len(lines) and lines[i] != "":
                rec.expected.append(lines[i])
                i += 1
        elif rec.kind == "query":
            raise ScriptError('line %d: query without "----"' % line_no)
        if rec.sql == "":
            raise ScriptError("line %d: record without SQL" % line_no)
        records.append(rec)
    return records


def json_int(text):
    # Integers never arrive as "-0": that is the JSON form of the float minus zero, which prints
    # with its sign.
    return -0.0 if text == "-0" else int(text)


def float_text(f):
    """Shortest digits written out in full, never an exponent, no fraction when integral."""
    return format(Decimal(repr(f)).normalize(), "f")


def value_text(v):
    if v is None:
        return "NULL"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return float_text(v)
    if isinstance(v, str):
        return v
    raise ScriptError("a value that is not a scalar: %s" % json.dumps(v))


def result_lines(data, rec):
    """What the script compares of a query result: its lines, column names first when asked."""
    if not isinstance(data, dict) or data.get("type") != "select":
        raise ScriptError("not a query result")
    columns = data.get("columns")
    if not isinstance(columns, list) or "rows" not in data:
        raise ScriptError("not a query result")
    # A query that yields no row may answer a null list instead of an empty one.
    rows = data["rows"] if data["rows"] is not None else []
    count = data.get("count")
    if isinstance(count, int) and not isinstance(count, bool) and count != len(rows):
        raise ScriptError("count %d but %d rows" % (count, len(rows)))
    lines = [trim_right(" | ".join(value_text(v) for v in row)) for row in rows]
    if rec.rowsort:
        lines.sort()
    if rec.colnames:
        lines.insert(0, " | ".join(columns))
    return lines


def show(lines):
    if not lines:
        return "  (no rows)\n"
    return "".join("  %s\n" % line for line in lines)


class Client:
    def __init__(self, base):
        self.base = base.rstrip("/")
        # Loopback only: a proxy from the environment must not stand between us and the server.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def post(self, path, body, content_type):
        """POSTs a body; returns the decoded JSON reply, or raises ScriptError saying what came."""
        req = urllib.request.Request(self.base + path, data=body, method="POST",
                                     headers={"Content-Type": content_type})
        try:
            with self.opener.open(req, timeout=REQUEST_TIMEOUT_SECONDS) as resp:
                status, raw = resp.status, resp.read()
        except urllib.error.HTTPError as e:  # error statuses still carry the JSON envelope
            status, raw = e.code, e.read()
        except (urllib.error.URLError, OSError) as e:
            raise ScriptError("POST %s: %s" % (path, e))
        try:
            reply = json.loads(raw.decode("utf-8"), parse_int=json_int)
        except ValueError:
            raise ScriptError("POST %s: status %d, unreadable reply %r" % (path, status, raw[:300]))
        if not isinstance(reply, dict) or not isinstance(reply.get("success"), bool):
            raise ScriptError("POST %s: status %d, reply without success: %r" % (path, status, raw[:300]))
        return reply

    def open_db(self, name):
        """Opens a new database; returns the pool key that names it in requests."""
        body = urllib.parse.urlencode({"name": name}).encode()
        reply = self.post("/api/opendb", body, "application/x-www-form-urlencoded")
        if not reply["success"]:
            raise ScriptError("opendb %s: %s" % (name, reply.get("error")))
        data = reply.get("data") or {}
        # Scripts start from an empty database; tables left from elsewhere would change results.
        if data.get("table_count") != 0:
            raise ScriptError("opendb %s: not a fresh database: %s" % (name, json.dumps(data)))
        return data.get("filename") or name + ".kvx"

    def query(self, key, sql):
        """Runs one statement; returns (data, None) on success or (None, error message)."""
        body = json.dumps({"sql": sql}).encode()
        path = "/api/query?" + urllib.parse.urlencode({"db": key})
        reply = self.post(path, body, "application/json")
        if reply["success"]:
            return reply.get("data"), None
        error = reply.get("error")
        return None, error if isinstance(error, str) else json.dumps(error)


def check_record(client, key, rec):
    """Returns None when the record holds, else (expected, got) texts for the report."""
    data, error = client.query(key, rec.sql)
    if rec.kind == "ok":
        if error is not None:
            return "  success\n", "  error: %s\n" % error
        return None
    if rec.kind == "error":
        if error is None:
            return '  an error containing "%s"\n' % rec.error_text, "  success\n"
        if rec.error_text not in error:
            return '  an error containing "%s"\n' % rec.error_text, "  error: %s\n" % error
        return None
    want = list(rec.expected)
    if rec.rowsort:
        skip = 1 if rec.colnames else 0
        want = want[:skip] + sorted(want[skip:])
    if error is not None:
        return show(want), "  error: %s\n" % error
    try:
        got = result_lines(data, rec)
    except ScriptError as e:
        return show(want), "  %s: %s\n" % (e, json.dumps(data, ensure_ascii=False)[:300])
    if got != want:
        return show(want), show(got)
    return None


def run_script(client, folder, name):
    """Runs one script; returns the number of failed records (a script that cannot run counts 1)."""
    try:
        with open(os.path.join(folder, name + ".sql"), encoding="utf-8", newline="") as f:
            records = parse_script(f.read())
        key = client.open_db(name)
    except (OSError, UnicodeDecodeError, ScriptError) as e:
        print("FAIL %s: %s" % (name, e))
        return 1
    failed = 0
    for rec in records:
        try:
            mismatch = check_record(client, key, rec)
        except ScriptError as e:
            mismatch = ("  a reply\n", "  %s\n" % e)
        if mismatch is None:
            continue
        failed += 1
        want, got = mismatch
        print("FAIL %s:%d: %s\nwant:\n%sgot:\n%s" % (name, rec.line, rec.sql, want, got), end="")
    print("%s %s (%d records)" % ("ok  " if failed == 0 else "FAIL", name, len(records)))
    return failed


def main(argv):
    if len(argv) != 3:
        print("usage: %s <base-url> <scripts-folder>" % argv[0], file=sys.stderr)
        return 2
    # Rows and statements may hold any text; a report must not die on the terminal's encoding.
    sys.stdout.reconfigure(errors="backslashreplace")
    client = Client(argv[1])
    folder = argv[2]
    names = sorted(n[:-len(".sql")] for n in os.listdir(folder) if n.endswith(".sql"))
    if not names:
        print("no scripts in %s" % folder, file=sys.stderr)
        return 1
    passed = failed = 0
    for name in names:
        if run_script(client, folder, name) == 0:
            passed += 1
        else:
            failed += 1
    print("scripts: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
