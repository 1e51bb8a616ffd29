# CREATE, ALTER and DROP SEQUENCE with nextval, currval and setval.

statement ok
CREATE SEQUENCE s

query
SELECT nextval('s')
----
1

query
SELECT nextval('s'), currval('s')
----
2 | 2

statement error sequence "s" already exists
CREATE SEQUENCE s

statement ok
CREATE SEQUENCE IF NOT EXISTS S START WITH 50

# IF NOT EXISTS over an existing sequence changes nothing.
query
SELECT nextval('s')
----
3

statement ok
CREATE SEQUENCE by5 START WITH 10 INCREMENT BY 5

query
SELECT nextval('by5'), nextval('by5'), nextval('by5')
----
10 | 15 | 20

# Options without a keyword word between, and the ones that have no effect.
statement ok
CREATE SEQUENCE down START 3 INCREMENT -1 MINVALUE 1 NO MAXVALUE CACHE 20 CYCLE

query
SELECT nextval('down'), nextval('down')
----
3 | 2

statement ok
CREATE SEQUENCE flat INCREMENT 0

query
SELECT nextval('flat'), nextval('flat')
----
1 | 2

# The clauses are searched only after the name.
statement ok
CREATE SEQUENCE startseq START WITH 5

query
SELECT nextval('startseq')
----
5

# A start that is no integer keeps the default.
statement ok
CREATE SEQUENCE odd START WITH x

query
SELECT nextval('odd')
----
1

statement ok
CREATE SEQUENCE "Quoted";

query
SELECT nextval('quoted')
----
1

statement ok
CREATE SEQUENCE fresh

statement error currval of sequence "fresh" is not yet defined in this session
SELECT currval('fresh')

# setval: called by default, so the next value adds the increment; with false it is the value.
query
SELECT setval('by5', 42)
----
42

query
SELECT nextval('by5')
----
47

query
SELECT setval('by5', 100, false), nextval('by5')
----
100 | 100

# RESTART goes back to the start, RESTART WITH sets a new start for later restarts too.
statement ok
ALTER SEQUENCE by5 RESTART

query
SELECT nextval('by5')
----
10

statement ok
ALTER SEQUENCE IF EXISTS by5 RESTART WITH 100

query
SELECT nextval('by5'), nextval('by5')
----
100 | 105

statement ok
ALTER SEQUENCE by5 RESTART

query
SELECT nextval('by5')
----
100

# Without RESTART nothing changes, also for a name that contains the word.
statement ok
ALTER SEQUENCE by5 INCREMENT BY 2

query
SELECT nextval('by5')
----
105

statement ok
CREATE SEQUENCE restart_me

statement ok
ALTER SEQUENCE restart_me INCREMENT BY 2

statement ok
ALTER SEQUENCE nosuch INCREMENT BY 2

statement error sequence "nosuch" does not exist
ALTER SEQUENCE nosuch RESTART

statement error ALTER SEQUENCE: missing name
ALTER SEQUENCE

statement error CREATE SEQUENCE: missing name
CREATE SEQUENCE IF NOT EXISTS

statement error DROP SEQUENCE: missing name
DROP SEQUENCE

statement ok
DROP SEQUENCE by5

statement error sequence "by5" does not exist
SELECT nextval('by5')

statement error sequence "by5" does not exist
DROP SEQUENCE by5

statement ok
DROP SEQUENCE IF EXISTS by5

# One sequence per statement: the list's first word is taken as a name.
statement error sequence "down," does not exist
DROP SEQUENCE down, flat

query
SELECT nextval('down')
----
1

# Defaults draw from a sequence on insert.
statement ok
CREATE SEQUENCE ids START WITH 7

statement ok
CREATE TABLE items (id INT PRIMARY KEY DEFAULT nextval('ids'), label TEXT)

statement ok
INSERT INTO items (label) VALUES ('a')

statement ok
INSERT INTO items (label) VALUES ('b')

query rowsort
SELECT id, label FROM items
----
7 | a
8 | b

query
SELECT currval('ids')
----
8
