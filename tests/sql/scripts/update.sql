# UPDATE: SET values (literals, expressions over the row, columns), the rows WHERE picks, ORDER BY
# and LIMIT, RETURNING, all-or-nothing statements and the messages.

statement ok
CREATE TABLE t (id INT PRIMARY KEY, a TEXT, b TEXT, n INT)

statement ok
INSERT INTO t (id, a, b, n) VALUES (1, 'a1', 'b1', 10), (2, 'a2', 'b2', 20), (3, 'a3', NULL, 30)

# A bare column name on the right is that column's value; a quoted name stays text.
statement ok
UPDATE t SET a = b WHERE id = 1

statement ok
UPDATE t SET a = 'b' WHERE id = 2

statement ok
UPDATE t SET a = 'b' || '' WHERE id = 3

query rowsort
SELECT id, a FROM t
----
1 | b1
2 | b
3 | b

statement ok
UPDATE t SET a = b || 'x'

query rowsort
SELECT id, a FROM t
----
1 | b1x
2 | b2x
3 | NULL

# Every value is computed from the row as it was: the two columns swap.
statement ok
UPDATE t SET a = b, b = a WHERE id = 2

query
SELECT a, b FROM t WHERE id = 2
----
b2 | b2x

statement ok
UPDATE t SET n = n + 1

query rowsort
SELECT id, n FROM t
----
1 | 11
2 | 21
3 | 31

statement ok
UPDATE t SET n = n + 1 WHERE id = 3

query rowsort
SELECT id, n FROM t
----
1 | 11
2 | 21
3 | 32

# A value without columns is computed once; a later assignment to a column wins; a piece without
# '=' fails the statement rather than being skipped.
statement error UPDATE: empty or invalid SET clause
UPDATE t SET n = 2 * 50, n = 7, b WHERE id = 1

statement ok
UPDATE t SET n = 2 * 50, n = 7 WHERE id = 1

query
SELECT n, b FROM t WHERE id = 1
----
7 | b1

# WHERE as SELECT reads it: NULL never equals, OR, IN, conditions on expressions.
statement ok
UPDATE t SET n = 0 WHERE b = NULL

statement ok
UPDATE t SET n = 0 WHERE b IS NULL OR id IN (2)

query rowsort
SELECT id, n FROM t
----
1 | 7
2 | 0
3 | 0

statement ok
UPDATE t SET n = -1 WHERE n + 1 > 5

query rowsort
SELECT id, n FROM t
----
1 | -1
2 | 0
3 | 0

# ORDER BY and LIMIT act on at most n rows, first in that order; the SET value stays the value.
statement ok
UPDATE t SET a = 1 ORDER BY id DESC LIMIT 1

query rowsort
SELECT id, a FROM t
----
1 | b1x
2 | b2
3 | 1

statement ok
UPDATE t SET n = 5 LIMIT 0

query rowsort
SELECT id, n FROM t
----
1 | -1
2 | 0
3 | 0

statement error UPDATE: LIMIT must be a non-negative integer
UPDATE t SET n = 5 LIMIT 1 OFFSET 1

statement error UPDATE: LIMIT must be a non-negative integer
UPDATE t SET n = 5 LIMIT n

statement error UPDATE: syntax error at or near "WHERE"
UPDATE t SET n = 5 LIMIT 1 WHERE id = 1

# RETURNING: the asterisk, columns (qualified, any case), expressions, aliases.
query colnames
UPDATE t SET n = 40 WHERE id = 2 RETURNING *
----
id | a | b | n
2 | b2 | b2x | 40

query colnames
UPDATE t SET n = n + 1 WHERE id = 2 RETURNING t.ID, a, n * 2 AS twice, n + 1, missing
----
id | a | twice | n + 1 | missing
2 | b2 | 82 | 42 | NULL

# A constant shows as written, before the column's type converts it.
query colnames rowsort
UPDATE t SET a = 7 WHERE id > 1 RETURNING id, a
----
id | a
2 | 7
3 | 7

# Nothing after RETURNING: an ordinary UPDATE.
statement ok
UPDATE t SET a = 'z' WHERE id = 1 RETURNING

