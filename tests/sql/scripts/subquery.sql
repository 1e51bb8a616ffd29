# Subqueries in WHERE and in the select list: IN, NOT IN, EXISTS, NOT EXISTS and scalar values.
# Cases that need aggregation in the subquery or the outer query are in the cross-stage scripts.

statement ok
CREATE TABLE customers (id INT PRIMARY KEY, name TEXT, region TEXT)

statement ok
CREATE TABLE orders (id INT PRIMARY KEY, cid INT, total INT, note TEXT)

statement ok
INSERT INTO customers (id, name, region) VALUES (1, 'ann', 'n'), (2, 'bob', 's'), (3, 'cy', 'n'), (4, 'dee', NULL)

statement ok
INSERT INTO orders (id, cid, total, note) VALUES (10, 1, 5, 'x'), (11, 1, 20, '(SELECT 1)'), (12, 2, 15, 'it''s'), (13, NULL, 7, NULL)

# ---- IN and NOT IN ----

query rowsort
SELECT id FROM customers WHERE id IN (SELECT cid FROM orders)
----
1
2

# A NULL among the values leaves NOT IN unknown for every row, as SQL has it.
query rowsort
SELECT id FROM customers WHERE id NOT IN (SELECT cid FROM orders)
----

query rowsort
SELECT id FROM customers WHERE id NOT IN (SELECT cid FROM orders WHERE cid IS NOT NULL)
----
3
4

# Over no rows IN is false and NOT IN true, for a NULL operand too.
query rowsort
SELECT id FROM customers WHERE region IN (SELECT note FROM orders WHERE total > 100)
----

query rowsort
SELECT id FROM customers WHERE region NOT IN (SELECT note FROM orders WHERE total > 100)
----
1
2
3
4

query rowsort
SELECT id FROM customers WHERE NOT (id IN (SELECT cid FROM orders WHERE total > 100)) AND id < 3
----
1
2

# The subquery keyword in any letter case, and a blank after the parenthesis.
query rowsort
SELECT id FROM customers WHERE id IN (Select cid FROM orders WHERE total > 10)
----
1
2

query rowsort
SELECT id FROM customers WHERE id IN ( select cid from orders where total > 10 ) AND region = 'n'
----
1

# Values come back as literals: quotes and text that looks like SQL stay text.
query rowsort
SELECT id FROM orders WHERE note IN (SELECT note FROM orders WHERE id IN (11, 12))
----
11
12

query rowsort
SELECT id FROM orders WHERE note = '(SELECT 1)'
----
11

query rowsort
SELECT name FROM customers WHERE name = '(SELECT name FROM customers)' OR name = 'x IN (SELECT 1)'
----

# ---- EXISTS and NOT EXISTS ----

# Uncorrelated: decided by whether the subquery has rows.
query rowsort
SELECT id FROM customers WHERE EXISTS (SELECT 1 FROM orders WHERE total > 100)
----

query rowsort
SELECT id FROM customers WHERE NOT EXISTS (SELECT 1 FROM orders WHERE total > 100) AND id > 2
----
3
4

query rowsort
SELECT id FROM customers WHERE EXISTS (SELECT id FROM orders WHERE total = 20) AND id < 3
----
1
2

# Correlated by one equality: the inner table is read once.
query rowsort
SELECT id FROM customers c WHERE EXISTS (SELECT 1 FROM orders o WHERE o.cid = c.id AND o.total > 10)
----
1
2

query rowsort
SELECT id FROM customers c WHERE NOT EXISTS (SELECT 1 FROM orders o WHERE o.cid = c.id AND o.total > 10)
----
3
4

query rowsort
SELECT id FROM customers WHERE NOT EXISTS (SELECT 1 FROM orders WHERE orders.cid = customers.id)
----
3
4

# Conditions before and after the EXISTS stay in place; an unqualified inner column is the inner
# table's; LIMIT does not change whether a row exists.
query rowsort
SELECT id FROM customers x WHERE region = 'n' AND NOT EXISTS (SELECT 1 FROM orders WHERE cid = x.id LIMIT 1) OR id = 2
----
2
3

query rowsort
SELECT id FROM customers c WHERE EXISTS (SELECT 1 FROM orders o WHERE c.id = o.cid) AND EXISTS (SELECT 1 FROM orders o WHERE o.cid = c.id AND o.note = 'it''s')
----
2

# A subquery that names the outer table as its own correlates nothing.
query rowsort
SELECT id FROM customers WHERE EXISTS (SELECT 1 FROM customers WHERE customers.id = 4)
----
1
2
3
4

# Tied by something else than one equality: computed row by row.
query rowsort
SELECT id FROM customers c WHERE EXISTS (SELECT 1 FROM orders o WHERE o.total > c.id * 5)
----
1
2
3

query rowsort
SELECT id FROM customers c WHERE NOT EXISTS (SELECT 1 FROM orders o WHERE o.total > c.id * 5) OR id = 1
----
1
4

# ---- scalar subqueries in WHERE ----

query rowsort
SELECT id FROM customers WHERE id = (SELECT cid FROM orders WHERE id = 12)
----
2

query rowsort
SELECT id FROM customers WHERE id - (SELECT cid FROM orders WHERE id = 12) = 1
----
3

