"""PyMySQL against the MySQL wire server: values of every common type round-trip, statements
that only mention housekeeping words run, insert ids are per connection, and a transaction of a
connection that goes away is rolled back.

Usage: mysql_wire_client.py <port>"""
import datetime
import sys

import pymysql

PORT = int(sys.argv[1])


def connect():
    return pymysql.connect(host="127.0.0.1", port=PORT, user="root", password="", database="shop",
                           autocommit=True)


def check(got, want, what):
    if got != want:
        sys.exit(f"{what}: got {got!r}, want {want!r}")


a = connect()
cur = a.cursor()
cur.execute("CREATE TABLE py_types (id INT AUTO_INCREMENT PRIMARY KEY, i BIGINT, u BIGINT UNSIGNED, "
            "d DOUBLE, t TEXT, day DATE, at DATETIME)")
texts = ["it's", 'say "hi"', "back\\slash", "ends with \\", "line\\nnot a newline", "real\nnewline", "",
         "ünïcödé"]
for n, text in enumerate(texts):
    cur.execute("INSERT INTO py_types (i, u, d, t, day, at) VALUES (%s, %s, %s, %s, %s, %s)",
                (-n - 1, 4294967295 if n == 0 else n, n + 0.25, text, datetime.date(2024, 1, n + 1),
                 datetime.datetime(2024, 2, 3, 4, 5, n)))
    check(cur.lastrowid, n + 1, "lastrowid")
cur.execute("INSERT INTO py_types (i, u, d, t) VALUES (NULL, NULL, NULL, NULL)")
cur.execute("SELECT i, u, d, t, day, at FROM py_types ORDER BY id")
rows = cur.fetchall()
check(len(rows), len(texts) + 1, "row count")
for n, text in enumerate(texts):
    i, u, d, t, day, at = rows[n]
    check(i, -n - 1, "bigint")
    check(u, 4294967295 if n == 0 else n, "unsigned")
    check(d, n + 0.25, "double")
    check(t, text, "text")
    check(str(day), f"2024-01-{n + 1:02d}", "date")
    check(str(at), f"2024-02-03 04:05:{n:02d}", "datetime")
check(rows[-1][:4], (None, None, None, None), "nulls")

# A 20 MiB text crosses the protocol's 16 MiB packet size both ways.
big = "x" * (20 << 20)
cur.execute("INSERT INTO py_types (t) VALUES (%s)", (big,))
cur.execute("SELECT t FROM py_types WHERE id = %s", (cur.lastrowid,))
check(cur.fetchone()[0] == big, True, "20 MiB text")

# Housekeeping words inside data are data.
cur.execute("CREATE TABLE notes (id INT AUTO_INCREMENT PRIMARY KEY, body TEXT)")
cur.execute("INSERT INTO notes (body) VALUES ('ask current_user')")
cur.execute("SELECT body FROM notes")
check(cur.fetchall(), (("ask current_user",),), "insert that mentions current_user")

# Insert ids belong to their connection.
b = connect()
bc = b.cursor()
bc.execute("INSERT INTO notes (body) VALUES ('b')")
check(bc.lastrowid, 2, "b's insert id")
cur.execute("INSERT INTO notes (body) VALUES ('a')")
check(cur.lastrowid, 3, "a's insert id")
bc.execute("SELECT LAST_INSERT_ID()")
check(bc.fetchone()[0], 2, "b's LAST_INSERT_ID")

# A transaction of a connection that disconnects is rolled back.
bc.execute("BEGIN")
bc.execute("INSERT INTO notes (body) VALUES ('never')")
b.close()
cur.execute("SELECT COUNT(*) FROM notes WHERE body = 'never'")
check(cur.fetchone()[0], 0, "rolled back on disconnect")
cur.execute("SELECT @@version_comment LIMIT 1")
check(cur.fetchone()[0], "Korvex MySQL-compatible endpoint", "version comment")
a.close()
print("ok")
