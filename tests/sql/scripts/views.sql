# CREATE [OR REPLACE] VIEW and DROP VIEW: what they accept, refuse and store. Reading through views
# needs derived tables and is covered where those run.

statement ok
CREATE TABLE customers (id INT PRIMARY KEY, name TEXT, total INT)

statement ok
INSERT INTO customers (id, name, total) VALUES (1, 'Ann', 500), (2, 'Bob', 20)

statement ok
CREATE VIEW Top_Customers AS SELECT id, name FROM customers WHERE total > 100;

statement error view TOP_CUSTOMERS already exists (use CREATE OR REPLACE VIEW to overwrite)
CREATE VIEW TOP_CUSTOMERS AS SELECT id FROM customers

statement ok
CREATE OR REPLACE VIEW top_customers AS SELECT id FROM customers

# The stored name keeps the letter case of the last definition; the body is kept as written.
query colnames
SELECT name, body, columns FROM __views__
----
name | body | columns
top_customers | SELECT id FROM customers | ["id"]

# A schema qualifier is dropped.
statement ok
CREATE VIEW public.one AS SELECT 1 AS n

statement error CREATE VIEW pg_v: this name prefix is reserved (system tables / catalog emulation)
CREATE VIEW pg_v AS SELECT 1

statement error CREATE VIEW __v: this name prefix is reserved
CREATE VIEW __v AS SELECT 1

statement error CREATE VIEW Information_Schema_x: this name prefix is reserved
CREATE VIEW Information_Schema_x AS SELECT 1

statement error CREATE VIEW v: expected AS SELECT ...
CREATE VIEW v (a, b) AS SELECT 1, 2

statement error CREATE VIEW v: expected AS SELECT ...
CREATE VIEW v AS

statement error CREATE VIEW v: the body must be a SELECT (or WITH ... SELECT)
CREATE VIEW v AS VALUES (1)

statement error CREATE VIEW: view name expected
CREATE VIEW (v) AS SELECT 1

statement error CREATE VIEW public.: view name expected after schema qualifier
CREATE VIEW public. AS SELECT 1

statement error CREATE VIEW Customers: a table with this name already exists
CREATE VIEW Customers AS SELECT 1

statement error CREATE VIEW v: a view cannot reference itself (recursive views are not supported)
CREATE VIEW v AS SELECT * FROM v

# A longer word that holds the name is no reference.
statement ok
CREATE VIEW v AS SELECT 1 AS vx

statement error CREATE VIEW w: the body doesn't execute: table does not exist
CREATE VIEW w AS SELECT * FROM missing

statement error view w does not exist
DROP VIEW w

statement ok
DROP VIEW IF EXISTS nope

statement error view nope does not exist
DROP VIEW nope

statement error DROP VIEW: one view per statement
DROP VIEW v, one

statement ok
DROP VIEW public.V CASCADE

query rowsort
SELECT name FROM __views__
----
one
top_customers

statement error view v does not exist
DROP VIEW v

# A failed replacement keeps the view as it was.
statement error CREATE VIEW one: the body doesn't execute
CREATE OR REPLACE VIEW one AS SELECT nope FROM missing

query
SELECT body FROM __views__ WHERE name = 'one'
----
SELECT 1 AS n

# A body that draws from a sequence is not run at creation: defining a view takes no value.
statement ok
CREATE SEQUENCE s

statement ok
CREATE VIEW next_ids AS SELECT nextval('s') AS id

statement error currval of sequence "s" is not yet defined in this session
SELECT currval('s')

# Views that refer to each other in a cycle (stored by hand here) fail every query that reads them.
statement ok
INSERT INTO __views__ (name, body) VALUES ('ring_a', 'SELECT * FROM ring_b'), ('ring_b', 'SELECT * FROM ring_a')

statement error view expansion exceeded 10 passes — views reference each other in a cycle (recursive views are not supported)
SELECT * FROM ring_a

# A stored body that could break out of its parentheses is never written into a query.
statement ok
INSERT INTO __views__ (name, body) VALUES ('broken', 'SELECT 1) AS x, customers --')

statement error view broken has a malformed stored body
SELECT * FROM broken
