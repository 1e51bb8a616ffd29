# ALTER TABLE and DROP TABLE lists together with FOREIGN KEY / CHECK definitions and DELETE.

statement ok
CREATE TABLE parent (id INT PRIMARY KEY)

statement ok
CREATE TABLE child (id INT PRIMARY KEY, parent_id INT REFERENCES parent(id))

statement ok
CREATE TABLE other (id INT PRIMARY KEY)

statement ok
INSERT INTO parent (id) VALUES (1)

statement ok
INSERT INTO child (id, parent_id) VALUES (1, 1)

# A referenced table cannot go while the table referencing it stays; nothing else on the list goes.
statement error cannot drop table parent
DROP TABLE other, parent

query
SELECT count(*) FROM other
----
0

# Both together: the referencing table is dropped first, whatever the order written.
statement ok
DROP TABLE parent, child

statement error table does not exist
SELECT * FROM child

statement error table does not exist
SELECT * FROM parent

# A new column's default fills the rows of a table that has a CHECK (each row is checked again).
statement ok
CREATE TABLE c (id INT PRIMARY KEY, qty INT, CHECK (qty >= 0))

statement ok
INSERT INTO c (id, qty) VALUES (1, 5)

statement ok
ALTER TABLE c ADD COLUMN note TEXT DEFAULT 'x'

query
SELECT id, qty, note FROM c
----
1 | 5 | x

# DELETE after ALTER: the rows keep the shape the schema gives them.
statement ok
ALTER TABLE c RENAME COLUMN note TO remark

statement ok
DELETE FROM c WHERE remark = 'x'

query
SELECT count(*) FROM c
----
0

statement ok
DROP TABLE IF EXISTS c, other, missing

statement error table does not exist
SELECT * FROM other

# A column a CHECK or FOREIGN KEY names cannot be renamed or dropped: the constraint keeps it by
# name, and would fail every write or stop being checked. Other columns still can.
statement ok
CREATE TABLE g_parent (id INT PRIMARY KEY, code TEXT UNIQUE, note TEXT)

statement ok
CREATE TABLE g_child (id INT PRIMARY KEY, pcode TEXT REFERENCES g_parent (code), qty INT, spare INT, CONSTRAINT qty_ok CHECK (qty >= 0))

statement error cannot drop column "qty" of table "g_child": constraint "qty_ok" depends on it
ALTER TABLE g_child DROP COLUMN qty

statement error cannot rename column "QTY" of table "g_child": constraint "qty_ok" depends on it
ALTER TABLE g_child RENAME COLUMN QTY TO amount

statement error cannot drop column "pcode" of table "g_child": a FOREIGN KEY depends on it
ALTER TABLE g_child DROP COLUMN pcode

statement error cannot rename column "code" of table "g_parent": a FOREIGN KEY of table "g_child" depends on it
ALTER TABLE g_parent RENAME COLUMN code TO c

statement ok
ALTER TABLE g_child DROP COLUMN spare

statement ok
ALTER TABLE g_parent RENAME COLUMN note TO remark

statement ok
INSERT INTO g_parent (id, code, remark) VALUES (1, 'a', 'x')

statement ok
INSERT INTO g_child (id, pcode, qty) VALUES (1, 'a', 3)

statement error
INSERT INTO g_child (id, pcode, qty) VALUES (2, 'a', -1)
