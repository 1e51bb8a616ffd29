# Parts of SELECT that are not built yet answer with an error that names them, never with rows.

statement ok
CREATE TABLE a (id INT PRIMARY KEY, v INT)

statement ok
CREATE TABLE b (id INT PRIMARY KEY, a_id INT)

statement error WITH queries are not supported yet
WITH x AS (SELECT id FROM a) SELECT * FROM x

statement error derived tables are not supported yet
SELECT * FROM (SELECT id FROM a) AS d

statement error subqueries are not supported yet
SELECT * FROM a WHERE id IN (SELECT a_id FROM b)

statement error subqueries are not supported yet
SELECT id, (SELECT MAX(a_id) FROM b) AS m FROM a

statement error subqueries are not supported yet
SELECT * FROM a WHERE EXISTS (SELECT 1 FROM b WHERE b.a_id = a.id)

statement error window functions are not supported yet
SELECT id, ROW_NUMBER() OVER (ORDER BY id) FROM a

statement error window functions are not supported yet
SELECT SUM(v) OVER () FROM a

statement error aggregate queries
SELECT v, COUNT(*) FROM a GROUP BY v

statement error aggregate queries
SELECT MAX(v) FROM a

statement error aggregate queries
SELECT COUNT(*) FROM a WHERE v = 1

statement error aggregate queries
SELECT * FROM a HAVING v > 1

statement error system catalog queries are not supported yet
SELECT * FROM pg_catalog.pg_tables

statement error system catalog queries are not supported yet
SELECT * FROM information_schema.tables

# A column named like a keyword is still a column.
statement ok
CREATE TABLE w ("over" INT, "union" INT)

statement ok
INSERT INTO w ("over", "union") VALUES (1, 2)

query colnames
SELECT over FROM w
----
over
1
