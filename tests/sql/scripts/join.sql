# Joins: two tables (INNER, LEFT, RIGHT, FULL, CROSS) and chains of three or more tables.
# Stored rows come in key order: customers 1, 2, 3; orders 10 to 14; items 100 to 103.

statement ok
CREATE TABLE customers (id INT PRIMARY KEY, name TEXT, city TEXT)

statement ok
INSERT INTO customers (id, name, city) VALUES (1, 'Ann', 'Oslo'), (2, 'Bob', 'Rome'), (3, 'Cy', NULL)

statement ok
CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT, amount INT)

statement ok
INSERT INTO orders (id, customer_id, amount) VALUES (10, 1, 100), (11, 1, 50), (12, 2, 70), (13, NULL, 5), (14, 9, 1)

statement ok
CREATE TABLE items (id INT PRIMARY KEY, order_id INT, sku TEXT)

statement ok
INSERT INTO items (id, order_id, sku) VALUES (100, 10, 'pen'), (101, 10, 'ink'), (102, 12, 'cup'), (103, 99, 'hat')

# Each left row in read order with its partners in read order.
query
SELECT o.id, c.name FROM orders o JOIN customers c ON o.customer_id = c.id
----
10 | Ann
11 | Ann
12 | Bob

# The ON equality may name the joined table first; INNER JOIN is JOIN.
query
SELECT o.id, c.name FROM orders o INNER JOIN customers c ON c.id = o.customer_id
----
10 | Ann
11 | Ann
12 | Bob

# A NULL join value finds no partner; outer joins pad the unmatched side with NULL.
query
SELECT o.id, c.name FROM orders o LEFT JOIN customers c ON o.customer_id = c.id
----
10 | Ann
11 | Ann
12 | Bob
13 | NULL
14 | NULL

query
SELECT o.id, c.name FROM orders o LEFT OUTER JOIN customers c ON c.id = o.customer_id
----
10 | Ann
11 | Ann
12 | Bob
13 | NULL
14 | NULL

query
SELECT o.id, c.name FROM orders o RIGHT JOIN customers c ON o.customer_id = c.id
----
10 | Ann
11 | Ann
12 | Bob
NULL | Cy

# FULL: the left rows in order, then the right rows without partner in order.
query
SELECT o.id, c.name FROM orders o FULL OUTER JOIN customers c ON o.customer_id = c.id
----
10 | Ann
11 | Ann
12 | Bob
13 | NULL
14 | NULL
NULL | Cy

# "*" names the left table's columns, then the right table's, by table name even with aliases.
query colnames
SELECT * FROM orders o JOIN customers c ON o.customer_id = c.id WHERE c.id = 2
----
orders.id | orders.customer_id | orders.amount | customers.id | customers.name | customers.city
12 | 2 | 70 | 2 | Bob | Rome

query colnames
SELECT c.*, o.amount FROM orders o JOIN customers c ON o.customer_id = c.id WHERE o.id = 12
----
customers.id | customers.name | customers.city | o.amount
2 | Bob | Rome | 70

# WHERE on the right table of a LEFT JOIN filters the joined rows, not the right rows before
# joining: left rows whose partner fails it are gone, not padded.
query
SELECT o.id FROM orders o LEFT JOIN customers c ON o.customer_id = c.id WHERE c.city = 'Oslo'
----
10
11

query
SELECT o.id FROM orders o LEFT JOIN customers c ON o.customer_id = c.id WHERE c.id IS NULL
----
13
14

# Conditions on one side, and conditions joined by OR.
query
SELECT o.id, c.name FROM orders o JOIN customers c ON o.customer_id = c.id WHERE o.amount >= 70 AND c.name LIKE 'a%'
----
10 | Ann

query
SELECT o.id FROM orders o JOIN customers c ON o.customer_id = c.id WHERE o.amount < 60 OR c.city = 'Rome'
----
11
12

# Further conjuncts of ON decide the partners, so an outer join pads where they fail.
query
SELECT o.id, c.name FROM orders o LEFT JOIN customers c ON o.customer_id = c.id AND c.city = 'Rome'
----
10 | NULL
11 | NULL
12 | Bob
13 | NULL
14 | NULL

query
SELECT o.id, c.name FROM orders o JOIN customers c ON (c.city = 'Oslo' AND o.customer_id = c.id)
----
10 | Ann
11 | Ann

# ORDER BY may name a column that is not selected; expressions and aliases are projected.
query
SELECT c.name FROM orders o JOIN customers c ON o.customer_id = c.id ORDER BY amount
----
Ann
Bob
Ann

