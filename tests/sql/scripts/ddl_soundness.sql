# Schema and INSERT statements mean what they say, or fail: nothing is built other than what was
# written.

# A DEFAULT is read whole, up to the next clause, and evaluated once.
statement ok
CREATE TABLE d1 (a INT DEFAULT (1 + 2), b TEXT DEFAULT 'x y', c INT)

statement ok
INSERT INTO d1 (c) VALUES (7)

query colnames
SELECT a, b, c FROM d1
----
a | b | c
3 | x y | 7

statement ok
CREATE TABLE d2 (id INT PRIMARY KEY, n INT DEFAULT(5), s TEXT DEFAULT lower('X'), t TEXT DEFAULT 'a' || 'b' NOT NULL, q TEXT DEFAULT 'it''s, (fine)')

statement ok
INSERT INTO d2 (id) VALUES (1)

query
SELECT n, s, t, q FROM d2
----
5 | x | ab | it's, (fine)

# A block comment inside the column list is no part of it.
statement ok
CREATE TABLE c1 (a INT /* first, (with a comma) */, b TEXT /* it's */ DEFAULT 'z')

statement ok
INSERT INTO c1 (a) VALUES (1)

query
SELECT a, b FROM c1
----
1 | z

# A keyword inside a DEFAULT literal is no clause: UNIQUE (c) keeps c unique.
statement ok
CREATE TABLE u1 (id INT PRIMARY KEY, c TEXT DEFAULT 'UNIQUE', UNIQUE (c))

statement ok
INSERT INTO u1 (id) VALUES (1)

statement error unique constraint violation
INSERT INTO u1 (id) VALUES (2)

# What cannot be built is refused, and nothing is created.
statement error specified more than once
CREATE TABLE r1 (a INT, A TEXT)

statement error names holding white space are not supported
CREATE TABLE r2 ("my col" INT)

statement error generated columns are not supported yet
CREATE TABLE r3 (a INT, b INT GENERATED ALWAYS AS (a * 2) STORED)

statement error CHECK: expression expected in
CREATE TABLE r4 (a INT CHECK a > 0)

statement error UNIQUE: column "nosuch" does not exist
CREATE TABLE r5 (a INT, UNIQUE (nosuch))

statement error PRIMARY KEY: column "nosuch" does not exist
CREATE TABLE r5 (a INT, PRIMARY KEY (nosuch))

statement error LIKE items are not supported
CREATE TABLE r6 (LIKE d1)

statement error unknown function NOSUCHFN
CREATE TABLE r7 (a INT DEFAULT nosuchfn(1))

statement error column reference
CREATE TABLE r8 (a INT, b INT DEFAULT a + 1)

statement error table does not exist
SELECT * FROM r5

# INSERT values are SQL expressions.
statement ok
CREATE TABLE v (id INT PRIMARY KEY, t TEXT)

statement ok
INSERT INTO v (id, t) VALUES (1, 'a' || 'b'), (2, '2024-01-01'::date), (3, UPPER('x') || 1)

query
SELECT id, t FROM v ORDER BY id
----
1 | ab
2 | 2024-01-01
3 | X1

statement error VALUES
INSERT INTO v (id, t) VALUES (4, 'a' 'b')

statement error subqueries are not supported yet
INSERT INTO v (id, t) VALUES (4, (SELECT t FROM v WHERE id = 1))

statement error column "id" specified more than once
INSERT INTO v (id, t, id) VALUES (4, 'x', 5)

statement error parameter $1
INSERT INTO v (id, t) VALUES (4, $1)

statement error column reference
INSERT INTO v (id, t) VALUES (4, t || 'x')

query
SELECT id FROM v WHERE id >= 4
----

# CREATE INDEX builds the index asked for, or fails; DROP INDEX takes the name it was given.
statement ok
CREATE TABLE people (id INT PRIMARY KEY, email TEXT, age INT)

statement ok
INSERT INTO people (id, email, age) VALUES (1, 'A@x', 30), (2, 'a@x', 40)

statement error expression indexes are not supported yet
CREATE UNIQUE INDEX by_lower_email ON people (lower(email))

statement error expression indexes are not supported yet
CREATE INDEX by_sum ON people ((id + age))

statement error column "nosuch" not found
CREATE INDEX by_nosuch ON people (nosuch)

statement error is not supported
CREATE UNIQUE INDEX by_adult_email ON people (email) WHERE age > 18

statement ok
CREATE UNIQUE INDEX by_email ON people (email)

statement error unique constraint violation
INSERT INTO people (id, email, age) VALUES (3, 'A@x', 50)

statement ok
CREATE INDEX By_Age ON people (age DESC NULLS LAST)

statement error index "by_age" already exists
CREATE INDEX by_age ON people (email)

statement ok
DROP INDEX by_age

statement error index does not exist
DROP INDEX by_age

statement ok
DROP INDEX by_email

statement ok
INSERT INTO people (id, email, age) VALUES (3, 'A@x', 50)
