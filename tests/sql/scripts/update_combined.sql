# UPDATE and DELETE with subqueries.

statement ok
CREATE TABLE t (id INT PRIMARY KEY, a INT, note TEXT)

statement ok
CREATE TABLE u (id INT PRIMARY KEY, x INT, y INT)

statement ok
INSERT INTO t (id, a, note) VALUES (1, 10, 'one'), (2, 20, 'two'), (3, 30, 'three'), (4, NULL, 'four')

statement ok
INSERT INTO u (id, x, y) VALUES (1, 5, 1), (3, 7, 1), (5, 9, 2), (6, NULL, 2)

# A scalar subquery as a SET value; the WHERE inside it is not the statement's WHERE.
statement ok
UPDATE t SET a = (SELECT max(x) FROM u WHERE y = 1) WHERE id = 2

query rowsort
SELECT id, a FROM t
----
1 | 10
2 | 7
3 | 30
4 | NULL

# A subquery with no row gives NULL.
statement ok
UPDATE t SET a = (SELECT x FROM u WHERE id = 99) WHERE id = 1

query
SELECT a FROM t WHERE id = 1
----
NULL

# IN and NOT IN over a subquery decide the rows.
query colnames rowsort
UPDATE t SET note = 'in u' WHERE id IN (SELECT id FROM u) RETURNING id, note
----
id | note
1 | in u
3 | in u

statement ok
DELETE FROM t WHERE id NOT IN (SELECT id FROM u)

query rowsort
SELECT id FROM t
----
1
3

# NOT IN a list holding NULL holds for no row.
statement ok
INSERT INTO t (id, a, note) VALUES (7, 1, 'seven'), (8, 2, 'eight')

statement ok
DELETE FROM t WHERE a NOT IN (SELECT x FROM u)

query rowsort
SELECT id FROM t
----
1
3
7
8

# A subquery in WHERE and one in SET in the same statement.
statement ok
UPDATE t SET a = (SELECT min(x) FROM u) WHERE id IN (SELECT id FROM u WHERE y = 1)

query rowsort
SELECT id, a FROM t
----
1 | 5
3 | 5
7 | 1
8 | 2

# Correlated EXISTS in DELETE.
statement ok
DELETE FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id AND u.y = 1)

query rowsort
SELECT id FROM t
----
7
8

# A row-dependent UPDATE whose WHERE holds a subquery, with ORDER BY and LIMIT.
statement ok
UPDATE t SET a = a + (SELECT count(*) FROM u) WHERE id > (SELECT min(id) FROM u) ORDER BY id DESC LIMIT 1

query rowsort
SELECT id, a FROM t
----
7 | 1
8 | 6

# A failing subquery fails the statement and changes nothing.
statement error
DELETE FROM t WHERE id IN (SELECT id FROM nosuchtable)

query rowsort
SELECT id FROM t
----
7
8
