# ALTER TABLE changes the schema one action at a time, and the rows read back accordingly.

statement ok
CREATE TABLE items (id INT PRIMARY KEY, qty INT, email TEXT)

statement ok
INSERT INTO items (id, qty, email) VALUES (1, 5, 'a@x'), (2, 7, 'b@x')

# Words that begin like a constraint keyword name columns.
statement ok
ALTER TABLE items ADD checksum INT

statement ok
ALTER TABLE items ADD unique_code TEXT

statement ok
ALTER TABLE items ADD check_date DATE

query colnames
SELECT id, checksum, unique_code, check_date FROM items ORDER BY id
----
id | checksum | unique_code | check_date
1 | NULL | NULL | NULL
2 | NULL | NULL | NULL

# A new column's default fills the rows already there, as if they had been written with it.
statement ok
ALTER TABLE items ADD COLUMN status TEXT NOT NULL DEFAULT 'new'

statement ok
ALTER TABLE items ADD COLUMN price NUMERIC(10,2) DEFAULT 2.5

statement ok
INSERT INTO items (id, qty, email) VALUES (3, 9, 'c@x')

query
SELECT id, status, price FROM items ORDER BY id
----
1 | new | 2.5
2 | new | 2.5
3 | new | 2.5

# NOT NULL without a default would leave the rows there holding NULL.
statement error column "flag" of table items contains null values
ALTER TABLE items ADD COLUMN flag BOOL NOT NULL

query colnames
SELECT * FROM items WHERE id = 1
----
id | qty | email | checksum | unique_code | check_date | status | price
1 | 5 | a@x | NULL | NULL | NULL | new | 2.5

# ADD CHECK is a constraint: accepted, not kept, and no column named check.
statement ok
ALTER TABLE items ADD CHECK (qty > 0)

statement ok
INSERT INTO items (id, qty, email) VALUES (4, -1, 'd@x')

# Defaults set and dropped.
statement ok
ALTER TABLE items ALTER COLUMN qty SET DEFAULT 1

statement ok
INSERT INTO items (id, email) VALUES (5, 'e@x')

statement ok
ALTER TABLE items ALTER qty DROP DEFAULT

statement ok
INSERT INTO items (id, email) VALUES (6, 'f@x')

query
SELECT id, qty FROM items WHERE id >= 5 ORDER BY id
----
5 | 1
6 | NULL

# An index follows its column through a rename; lookups by the new name find the rows.
statement ok
CREATE INDEX ON items (qty)

statement ok
ALTER TABLE items RENAME COLUMN qty TO amount

query
SELECT id FROM items WHERE amount = 7
----
2

query colnames
SELECT * FROM items WHERE id = 2
----
id | amount | email | checksum | unique_code | check_date | status | price
2 | 7 | b@x | NULL | NULL | NULL | new | 2.5

statement ok
ALTER TABLE items DROP COLUMN amount

statement ok
ALTER TABLE items ADD COLUMN qty INT

query
SELECT id FROM items WHERE qty = 7
----

# UNIQUE added as a constraint keeps the column unique from then on.
statement ok
ALTER TABLE items ADD CONSTRAINT uq_email UNIQUE (email)

statement error unique constraint violation
INSERT INTO items (id, email) VALUES (7, 'a@x')

# The table under its new name.
statement ok
ALTER TABLE items RENAME TO goods

query
SELECT count(*) FROM goods
----
6

statement error table does not exist
SELECT * FROM items

# Several actions in one statement are refused rather than half done.
statement error several actions in one statement are not supported
ALTER TABLE goods ADD a INT, ADD b INT

query colnames
SELECT * FROM goods WHERE id = 1
----
id | email | checksum | unique_code | check_date | status | price | qty
1 | a@x | NULL | NULL | NULL | new | 2.5 | NULL

statement error ALTER TABLE: unsupported clause "INHERIT parent"
ALTER TABLE goods INHERIT parent

# An INSERT without a column list reads the columns the table has at its own moment.
statement ok
CREATE TABLE p (id INT PRIMARY KEY, a INT)

statement ok
INSERT INTO p VALUES (1, 2)

statement ok
ALTER TABLE p ADD COLUMN b INT

statement ok
INSERT INTO p VALUES (2, 3, 4)

statement ok
ALTER TABLE p DROP COLUMN a

statement ok
INSERT INTO p VALUES (3, 5)

statement error column/value count mismatch
INSERT INTO p VALUES (4, 5, 6)

query
SELECT id, b FROM p ORDER BY id
----
1 | NULL
2 | 4
3 | 5