query colnames
SELECT o.amount * 2 AS twice, UPPER(c.name) AS who FROM orders o JOIN customers c ON o.customer_id = c.id WHERE o.amount > 60 ORDER BY twice DESC
----
twice | who
200 | ANN
140 | BOB

query
SELECT DISTINCT c.name FROM orders o JOIN customers c ON o.customer_id = c.id ORDER BY c.name
----
Ann
Bob

query
SELECT o.id FROM orders o LEFT JOIN customers c ON o.customer_id = c.id ORDER BY o.id DESC LIMIT 2 OFFSET 1
----
13
12

# A join value matches by number when both sides read as numbers, else by its text.
statement ok
CREATE TABLE codes (code TEXT PRIMARY KEY, label TEXT)

statement ok
INSERT INTO codes (code, label) VALUES ('1', 'one'), ('2.0', 'two'), ('x', 'ex')

query
SELECT c.name, k.label FROM customers c JOIN codes k ON k.code = c.id
----
Ann | one
Bob | two

# Tables listed with commas, and CROSS JOIN, join every row with every row.
statement ok
CREATE TABLE sizes (n TEXT)

statement ok
INSERT INTO sizes (n) VALUES ('S'), ('L')

query
SELECT c.name, s.n FROM customers c CROSS JOIN sizes s
----
Ann | S
Ann | L
Bob | S
Bob | L
Cy | S
Cy | L

query
SELECT c.name, o.id FROM customers c, orders o WHERE o.customer_id = c.id
----
Ann | 10
Ann | 11
Bob | 12

query
SELECT c.name, s.n, o.id FROM customers AS c, sizes s, orders o WHERE o.customer_id = c.id AND s.n = 'S'
----
Ann | S | 10
Ann | S | 11
Bob | S | 12

query
SELECT c.name, o.id, s.n FROM customers c JOIN orders o ON o.customer_id = c.id, sizes s WHERE s.n = 'L'
----
Ann | 10 | L
Ann | 11 | L
Bob | 12 | L

# Chains: each step joins every accumulated row in order with its partners in order.
query
SELECT c.name, o.id, i.sku FROM customers c JOIN orders o ON o.customer_id = c.id JOIN items i ON i.order_id = o.id
----
Ann | 10 | pen
Ann | 10 | ink
Bob | 12 | cup

query
SELECT c.name, o.id, i.sku FROM customers c LEFT JOIN orders o ON o.customer_id = c.id LEFT JOIN items i ON i.order_id = o.id
----
Ann | 10 | pen
Ann | 10 | ink
Ann | 11 | NULL
Bob | 12 | cup
Cy | NULL | NULL

query
SELECT c.name, i.sku FROM customers c JOIN orders o ON c.id = o.customer_id JOIN items i ON o.id = i.order_id AND i.sku <> 'pen'
----
Ann | ink
Bob | cup

# An unqualified name reads the latest table in the chain that has it and found a partner.
query
SELECT id FROM customers c JOIN orders o ON o.customer_id = c.id LEFT JOIN items i ON i.order_id = o.id
----
100
101
11
102

# A chain sorts on columns it does not select, too.
query
SELECT i.sku FROM customers c JOIN orders o ON o.customer_id = c.id JOIN items i ON i.order_id = o.id ORDER BY amount, i.sku
----
cup
ink
pen

query
SELECT DISTINCT c.name FROM customers c JOIN orders o ON o.customer_id = c.id JOIN items i ON i.order_id = o.id LIMIT 5
----
Ann
Bob

query colnames
SELECT * FROM customers c JOIN orders o ON o.customer_id = c.id JOIN items i ON i.order_id = o.id WHERE i.sku = 'cup'
----
customers.id | customers.name | customers.city | orders.id | orders.customer_id | orders.amount | items.id | items.order_id | items.sku
2 | Bob | Rome | 12 | 2 | 70 | 102 | 12 | cup

query
SELECT c.name, o.id, i.sku FROM customers c JOIN orders o ON o.customer_id = c.id CROSS JOIN sizes s JOIN items i ON i.order_id = o.id WHERE s.n = 'L' ORDER BY i.id
----
Ann | 10 | pen
Ann | 10 | ink
Bob | 12 | cup

# Errors.
statement error missing ON clause
SELECT * FROM orders JOIN customers

statement error JOIN: missing table name
SELECT * FROM orders JOIN ON orders.id = customers.id

