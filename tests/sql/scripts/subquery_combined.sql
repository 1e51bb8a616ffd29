# Subqueries and derived tables together with joins, aggregation and window functions.

statement ok
CREATE TABLE customers (id INT PRIMARY KEY, name TEXT, region TEXT)

statement ok
CREATE TABLE orders (id INT PRIMARY KEY, cid INT, total INT, note TEXT)

statement ok
CREATE TABLE regions (code TEXT PRIMARY KEY, label TEXT)

statement ok
INSERT INTO customers (id, name, region) VALUES (1, 'ann', 'n'), (2, 'bob', 's'), (3, 'cy', 'n'), (4, 'dee', NULL)

statement ok
INSERT INTO orders (id, cid, total, note) VALUES (10, 1, 5, 'x'), (11, 1, 20, '(SELECT 1)'), (12, 2, 15, 'it''s'), (13, NULL, 7, NULL)

statement ok
INSERT INTO regions (code, label) VALUES ('n', 'north'), ('s', 'south')

# ---- aggregates inside subqueries ----

query rowsort
SELECT id FROM orders WHERE total = (SELECT MAX(total) FROM orders)
----
11

query rowsort
SELECT id FROM customers WHERE id > (SELECT COUNT(*) FROM orders WHERE total > 10)
----
3
4

query
SELECT (SELECT COUNT(*) FROM orders) AS n
----
4

# A correlated single aggregate runs as one grouped query: COUNT gives 0 without rows, SUM NULL.
query rowsort
SELECT id, (SELECT COUNT(*) FROM orders o WHERE o.cid = c.id) AS n FROM customers c
----
1 | 2
2 | 1
3 | 0
4 | 0

query rowsort
SELECT id, (SELECT SUM(total) FROM orders o WHERE o.cid = c.id) AS s FROM customers c
----
1 | 25
2 | 15
3 | NULL
4 | NULL

query rowsort
SELECT id, (SELECT MAX(o.total) FROM orders o WHERE c.id = o.cid AND o.total < 20) AS m FROM customers c
----
1 | 5
2 | 15
3 | NULL
4 | NULL

# A shape that cannot be grouped (an expression over the aggregate) runs per distinct outer value.
query rowsort
SELECT id, (SELECT COUNT(*) + 1 FROM orders o WHERE o.cid = c.id) AS n1 FROM customers c
----
1 | 3
2 | 2
3 | 1
4 | 1

query rowsort
SELECT id FROM customers c WHERE EXISTS (SELECT 1 FROM orders o WHERE o.cid = c.id) AND id IN (SELECT cid FROM orders GROUP BY cid HAVING COUNT(*) > 1)
----
1

# A correlated aggregate in WHERE: one grouped run over the inner table.
query rowsort
SELECT id FROM orders o WHERE total > (SELECT AVG(total) FROM orders i WHERE i.cid = o.cid)
----
11

query rowsort
SELECT id FROM customers c WHERE (SELECT COUNT(*) FROM orders o WHERE o.cid = c.id) = 0
----
3
4

query rowsort
SELECT s.cid FROM (SELECT cid, total FROM orders) s WHERE s.total = (SELECT MAX(total) FROM orders m WHERE m.cid = s.cid)
----
1
2

# ---- HAVING ----

query rowsort
SELECT cid, COUNT(*) AS n FROM orders WHERE cid IS NOT NULL GROUP BY cid HAVING COUNT(*) >= (SELECT COUNT(*) FROM customers WHERE region = 's')
----
1 | 2
2 | 1

query rowsort
SELECT cid, SUM(total) AS s FROM orders GROUP BY cid HAVING cid IN (SELECT id FROM customers WHERE region = 'n')
----
1 | 25

# ---- aggregation over a derived table ----

query
SELECT COUNT(*) FROM (SELECT cid FROM orders) AS s
----
4

query rowsort
SELECT region, COUNT(*) AS n FROM (SELECT c.region FROM customers c WHERE c.region IS NOT NULL) AS s GROUP BY region
----
n | 2
s | 1

query rowsort
SELECT cid, s FROM (SELECT cid, SUM(total) AS s FROM orders WHERE cid IS NOT NULL GROUP BY cid) AS x WHERE s > 10
----
1 | 25
2 | 15

# ---- joins with derived tables ----

query rowsort
SELECT a.id, b.s FROM (SELECT id FROM customers) a JOIN (SELECT cid, SUM(total) AS s FROM orders GROUP BY cid) b ON a.id = b.cid
----
1 | 25
2 | 15

query rowsort
SELECT c.name, x.total FROM customers c JOIN (SELECT cid, total FROM orders WHERE total > 10) x ON x.cid = c.id
----
ann | 20
bob | 15

query rowsort
SELECT d.name, o.total, r.label FROM (SELECT id, name, region FROM customers) d JOIN orders o ON o.cid = d.id LEFT JOIN regions r ON r.code = d.region
----
ann | 20 | north
ann | 5 | north
bob | 15 | south

query rowsort
SELECT d.id, o.id FROM (SELECT id FROM customers WHERE id < 3) d LEFT OUTER JOIN orders o ON o.cid = d.id
----
1 | 10
1 | 11
2 | 12

# ---- subqueries in joined queries ----

query rowsort
SELECT c.name, o.total FROM customers c JOIN orders o ON o.cid = c.id WHERE o.total > (SELECT MIN(total) FROM orders)
----
ann | 20
bob | 15

query rowsort
SELECT c.name, o.id FROM customers c JOIN orders o ON o.cid = c.id WHERE c.id IN (SELECT cid FROM orders WHERE total = 15)
----
bob | 12

query rowsort
SELECT c.name, (SELECT label FROM regions r WHERE r.code = c.region) AS label FROM customers c JOIN orders o ON o.cid = c.id
----
ann | north
ann | north
bob | south

# ---- windows over derived tables ----

query
SELECT id, ROW_NUMBER() OVER (ORDER BY total DESC) AS rn FROM (SELECT id, total FROM orders) s ORDER BY id
----
10 | 4
11 | 1
12 | 2
13 | 3

query
SELECT id, SUM(total) OVER (ORDER BY id) AS running FROM (SELECT id, total FROM orders WHERE cid IS NOT NULL) s ORDER BY id
----
10 | 5
11 | 25
12 | 40

