# Aggregation over joined, derived and WITH rows, UNION of grouped branches, and windows over
# groups.

statement ok
CREATE TABLE c (id INT PRIMARY KEY, name TEXT, city TEXT)

statement ok
CREATE TABLE o (id INT PRIMARY KEY, cid INT, amount INT)

statement ok
INSERT INTO c (id, name, city) VALUES (1, 'Ann', 'Paris'), (2, 'Bob', 'Oslo'), (3, 'Cid', 'Paris')

statement ok
INSERT INTO o (id, cid, amount) VALUES (1, 1, 10), (2, 1, 20), (3, 2, 5), (4, 9, 7)

# GROUP BY over a join: qualified names, ORDER BY an aggregate, HAVING.
query
SELECT c.city, COUNT(*), SUM(o.amount) FROM c JOIN o ON c.id = o.cid GROUP BY c.city ORDER BY SUM(o.amount) DESC
----
Paris | 2 | 30
Oslo | 1 | 5

query
SELECT c.name, COUNT(o.id) AS n FROM c LEFT JOIN o ON c.id = o.cid GROUP BY c.name HAVING COUNT(o.id) < 2 ORDER BY n, c.name
----
Cid | 0
Bob | 1

query
SELECT COUNT(*), SUM(o.amount), MAX(c.name) FROM c JOIN o ON c.id = o.cid
----
3 | 35 | Bob

# Over a derived table and a WITH query.
query
SELECT city, COUNT(*) FROM (SELECT city FROM c WHERE id > 1) AS d GROUP BY city ORDER BY city
----
Oslo | 1
Paris | 1

query
WITH big AS (SELECT cid, amount FROM o WHERE amount > 6) SELECT cid, SUM(amount) FROM big GROUP BY cid ORDER BY cid
----
1 | 30
9 | 7

# A grouped derived table read by an outer query.
query
SELECT MAX(total) FROM (SELECT cid, SUM(amount) AS total FROM o GROUP BY cid) AS s
----
30

# Grouped UNION branches; UNION keys do not run together.
query rowsort
SELECT city, COUNT(*) FROM c GROUP BY city UNION SELECT 'Paris', 2
----
Oslo | 1
Paris | 2

query rowsort
SELECT 'a|b', 'c' UNION SELECT 'a', 'b|c'
----
a | b|c
a|b | c

query rowsort
SELECT NULL UNION SELECT '<nil>'
----
<nil>
NULL

# A subquery in WHERE and HAVING of a grouped query.
query
SELECT cid, SUM(amount) FROM o WHERE cid IN (SELECT id FROM c) GROUP BY cid ORDER BY cid
----
1 | 30
2 | 5

query
SELECT cid FROM o GROUP BY cid HAVING SUM(amount) > (SELECT MIN(amount) FROM o) ORDER BY cid
----
1
9

# Window functions over grouped rows.
query
SELECT city, COUNT(*) AS n, RANK() OVER (ORDER BY COUNT(*) DESC) FROM c GROUP BY city ORDER BY city
----
Oslo | 1 | 2
Paris | 2 | 1

query
SELECT cid, SUM(amount), SUM(SUM(amount)) OVER (ORDER BY cid) FROM o GROUP BY cid ORDER BY cid
----
1 | 30 | 30
2 | 5 | 35
9 | 7 | 42

# A window call alone does not make the query grouped.
query
SELECT id, COUNT(*) OVER () FROM c ORDER BY id
----
1 | 3
2 | 3
3 | 3
