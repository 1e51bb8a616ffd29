# CHECK and FOREIGN KEY: declared in CREATE TABLE, enforced on every row written.

# ---- CHECK ----

statement ok
CREATE TABLE items (id INT PRIMARY KEY, qty INT, price NUMERIC(10,2) CHECK (price > 0) DEFAULT 1, name TEXT, CONSTRAINT qty_positive CHECK (qty > 0))

statement ok
INSERT INTO items (id, qty, price, name) VALUES (1, 5, 2.5, 'bolt')

# A named constraint reports its name, an unnamed one its condition.
statement error CHECK constraint failed on items: qty_positive
INSERT INTO items (id, qty) VALUES (2, 0)

statement error CHECK constraint failed on items: price > 0
INSERT INTO items (id, qty, price) VALUES (3, 1, -1)

# The DEFAULT after an inline CHECK is still read, and checked like any value.
statement ok
INSERT INTO items (id, qty) VALUES (4, 2)

# Unknown is not false: a NULL passes, as in PostgreSQL.
statement ok
INSERT INTO items (id, qty, price) VALUES (5, NULL, NULL)

# A statement of several rows is all or nothing.
statement error CHECK constraint failed on items: qty_positive
INSERT INTO items (id, qty) VALUES (6, 1), (7, -1)

query
SELECT id, qty, price FROM items ORDER BY id
----
1 | 5 | 2.5
4 | 2 | 1
5 | NULL | NULL

# Conditions read as WHERE conditions: columns compared with columns, functions, OR, IN, BETWEEN.
statement ok
CREATE TABLE periods (id INT PRIMARY KEY, starts INT, ends INT, code TEXT, kind TEXT, CHECK (ends >= starts), CONSTRAINT code_len CHECK (length(code) = 3 OR code IS NULL), CHECK (kind IN ('a', 'b')), CHECK (starts BETWEEN 0 AND 100) NOT VALID)

statement ok
INSERT INTO periods (id, starts, ends, code, kind) VALUES (1, 1, 5, 'abc', 'a')

statement error CHECK constraint failed on periods: ends >= starts
INSERT INTO periods (id, starts, ends, kind) VALUES (2, 5, 1, 'a')

statement error CHECK constraint failed on periods: code_len
INSERT INTO periods (id, starts, ends, code, kind) VALUES (3, 1, 5, 'ab', 'a')

statement error CHECK constraint failed on periods: kind IN ('a', 'b')
INSERT INTO periods (id, starts, ends, kind) VALUES (4, 1, 5, 'c')

statement error CHECK constraint failed on periods: starts BETWEEN 0 AND 100
INSERT INTO periods (id, starts, ends, kind) VALUES (5, 101, 105, 'b')

# What cannot be checked is refused when the table is declared, and nothing is created.
statement error CHECK: expression expected in
CREATE TABLE bad1 (a INT CHECK a > 0)

statement error CHECK (): unsupported expression — CHECK supports the same conditions as WHERE: could not parse WHERE clause: ""
CREATE TABLE bad1 (a INT, CHECK ())

statement error CHECK (nosuch > 0): column "nosuch" does not exist
CREATE TABLE bad1 (a INT, CHECK (nosuch > 0))

statement error CHECK (a IN (SELECT id FROM items)): cannot use subquery in check constraint
CREATE TABLE bad1 (a INT CHECK (a IN (SELECT id FROM items)))

statement error CHECK: "NO INHERIT" is not supported
CREATE TABLE bad1 (a INT, CHECK (a > 0) NO INHERIT)

statement error table does not exist
SELECT * FROM bad1

# ---- FOREIGN KEY ----

statement ok
CREATE TABLE customers (id INT PRIMARY KEY, email TEXT UNIQUE, region TEXT)

statement ok
INSERT INTO customers (id, email, region) VALUES (1, 'ann@x', 'north'), (7, 'bob@x', 'south')

# REFERENCES without columns takes the parent's primary key.
statement ok
CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT REFERENCES customers NOT NULL, note TEXT)

statement ok
INSERT INTO orders (id, customer_id, note) VALUES (10, 7, 'first')

statement error FOREIGN KEY constraint failed on orders: customer_id=99 has no matching customers(id)
INSERT INTO orders (id, customer_id) VALUES (11, 99)

# NOT NULL after REFERENCES is kept too.
statement error column "customer_id" cannot be null
INSERT INTO orders (id, note) VALUES (12, 'nobody')

# A key with a NULL is not checked.
statement ok
CREATE TABLE notes (id INT PRIMARY KEY, customer_email TEXT, CONSTRAINT fk_mail FOREIGN KEY (customer_email) REFERENCES customers (email) ON DELETE NO ACTION ON UPDATE RESTRICT)

statement ok
INSERT INTO notes (id, customer_email) VALUES (1, NULL), (2, 'ann@x')

statement error FOREIGN KEY constraint failed on notes: customer_email=carl@x has no matching customers(email)
INSERT INTO notes (id, customer_email) VALUES (3, 'carl@x')

# A referenced table cannot be dropped.
statement error cannot drop table customers: referenced by FOREIGN KEY from
DROP TABLE customers

