# WHERE over a single table: comparisons with values and with other columns, OR, IN, LIKE,
# BETWEEN, NULL tests, and conditions naming columns the table does not have.

statement ok
CREATE TABLE items (id INT PRIMARY KEY, name TEXT, price FLOAT, cost FLOAT, code TEXT, qty INT)

statement ok
INSERT INTO items (id, name, price, cost, code, qty) VALUES (1, 'apple', 3, 2, '7', 10), (2, 'Banana', 1.5, 2, '07', 0), (3, 'cherry', 4, 4, 'x7', NULL), (4, 'date', 10, 2.5, '7.0', 5), (5, 'elder', NULL, 1, NULL, 5)

# A bare name on the right is the column of that name.
query rowsort
SELECT id FROM items WHERE price > cost
----
1
4

query rowsort
SELECT id FROM items WHERE price <= cost
----
2
3

query rowsort
SELECT id FROM items WHERE cost = price
----
3

statement error column "nosuch" does not exist
SELECT * FROM items WHERE nosuch = 1

statement error column "costs" does not exist
SELECT * FROM items WHERE price > costs

statement error column "nosuch" does not exist
SELECT * FROM items WHERE id = 1 OR nosuch IS NULL

# Equalities compare numbers by value, also on the key and on text columns.
query
SELECT name FROM items WHERE id = 2.0
----
Banana

query rowsort
SELECT id FROM items WHERE code = 7
----
1
2
4

query
SELECT id FROM items WHERE code = 'x7'
----
3

# Two equalities on one column both hold.
query
SELECT id FROM items WHERE qty = 5 AND qty = 10
----

query rowsort
SELECT id FROM items WHERE qty = 5 AND id = 4
----
4

query rowsort
SELECT id FROM items WHERE qty = 0 OR name = 'cherry'
----
2
3

query rowsort
SELECT id FROM items WHERE (qty = 0 OR qty = 10) AND price > 2
----
1

query rowsort
SELECT id FROM items WHERE id IN (1, 3, 9)
----
1
3

query rowsort
SELECT id FROM items WHERE id NOT IN (1, 3)
----
2
4
5

query rowsort
SELECT id FROM items WHERE name LIKE 'b%'
----
2

query rowsort
SELECT id FROM items WHERE price BETWEEN 2 AND 4
----
1
3

query rowsort
SELECT id FROM items WHERE price IS NULL
----
5

query rowsort
SELECT id FROM items WHERE qty IS NOT NULL AND qty < 6
----
2
4
5

# NULL satisfies no comparison.
query rowsort
SELECT id FROM items WHERE qty < 100
----
1
2
4
5

# OR with LIMIT: the whole condition decides which rows count.
query
SELECT id FROM items WHERE qty = 5 OR name = 'apple' ORDER BY id LIMIT 2
----
1
4

query
SELECT id FROM items WHERE price > 1 ORDER BY price DESC LIMIT 2 OFFSET 1
----
3
1
