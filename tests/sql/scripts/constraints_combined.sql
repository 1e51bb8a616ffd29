# CHECK and FOREIGN KEY through UPDATE and DELETE statements.

statement ok
CREATE TABLE customers (id INT PRIMARY KEY, email TEXT UNIQUE, name TEXT)

statement ok
CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT REFERENCES customers, email TEXT REFERENCES customers (email), qty INT, CONSTRAINT qty_positive CHECK (qty > 0))

statement ok
INSERT INTO customers (id, email, name) VALUES (1, 'ann@x', 'Ann'), (2, 'cy@x', 'Cy'), (7, 'bob@x', 'Bob')

statement ok
INSERT INTO orders (id, customer_id, email, qty) VALUES (10, 7, 'bob@x', 1), (11, 7, NULL, 2)

# Deleting a referenced parent fails; an unreferenced one goes.
statement error FOREIGN KEY constraint failed: rows in orders still reference customers(id)=id=7 (ON DELETE RESTRICT)
DELETE FROM customers WHERE id = 7

statement ok
DELETE FROM customers WHERE id = 1

# A DELETE of many rows that meets a referenced one deletes none of them.
statement error FOREIGN KEY constraint failed: rows in orders still reference
DELETE FROM customers WHERE id > 0

query
SELECT id FROM customers ORDER BY id
----
2
7

# Updating a child without touching its key needs no parent; a missing parent is refused.
statement ok
UPDATE orders SET qty = 5 WHERE id = 10

statement error FOREIGN KEY constraint failed on orders: customer_id=99 has no matching customers(id)
UPDATE orders SET customer_id = 99 WHERE id = 10

statement ok
UPDATE orders SET customer_id = 2 WHERE id = 11

# CHECK on UPDATE, also row by row: a failure leaves every row as it was.
statement error CHECK constraint failed on orders: qty_positive
UPDATE orders SET qty = 0 WHERE id = 10

statement error CHECK constraint failed on orders: qty_positive
UPDATE orders SET qty = qty - 2

query
SELECT id, customer_id, qty FROM orders ORDER BY id
----
10 | 7 | 5
11 | 2 | 2

# A parent's unreferenced column changes; a referenced UNIQUE column does not while a child holds it.
statement ok
UPDATE customers SET name = 'Robert' WHERE id = 7

statement error FOREIGN KEY constraint failed: rows in orders still reference customers(email)=email=bob@x (ON DELETE RESTRICT)
UPDATE customers SET email = 'rob@x' WHERE id = 7

statement ok
UPDATE customers SET email = 'cyrus@x' WHERE id = 2

# Once its children are gone or point elsewhere, the parent can go.
statement ok
DELETE FROM orders WHERE customer_id = 7

statement ok
DELETE FROM customers WHERE id = 7

# RETURNING of a refused DELETE returns nothing and deletes nothing.
statement error FOREIGN KEY constraint failed: rows in orders still reference customers(id)=id=2 (ON DELETE RESTRICT)
DELETE FROM customers WHERE id = 2 RETURNING *

# A self-referencing chain: the parent goes only after its child.
statement ok
CREATE TABLE nodes (id INT PRIMARY KEY, parent_id INT REFERENCES nodes (id))

statement ok
INSERT INTO nodes (id, parent_id) VALUES (1, NULL), (2, 1)

statement error FOREIGN KEY constraint failed: rows in nodes still reference nodes(id)=id=1 (ON DELETE RESTRICT)
DELETE FROM nodes WHERE id = 1

statement ok
DELETE FROM nodes WHERE id = 2

statement ok
DELETE FROM nodes WHERE id = 1
