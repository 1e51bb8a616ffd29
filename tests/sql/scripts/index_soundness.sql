# Indexes answer as the rows do: NULLs never clash in a unique index, a key is never NULL, and
# the hidden row key keeps its numbers to itself. (Column changes are engine calls until ALTER
# TABLE reaches SQL; tests/engine covers them.)

# UNIQUE admits several NULLs, whether given or left out, and the text '<nil>' is a value.
statement ok
CREATE TABLE u (id INT PRIMARY KEY, email TEXT, n INT)

statement ok
CREATE UNIQUE INDEX u_email ON u (email)

statement ok
INSERT INTO u (id, email, n) VALUES (1, NULL, 1), (2, NULL, 2)

statement ok
INSERT INTO u (id, n) VALUES (3, 3)

statement ok
INSERT INTO u (id, email, n) VALUES (4, '<nil>', 4)

statement error unique constraint violation on (email)
INSERT INTO u (id, email, n) VALUES (5, '<nil>', 5)

query rowsort
SELECT id FROM u WHERE email IS NULL
----
1
2
3

query
SELECT id FROM u WHERE email = '<nil>'
----
4

# A key is never NULL, whether it is one column or several.
statement error primary key column "id" cannot be null
INSERT INTO u (id, email, n) VALUES (NULL, 'x', 6)

statement error primary key column "id" cannot be null
INSERT INTO u (email, n) VALUES ('x', 6)

statement ok
CREATE TABLE k (a TEXT, b INT, PRIMARY KEY (a, b))

statement error primary key column "b" cannot be null
INSERT INTO k (a, b) VALUES ('x', NULL)

statement ok
INSERT INTO k (a, b) VALUES ('<nil>', 1)

query
SELECT a, b FROM k
----
<nil> | 1

# A key over several columns is kept by a hidden row key with numbers of its own: the table's
# AUTOINCREMENT column counts 1, 2, 3.
statement ok
CREATE TABLE c (a INT, b INT, n INT AUTOINCREMENT, PRIMARY KEY (a, b))

statement ok
INSERT INTO c (a, b) VALUES (1, 1)

statement ok
INSERT INTO c (a, b) VALUES (1, 2), (2, 1)

query
SELECT a, b, n FROM c ORDER BY n
----
1 | 1 | 1
1 | 2 | 2
2 | 1 | 3

# Integers of a column whose type word is neither INT nor FLOAT read back from storage as floats;
# their index entries must still match the values written: a UNIQUE BIGINT refuses a duplicate of
# a million, a lookup finds it, and a parent it references cannot be deleted under it.
statement ok
CREATE TABLE big (id INT PRIMARY KEY, c BIGINT UNIQUE)

statement ok
INSERT INTO big (id, c) VALUES (1, 4000000)

statement error unique constraint violation
INSERT INTO big (id, c) VALUES (2, 4000000)

query
SELECT id, c FROM big WHERE c = 4000000
----
1 | 4000000

statement ok
CREATE TABLE big_child (id INT PRIMARY KEY, big_c BIGINT REFERENCES big (c))

statement ok
INSERT INTO big_child (id, big_c) VALUES (1, 4000000)

statement error
DELETE FROM big WHERE id = 1