# A key of two columns through the parent's unique index over both.
statement ok
CREATE TABLE parts (maker TEXT, code INT, label TEXT, PRIMARY KEY (maker, code))

statement ok
INSERT INTO parts (maker, code, label) VALUES ('acme', 1, 'nut')

statement ok
CREATE TABLE stock (id INT PRIMARY KEY, maker TEXT, code INT, FOREIGN KEY (maker, code) REFERENCES parts (maker, code) MATCH SIMPLE DEFERRABLE)

statement ok
INSERT INTO stock (id, maker, code) VALUES (1, 'acme', 1), (2, 'acme', NULL)

statement error FOREIGN KEY constraint failed on stock: maker=acme, code=2 has no matching parts(maker, code)
INSERT INTO stock (id, maker, code) VALUES (3, 'acme', 2)

# A self-reference to the table's own primary key; a row cannot point at itself on insert, since
# it is checked before it is written.
statement ok
CREATE TABLE nodes (id INT PRIMARY KEY, parent_id INT REFERENCES nodes (id))

statement ok
INSERT INTO nodes (id, parent_id) VALUES (1, NULL)

statement ok
INSERT INTO nodes (id, parent_id) VALUES (2, 1), (3, 2)

statement error FOREIGN KEY constraint failed on nodes: parent_id=4 has no matching nodes(id)
INSERT INTO nodes (id, parent_id) VALUES (4, 4)

query
SELECT id, parent_id FROM nodes ORDER BY id
----
1 | NULL
2 | 1
3 | 2

# A schema prefix names the table, as it does in CREATE TABLE.
statement ok
CREATE TABLE invoices (id INT PRIMARY KEY, customer_id INT, FOREIGN KEY (customer_id) REFERENCES public.customers (id))

statement error FOREIGN KEY constraint failed on invoices: customer_id=2 has no matching customers(id)
INSERT INTO invoices (id, customer_id) VALUES (1, 2)

# Declarations the checks cannot keep are refused, and nothing is created.
statement error FOREIGN KEY: a composite key needs an explicit REFERENCES column list (defaulting to the parent's primary key only works for a single-column key)
CREATE TABLE bad2 (a INT, b INT, FOREIGN KEY (a, b) REFERENCES customers)

statement error FOREIGN KEY: 2 referencing column(s) but 1 referenced column(s) — they must match 1:1
CREATE TABLE bad2 (a INT, b INT, FOREIGN KEY (a, b) REFERENCES customers (id))

statement error ON DELETE/UPDATE CASCADE is not supported — only RESTRICT / NO ACTION (fail while referenced); delete or repoint the child rows first
CREATE TABLE bad2 (a INT REFERENCES customers (id) ON DELETE CASCADE)

statement error ON DELETE/UPDATE SET NULL is not supported
CREATE TABLE bad2 (a INT, FOREIGN KEY (a) REFERENCES customers (id) ON UPDATE SET NULL)

statement error ON DELETE/UPDATE SET DEFAULT is not supported
CREATE TABLE bad2 (a INT, FOREIGN KEY (a) REFERENCES customers (id) ON DELETE SET DEFAULT)

statement error REFERENCES: "MATCH PARTIAL" is not supported
CREATE TABLE bad2 (a INT, FOREIGN KEY (a) REFERENCES customers (id) MATCH PARTIAL)

statement error FOREIGN KEY: MATCH FULL over several columns is not supported
CREATE TABLE bad2 (m TEXT, c INT, FOREIGN KEY (m, c) REFERENCES parts (maker, code) MATCH FULL)

statement error FOREIGN KEY: customers(region) must be the PRIMARY KEY or a UNIQUE-indexed column set — otherwise every child write would be a table scan
CREATE TABLE bad2 (r TEXT REFERENCES customers (region))

statement error FOREIGN KEY: a self-referencing key may only reference the table's own single-column PRIMARY KEY — a UNIQUE index over bad2(code) cannot exist yet at CREATE TABLE time
CREATE TABLE bad2 (id INT PRIMARY KEY, code TEXT UNIQUE, up TEXT REFERENCES bad2 (code))

statement ok
CREATE TABLE loose (v INT)

statement error FOREIGN KEY: loose has no primary key to reference
CREATE TABLE bad2 (a INT REFERENCES loose)

statement error FOREIGN KEY: the primary key of parts has several columns (maker, code) — name the referenced columns
CREATE TABLE bad2 (a INT REFERENCES parts)

statement error FOREIGN KEY: referenced table "nosuch" does not exist (create it first — Korvex validates references at CREATE TABLE)
CREATE TABLE bad2 (a INT REFERENCES nosuch)

statement error FOREIGN KEY: column "zz" does not exist on bad2
CREATE TABLE bad2 (a INT, FOREIGN KEY (zz) REFERENCES customers)

statement error FOREIGN KEY: referenced column "zz" does not exist on customers
CREATE TABLE bad2 (a INT REFERENCES customers (zz))

statement error FOREIGN KEY: (column) expected
CREATE TABLE bad2 (a INT, FOREIGN KEY a REFERENCES customers)

statement error table does not exist
SELECT * FROM bad2
