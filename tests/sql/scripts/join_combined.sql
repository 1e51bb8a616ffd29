# Joins together with aggregation, windows, subqueries, derived tables, WITH and views.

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

# Grouped joins.
query
SELECT c.name, COUNT(*) AS n, SUM(o.amount) AS total FROM customers c JOIN orders o ON o.customer_id = c.id GROUP BY c.name ORDER BY c.name
----
Ann | 2 | 150
Bob | 1 | 70

query
SELECT c.name, COUNT(o.id) FROM customers c LEFT JOIN orders o ON o.customer_id = c.id GROUP BY c.name ORDER BY c.name
----
Ann | 2
Bob | 1
Cy | 0

query
SELECT c.name FROM customers c JOIN orders o ON o.customer_id = c.id GROUP BY c.name HAVING SUM(o.amount) > 100
----
Ann

query
SELECT COUNT(*) FROM customers c JOIN orders o ON o.customer_id = c.id JOIN items i ON i.order_id = o.id
----
3

query
SELECT c.name, COUNT(*) AS n FROM customers c, orders o, items i WHERE o.customer_id = c.id AND i.order_id = o.id GROUP BY c.name ORDER BY n DESC
----
Ann | 2
Bob | 1

# Window functions over joined rows.
query
SELECT o.id, ROW_NUMBER() OVER (PARTITION BY c.name ORDER BY o.amount) AS rn FROM orders o JOIN customers c ON o.customer_id = c.id ORDER BY o.id
----
10 | 2
11 | 1
12 | 1

query
SELECT o.id, SUM(o.amount) OVER (ORDER BY o.id) AS running FROM orders o JOIN customers c ON o.customer_id = c.id ORDER BY o.id
----
10 | 100
11 | 150
12 | 220

query
SELECT c.name, i.sku, RANK() OVER (ORDER BY o.amount DESC) AS r FROM customers c JOIN orders o ON o.customer_id = c.id JOIN items i ON i.order_id = o.id ORDER BY i.id
----
Ann | pen | 1
Ann | ink | 1
Bob | cup | 3

# A derived table, a WITH query and a view as a side of a join.
query
SELECT c.name, t.total FROM customers c JOIN (SELECT customer_id, SUM(amount) AS total FROM orders GROUP BY customer_id) t ON t.customer_id = c.id ORDER BY c.name
----
Ann | 150
Bob | 70

query
WITH big AS (SELECT id, customer_id FROM orders WHERE amount >= 70) SELECT c.name, big.id FROM big JOIN customers c ON c.id = big.customer_id ORDER BY big.id
----
Ann | 10
Bob | 12

statement ok
CREATE VIEW placed AS SELECT id, name FROM customers WHERE city IS NOT NULL

query
SELECT p.name, o.id FROM placed p JOIN orders o ON o.customer_id = p.id ORDER BY o.id
----
Ann | 10
Ann | 11
Bob | 12

# Subqueries in a join's WHERE clause and select list.
query
SELECT o.id FROM orders o JOIN customers c ON o.customer_id = c.id WHERE c.id IN (SELECT customer_id FROM orders WHERE amount > 60) ORDER BY o.id
----
10
11
12

query
SELECT o.id, (SELECT MAX(amount) FROM orders) AS top FROM orders o JOIN customers c ON o.customer_id = c.id ORDER BY o.id
----
10 | 100
11 | 100
12 | 100

# UNION of grouped branches, and a union inside a subquery.
query
SELECT customer_id, COUNT(*) FROM orders WHERE customer_id IS NOT NULL GROUP BY customer_id UNION ALL SELECT 0, COUNT(*) FROM items ORDER BY 1
----
0 | 4
1 | 2
2 | 1
9 | 1

query
SELECT name FROM customers WHERE id IN (SELECT customer_id FROM orders WHERE amount > 90 UNION SELECT 3) ORDER BY name
----
Ann
Cy
