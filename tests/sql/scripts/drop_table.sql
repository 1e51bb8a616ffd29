# DROP TABLE drops every table it names, or none of them.

statement ok
CREATE TABLE a (id INT PRIMARY KEY)

statement ok
CREATE TABLE b (id INT PRIMARY KEY)

statement ok
CREATE TABLE c (id INT PRIMARY KEY)

statement ok
INSERT INTO a (id) VALUES (1)

# One missing name: nothing is dropped.
statement error table does not exist
DROP TABLE a, missing

query
SELECT id FROM a
----
1

statement ok
DROP TABLE IF EXISTS a, b

statement error table does not exist
SELECT * FROM a

statement error table does not exist
SELECT * FROM b

# IF EXISTS passes over the names of tables that are not there and drops the rest.
statement ok
DROP TABLE IF EXISTS a, "C" RESTRICT

statement error table does not exist
SELECT * FROM c

statement ok
DROP TABLE IF EXISTS a, b

statement ok
CREATE TABLE d (id INT PRIMARY KEY)

statement error missing table name
DROP TABLE d,

statement error DROP TABLE: d e is not supported
DROP TABLE d e

query
SELECT count(*) FROM d
----
0

statement ok
DROP TABLE public.d CASCADE

statement error table does not exist
SELECT * FROM d