query
SELECT a FROM t WHERE id = 1
----
z

query
UPDATE t SET a = 'q' WHERE id = 99 RETURNING id
----

# A table without primary key: the rows are addressed by their hidden key.
statement ok
CREATE TABLE nokey (v INT, w TEXT)

statement ok
INSERT INTO nokey (v, w) VALUES (1, 'x'), (2, 'y'), (3, 'z')

statement ok
UPDATE nokey SET v = v * 10

query rowsort
SELECT v, w FROM nokey
----
10 | x
20 | y
30 | z

# Integer keys beyond one million (a float read back prints as 1e+06).
statement ok
CREATE TABLE big (id INT PRIMARY KEY, n INT)

statement ok
INSERT INTO big (id, n) VALUES (1000000, 1), (2500000, 2), (9007199254740993, 3)

statement ok
UPDATE big SET n = n + 100

query rowsort
SELECT id, n FROM big
----
1000000 | 101
2500000 | 102
9007199254740993 | 103

# All or nothing: the third row fails NOT NULL (10 / 0 is NULL), so no row changes.
statement ok
CREATE TABLE nn (id INT PRIMARY KEY, n INT NOT NULL)

statement ok
INSERT INTO nn (id, n) VALUES (1, 1), (2, 2), (3, 0), (4, 4)

statement error column "n" cannot be null
UPDATE nn SET n = 10 / n

query rowsort
SELECT id, n FROM nn
----
1 | 1
2 | 2
3 | 0
4 | 4

statement error column "n" cannot be null
UPDATE nn SET n = NULL WHERE id > 2

query rowsort
SELECT id, n FROM nn
----
1 | 1
2 | 2
3 | 0
4 | 4

# Values computed from each row are checked row by row, as single-row updates are: a value that
# another row still holds under a unique index, or one its column cannot take, fails the
# statement and no row changes.
statement ok
CREATE TABLE uq (id INT PRIMARY KEY, code INT, label TEXT)

statement ok
CREATE UNIQUE INDEX uq_code ON uq (code)

statement ok
INSERT INTO uq (id, code, label) VALUES (1, 10, '5'), (2, 11, 'x'), (3, 20, '7')

statement error unique constraint violation on (code)
UPDATE uq SET code = code + 1

statement error column "code" is INT, got "x"
UPDATE uq SET code = label

query rowsort
SELECT id, code FROM uq
----
1 | 10
2 | 11
3 | 20

statement ok
UPDATE uq SET code = code + 100, label = code

query rowsort
SELECT id, code, label FROM uq
----
1 | 110 | 10
2 | 111 | 11
3 | 120 | 20

# Each new value of a unique column is checked against the rows written before it, in key
# order: row 1 leaves 111 before row 2 takes it.
statement ok
UPDATE uq SET code = 112 - code WHERE id < 3

statement ok
UPDATE uq SET code = code + 1 WHERE id < 3

query rowsort
SELECT id, code FROM uq
----
1 | 3
2 | 2
3 | 120

# The key column: set to its own value it stays; a new value is refused, never ignored.
statement ok
UPDATE nn SET id = id, n = 9 WHERE id = 4

statement error updating the primary key is not supported
UPDATE nn SET id = id + 10

query rowsort
SELECT id, n FROM nn
----
1 | 1
2 | 2
3 | 0
4 | 9

# Messages.
statement error UPDATE: missing SET
UPDATE t

statement error UPDATE: empty or invalid SET clause
UPDATE t SET

statement error UPDATE: empty or invalid SET clause
UPDATE t SET a

statement error unknown column "nosuch" for table "t"
UPDATE t SET nosuch = 1

statement error column "nosuch" does not exist
UPDATE t SET a = nosuch

statement error UPDATE: column "nosuch" does not exist
UPDATE t SET a = 1 WHERE nosuch = 2

statement error UPDATE: could not parse WHERE clause: ""
UPDATE t SET a = 1 WHERE

statement error does not exist
UPDATE nosuchtable SET a = 1