# No row reads as NULL, which equals nothing.
query rowsort
SELECT id FROM customers WHERE region = (SELECT region FROM customers WHERE id = 4)
----

query rowsort
SELECT id FROM customers WHERE (SELECT note FROM orders WHERE id = 99) IS NULL AND id = 1
----
1

# ---- what fails the statement ----

statement error table does not exist
SELECT id FROM customers WHERE id NOT IN (SELECT id FROM missing)

statement error table does not exist
SELECT id FROM customers WHERE EXISTS (SELECT 1 FROM missing)

statement error more than one row returned by a subquery used as an expression
SELECT id FROM customers WHERE id = (SELECT cid FROM orders)

statement error subquery has too many columns
SELECT id FROM customers WHERE id IN (SELECT cid, total FROM orders)

statement error subquery must return only one column
SELECT id FROM customers WHERE id = (SELECT cid, total FROM orders WHERE id = 10)

statement error a correlated IN subquery is not supported; write it as EXISTS
SELECT id FROM customers c WHERE 15 IN (SELECT total FROM orders o WHERE o.cid = c.id)

# ---- correlated values in WHERE ----

statement ok
CREATE TABLE limits (cid INT PRIMARY KEY, cap INT)

statement ok
INSERT INTO limits (cid, cap) VALUES (1, 10), (2, 20)

# One equality: the inner table is read once into a hash by its key.
query rowsort
SELECT id FROM orders o WHERE total > (SELECT cap FROM limits l WHERE l.cid = o.cid)
----
11

query rowsort
SELECT id, (SELECT cap FROM limits l WHERE l.cid = o.cid) AS cap FROM orders o WHERE (SELECT cap FROM limits l WHERE l.cid = o.cid) IS NULL
----
13 | NULL

# Any other shape runs once per distinct outer value.
query rowsort
SELECT id FROM customers c WHERE 10 < (SELECT total FROM orders o WHERE o.cid = c.id ORDER BY total DESC LIMIT 1)
----
1
2

query rowsort
SELECT s.id FROM (SELECT id FROM customers) s WHERE EXISTS (SELECT 1 FROM orders o WHERE o.cid = s.id) AND s.id > (SELECT cid FROM orders WHERE id = 10)
----
2

statement error more than one row returned by a subquery used as an expression
SELECT id FROM customers c WHERE 10 < (SELECT total FROM orders o WHERE o.cid = c.id)

# ---- the select list ----

query rowsort colnames
SELECT id, (SELECT name FROM customers c WHERE c.id = orders.cid) AS who FROM orders
----
id | who
10 | ann
11 | ann
12 | bob
13 | NULL

# Without an alias an item is named by the subquery's column.
query rowsort colnames
SELECT id, (SELECT note FROM orders o WHERE o.cid = c.id AND o.total > 10) FROM customers c
----
id | note
1 | (SELECT 1)
2 | it's
3 | NULL
4 | NULL

query rowsort
SELECT id, EXISTS (SELECT 1 FROM orders o WHERE o.cid = c.id) AS has, NOT EXISTS (SELECT 1 FROM orders o WHERE o.cid = c.id) AS hasnt FROM customers c
----
1 | true | false
2 | true | false
3 | false | true
4 | false | true

# A shape that cannot be hashed runs once per distinct outer value.
query rowsort
SELECT id, (SELECT total FROM orders o WHERE o.cid = c.id ORDER BY total DESC LIMIT 1) AS top FROM customers c
----
1 | 20
2 | 15
3 | NULL
4 | NULL

query
SELECT id, (SELECT name FROM customers c WHERE c.id = o.cid) AS who FROM orders o WHERE cid IS NOT NULL ORDER BY who DESC, id LIMIT 2
----
12 | bob
10 | ann

statement error more than one row returned by a subquery used as an expression
SELECT id, (SELECT total FROM orders o WHERE o.cid = c.id) FROM customers c

query colnames
SELECT (SELECT name FROM customers WHERE id = 2), (SELECT note FROM orders WHERE id = 12) AS n, 1 + (SELECT cid FROM orders WHERE id = 12) AS k
----
name | n | k
bob | it's | 3

query colnames
SELECT id, EXISTS (SELECT 1 FROM orders o WHERE o.cid = c.id), (SELECT o.note AS memo FROM orders o WHERE o.id = c.id + 10) FROM customers c WHERE id < 3 ORDER BY id
----
id | exists | memo
1 | true | (SELECT 1)
2 | true | it's

query
SELECT EXISTS (SELECT 1 FROM customers WHERE id = 9) AS e, 2 IN (SELECT cid FROM orders) AS i, 2 NOT IN (SELECT cid FROM orders WHERE cid > 5) AS j
----
false | true | true

query rowsort
SELECT id, CASE WHEN id IN (SELECT cid FROM orders WHERE total > 100) THEN 'y' ELSE 'n' END AS f, id + 1 NOT IN (SELECT cid FROM orders WHERE total > 100) AS g FROM customers WHERE id < 3
----
1 | n | true
2 | n | true

query rowsort
SELECT id, (SELECT name FROM customers WHERE id = 1) AS first FROM customers WHERE id > 2
----
3 | ann
4 | ann
