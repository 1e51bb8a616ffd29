# SELECT COUNT(*) FROM t alone is answered from the number of rows.

statement ok
CREATE TABLE t (id INT PRIMARY KEY, v TEXT)

query colnames
SELECT COUNT(*) FROM t
----
COUNT(*)
0

statement ok
INSERT INTO t (id, v) VALUES (1, 'a'), (2, NULL), (3, 'c')

query colnames
SELECT COUNT(*) FROM t
----
COUNT(*)
3

query colnames
SELECT count( * ) AS n FROM t
----
n
3

query colnames
SELECT COUNT(*) AS "Rows" FROM t ORDER BY 1 LIMIT 5
----
Rows
3

# One row, which an OFFSET skips.
query
SELECT COUNT(*) FROM t OFFSET 1
----

query
SELECT COUNT(*) FROM t LIMIT 1 OFFSET 1
----

query
SELECT COUNT(*) FROM t LIMIT 1 OFFSET 0
----
3

statement error table does not exist
SELECT COUNT(*) FROM nosuch
