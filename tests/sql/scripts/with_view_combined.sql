# WITH, WITH RECURSIVE and views over derived tables, joins, UNION and aggregation.

statement ok
CREATE TABLE u (id INT PRIMARY KEY, name TEXT, mgr INT)

statement ok
INSERT INTO u (id, name, mgr) VALUES (1, 'ann', NULL), (2, 'bob', 1), (3, 'cy', 2), (4, 'dee', 2)

statement ok
CREATE TABLE edges (id INT PRIMARY KEY, src INT, dst INT)

statement ok
INSERT INTO edges (id, src, dst) VALUES (1, 1, 2), (2, 2, 3), (3, 3, 1), (4, 3, 4)

statement ok
CREATE TABLE two (id INT PRIMARY KEY, k INT)

statement ok
INSERT INTO two (id, k) VALUES (1, 1), (2, 1)

# ---- plain WITH ----

query colnames
WITH t AS (SELECT 1 AS x) SELECT * FROM t
----
x
1

query rowsort
WITH a AS (SELECT id FROM u), b AS (SELECT id FROM a WHERE id > 2) SELECT b.id FROM b JOIN a ON b.id = a.id
----
3
4

query
WITH bosses AS (SELECT id, name FROM u WHERE mgr IS NULL) SELECT name FROM bosses
----
ann

query
WITH T AS (SELECT id FROM u) SELECT q.id FROM t q WHERE q.id = 2
----
2

query
WITH t AS (SELECT ')' AS p, 'FROM t' AS f) SELECT p, f FROM t
----
) | FROM t

query
WITH t AS(SELECT 2 AS y) SELECT y FROM t
----
2

query rowsort
WITH big AS (SELECT id FROM u WHERE id > 2) SELECT name FROM u WHERE id IN (SELECT id FROM big)
----
cy
dee

query
WITH per AS (SELECT mgr, COUNT(*) AS n FROM u GROUP BY mgr) SELECT n FROM per WHERE mgr = 2
----
2

statement error WITH: only WITH name AS (SELECT
WITH t(x) AS (SELECT 1) SELECT * FROM t

statement error WITH query name "a" specified more than once
WITH a AS (SELECT 1 AS x), a AS (SELECT 2 AS x) SELECT * FROM a

# ---- WITH RECURSIVE ----

query
WITH RECURSIVE nums(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM nums WHERE n < 5) SELECT * FROM nums
----
1
2
3
4
5

query
WITH RECURSIVE nums(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM nums WHERE n < 10000) SELECT COUNT(*), SUM(n) FROM nums
----
10000 | 50005000

query
WITH RECURSIVE nums AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM nums WHERE n < 3) SELECT n * 10 AS t FROM nums ORDER BY n DESC
----
30
20
10

statement error WITH RECURSIVE nums: exceeded 10000 iterations without reaching a fixed point
WITH RECURSIVE nums(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM nums) SELECT * FROM nums

statement error WITH RECURSIVE t: accumulated more than 1000000 rows
WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT t.n FROM t JOIN two ON t.n = two.k) SELECT COUNT(*) FROM t

# UNION walks a cycle until nothing new turns up.
query rowsort
WITH RECURSIVE reach(n) AS (SELECT 1 UNION SELECT edges.dst FROM reach JOIN edges ON reach.n = edges.src) SELECT n FROM reach
----
1
2
3
4

# The recursive query on either side of a two-table join.
query
WITH RECURSIVE chain(id, name, mgr) AS (SELECT id, name, mgr FROM u WHERE id = 3 UNION ALL SELECT u.id, u.name, u.mgr FROM u JOIN chain ON u.id = chain.mgr) SELECT name FROM chain
----
cy
bob
ann

statement error WITH RECURSIVE t: 2 column name(s) given but the query returns 1
WITH RECURSIVE t(a, b) AS (SELECT 1 UNION ALL SELECT a FROM t WHERE a < 3) SELECT * FROM t

statement error WITH RECURSIVE t: recursive term returns a different column count than the seed
WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n, n + 1 FROM t WHERE n < 3) SELECT * FROM t

statement error WITH RECURSIVE t: recursive term: duplicate column name "n"
WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n, n FROM t WHERE n < 3) SELECT * FROM t

statement error WITH RECURSIVE t: seed query: duplicate column name
WITH RECURSIVE t AS (SELECT 1 AS a, 2 AS A UNION ALL SELECT a, a FROM t WHERE a < 3) SELECT * FROM t

statement error WITH RECURSIVE nums: must select FROM nums (got FROM u)
WITH RECURSIVE Nums(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM nums WHERE n < 3) SELECT * FROM u WHERE id IN (SELECT n FROM nums)

statement error WITH RECURSIVE nums: recursive term: must select FROM nums (got FROM u)
WITH RECURSIVE nums(n) AS (SELECT 1 UNION ALL SELECT id FROM u WHERE id IN (SELECT n + 1 FROM nums)) SELECT * FROM nums

# ---- views ----

statement ok
CREATE VIEW Top_Customers AS SELECT id, name FROM u WHERE id < 3

query rowsort colnames
SELECT * FROM top_customers
----
id | name
1 | ann
2 | bob

query
SELECT name FROM TOP_CUSTOMERS WHERE id = 2
----
bob

query rowsort
SELECT u.name FROM u JOIN top_customers t ON u.id = t.id
----
ann
bob

statement ok
CREATE VIEW names_only AS SELECT name FROM top_customers

query rowsort
SELECT * FROM names_only
----
ann
bob

query rowsort
SELECT id FROM top_customers UNION SELECT id FROM u WHERE id = 3
----
1
2
3

statement ok
CREATE VIEW per_mgr AS SELECT mgr, COUNT(*) AS n FROM u GROUP BY mgr

query
SELECT n FROM per_mgr WHERE mgr = 2
----
2

statement ok
CREATE VIEW with_body AS WITH t AS (SELECT id FROM u WHERE id > 3) SELECT id FROM t

query
SELECT * FROM with_body
----
4

# Needs derived tables to take a parenthesised WITH RECURSIVE as well as a SELECT.
statement ok
CREATE VIEW counted AS WITH RECURSIVE nums(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM nums WHERE n < 4) SELECT n FROM nums

query
SELECT SUM(n) FROM counted
----
10

# A view that draws from a sequence draws on every read, and not at creation.
statement ok
CREATE SEQUENCE s

statement ok
CREATE VIEW ids AS SELECT nextval('s') AS id

query
SELECT * FROM ids
----
1

query
SELECT * FROM ids
----
2

# A replacement may build a cycle: its probe still expands the old definition, and every later
# read fails.
statement ok
CREATE VIEW view_a AS SELECT id FROM u

statement ok
CREATE VIEW view_b AS SELECT id FROM view_a

statement ok
CREATE OR REPLACE VIEW view_a AS SELECT id FROM view_b

statement error view expansion exceeded 10 passes — views reference each other in a cycle (recursive views are not supported)
SELECT * FROM view_a

statement error view expansion exceeded 10 passes
SELECT * FROM view_b
