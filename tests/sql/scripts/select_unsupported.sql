# Parts of SELECT that are not built yet answer with an error that names them, never with rows.

statement ok
CREATE TABLE a (id INT PRIMARY KEY, v INT)

statement ok
CREATE TABLE b (id INT PRIMARY KEY, a_id INT)

statement error system catalog table pg_catalog.pg_settings is not available
SELECT * FROM pg_catalog.pg_settings

statement error system catalog table information_schema.views is not available
SELECT * FROM information_schema.views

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
