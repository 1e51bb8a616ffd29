# Parts of SELECT that are not built yet answer with an error that names them, never with rows.

statement ok
CREATE TABLE a (id INT PRIMARY KEY, v INT)

statement ok
CREATE TABLE b (id INT PRIMARY KEY, a_id INT)

statement error joins are not supported yet
SELECT * FROM a JOIN b ON a.id = b.a_id

statement error joins are not supported yet
SELECT * FROM a LEFT OUTER JOIN b ON a.id = b.a_id WHERE a.v = 1

statement error joins are not supported yet
SELECT * FROM a, b

statement error UNION is not supported yet
SELECT id FROM a UNION SELECT id FROM b

statement error UNION is not supported yet
SELECT 1 UNION ALL SELECT 2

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
