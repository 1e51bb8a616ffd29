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
