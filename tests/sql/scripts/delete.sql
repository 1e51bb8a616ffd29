# DELETE: the rows WHERE picks, the table name forms, ORDER BY and LIMIT, RETURNING and the
# messages.

statement ok
CREATE TABLE t (id INT PRIMARY KEY, name TEXT, n INT)

statement ok
INSERT INTO t (id, name, n) VALUES (1, 'one', 10), (2, 'two', NULL), (3, 'three', 30), (4, 'four', 40), (5, 'five', 50)

# NULL satisfies neither a comparison nor its negation.
statement ok
DELETE FROM t WHERE n != 30 AND n < 20

statement ok
DELETE FROM t WHERE NOT n > 100

query rowsort
SELECT id FROM t
----
2

statement ok
INSERT INTO t (id, name, n) VALUES (1, 'one', 10), (3, 'three', 30), (4, 'four', 40), (5, 'five', 50)

# RETURNING * answers the table's visible columns and the removed rows.
query colnames
DELETE FROM t WHERE id = 1 RETURNING *
----
id | name | n
1 | one | 10

query colnames
DELETE FROM t WHERE id = 3 RETURNING t.ID, name, id + 1, n AS before
----
id | name | id + 1 | before
3 | three | 4 | 30

query
DELETE FROM t WHERE id = 3 RETURNING id
----

# ORDER BY and LIMIT remove at most n rows, first in that order.
query colnames
DELETE FROM t ORDER BY n DESC LIMIT 1 RETURNING id
----
id
5

statement ok
DELETE FROM t LIMIT 0

query rowsort
SELECT id FROM t
----
2
4

statement error DELETE: LIMIT must be a non-negative integer
DELETE FROM t LIMIT ALL

# Without WHERE the first word names the table (a second one is its alias).
statement ok
DELETE FROM t x

query
SELECT id FROM t
----

statement ok
INSERT INTO t (id, name, n) VALUES (1, 'one', 10), (2, 'two', 20)

statement ok
DELETE FROM public.t

query
SELECT id FROM t
----

statement ok
INSERT INTO t (id, name, n) VALUES (1, 'one', 10), (2, 'two', 20)

statement ok
DELETE FROM t

query
SELECT id FROM t
----

# With WHERE the whole text before it is the table.
statement error does not exist
DELETE FROM t AS x WHERE id = 1

# Messages.
statement error DELETE: missing FROM
DELETE t

statement error DELETE: could not parse WHERE clause
DELETE FROM t WHERE id = 1 WHERE id = 2

statement error DELETE: missing table name
DELETE FROM

statement error DELETE: could not parse WHERE clause: ""
DELETE FROM t WHERE

statement error DELETE: column "nosuch" does not exist
DELETE FROM t WHERE nosuch = 1

statement error DELETE RETURNING: column "nosuch" does not exist
DELETE FROM t WHERE nosuch = 1 RETURNING *

statement error DELETE: syntax error at or near "t"
DELETE t FROM t

statement error DELETE: syntax error at or near "JOIN"
DELETE FROM t JOIN u ON t.id = u.id

statement error does not exist
DELETE FROM nosuchtable
