# Derived tables: a SELECT in the FROM clause, run first and read by the outer query from memory.
# Joins with derived tables and aggregation over them are in the cross-stage scripts.

statement ok
CREATE TABLE t (id INT PRIMARY KEY, a TEXT, n INT)

statement ok
INSERT INTO t (id, a, n) VALUES (1, 'x', 10), (2, 'y', NULL), (3, 'z', 30), (4, 'y', 40)

query rowsort
SELECT s.id FROM (SELECT id FROM t WHERE n > 15) AS s
----
3
4

# Without an alias the derived table is called d; a column item is named by its bare name.
query colnames
SELECT d.a FROM (SELECT a, id FROM t) ORDER BY id DESC LIMIT 2
----
a
y
z

query colnames
SELECT s.a AS x FROM (SELECT t.a FROM t) s WHERE s.a > 'x' ORDER BY x
----
x
y
y
z

query colnames
SELECT * FROM (SELECT id, n * 2 AS twice FROM t) AS s WHERE twice >= 60 ORDER BY id
----
id | twice
3 | 60
4 | 80

query rowsort
SELECT DISTINCT a FROM (SELECT a FROM t) s
----
x
y
z

query
SELECT id FROM (SELECT id, n FROM t WHERE n IS NOT NULL) s ORDER BY n DESC LIMIT 2 OFFSET 1
----
3
1

query rowsort
SELECT id, UPPER(a) AS big FROM (SELECT * FROM t WHERE id IN (SELECT id FROM t WHERE n IS NULL)) q
----
2 | Y

# Derived tables nest, and the outer WHERE has subqueries of its own.
query rowsort
SELECT id FROM (SELECT id, a FROM (SELECT id, a FROM t WHERE id > 1) i) o WHERE a IN (SELECT a FROM t WHERE id = 4)
----
2
4

# Two inner columns of one bare name are one column holding the later value.
query colnames
SELECT * FROM (SELECT x.id, x.n AS id FROM t x WHERE x.id = 3) s
----
id
30

statement error column "missing" does not exist
SELECT id FROM (SELECT id FROM t) s WHERE missing = 1

statement error derived table subquery: table does not exist
SELECT * FROM (SELECT id FROM nope) s

statement error derived table joined with other tables is not supported for this query shape yet
SELECT * FROM (SELECT id FROM t) a CROSS JOIN t

statement error derived table joined with other tables is not supported for this query shape yet
SELECT * FROM (SELECT id FROM t) a, t