statement error invalid ON: o.customer_id < c.id
SELECT * FROM orders o JOIN customers c ON o.customer_id < c.id

statement error left table nosuch:
SELECT * FROM nosuch n JOIN customers c ON n.id = c.id

statement error right table nosuch:
SELECT * FROM customers c JOIN nosuch n ON n.id = c.id

statement error FROM nosuch:
SELECT * FROM nosuch n JOIN customers c ON n.id = c.id JOIN orders o ON o.customer_id = c.id

statement error JOIN nosuch:
SELECT * FROM customers c JOIN orders o ON o.customer_id = c.id JOIN nosuch n ON n.id = c.id

statement error RIGHT JOIN in a 3+-table chain is not supported (only INNER and LEFT) — rewrite the RIGHT as a LEFT JOIN by swapping its sides, or reduce the query to 2 tables
SELECT * FROM customers c JOIN orders o ON o.customer_id = c.id RIGHT JOIN items i ON i.order_id = o.id

statement error FULL JOIN in a 3+-table chain is not supported
SELECT * FROM customers c JOIN orders o ON o.customer_id = c.id FULL OUTER JOIN items i ON i.order_id = o.id

statement error column "nosuch" does not exist
SELECT o.id FROM orders o JOIN customers c ON o.customer_id = c.id WHERE nosuch = 1

# A join phrase inside a quoted string is text.
query
SELECT o.id FROM orders o JOIN customers c ON o.customer_id = c.id WHERE c.name = 'x JOIN y ON z'
----

# Unqualified ON operands are found in whichever table has them, in either order.
query
SELECT o.id, i.sku FROM orders o JOIN items i ON order_id = id WHERE o.amount = 100
----
10 | pen
10 | ink

query
SELECT c.name, o.id FROM customers c JOIN orders o ON customer_id = c.id WHERE o.amount = 100
----
Ann | 10

# WHERE conditions on one table of a chain: the first table and inner joins filter before joining,
# a LEFT-joined table only after (its missing partners are NULL there).
query
SELECT c.name, o.id, i.sku FROM customers c JOIN orders o ON o.customer_id = c.id LEFT JOIN items i ON i.order_id = o.id WHERE c.name = 'Ann' AND o.amount > 60
----
Ann | 10 | pen
Ann | 10 | ink

query
SELECT c.name, o.id FROM customers c JOIN orders o ON o.customer_id = c.id LEFT JOIN items i ON i.order_id = o.id WHERE i.sku IS NULL OR i.sku = 'cup'
----
Ann | 11
Bob | 12

query
SELECT c.name, o.id FROM customers c JOIN orders o ON o.customer_id = c.id LEFT JOIN items i ON i.order_id = o.id WHERE i.sku = 'cup'
----
Bob | 12

# A select item that is no expression fails the statement, in either kind of join.
statement error expression "c.name +":
SELECT c.name + FROM customers c JOIN orders o ON o.customer_id = c.id

statement error expression "c.name +":
SELECT c.name + FROM customers c JOIN orders o ON o.customer_id = c.id JOIN items i ON i.order_id = o.id

# Self-joins: a qualifier both tables answer to names the one without alias.
statement ok
CREATE TABLE staff (id INT PRIMARY KEY, boss INT, name TEXT)

statement ok
INSERT INTO staff (id, boss, name) VALUES (1, NULL, 'Ada'), (2, 1, 'Ben'), (3, 1, 'Cid'), (4, 2, 'Dot')

query
SELECT staff.name, b.name FROM staff JOIN staff b ON b.id = staff.boss
----
Ben | Ada
Cid | Ada
Dot | Ben

query
SELECT staff.name, b.name FROM staff JOIN staff b ON staff.boss = b.id WHERE b.name = 'Ben'
----
Dot | Ben

query
SELECT s.name, b.name, c.name FROM staff s JOIN staff b ON b.id = s.boss JOIN staff c ON c.id = b.boss
----
Dot | Ben | Ada

query
SELECT s.name, b.name FROM staff s LEFT JOIN staff b ON b.id = s.boss JOIN staff c ON c.id = s.id ORDER BY s.id
----
Ada | NULL
Ben | Ada
Cid | Ada
Dot | Ben

# ORDER BY a qualified column sorts by that table's value, though the right table has a column of
# the same bare name (a left row without partner sorts by its own id, not by NULL).
query
SELECT c.name, o.id FROM customers c LEFT JOIN orders o ON o.customer_id = c.id ORDER BY c.id DESC, o.id
----
Cy | NULL
Bob | 12
Ann | 10
Ann | 11
