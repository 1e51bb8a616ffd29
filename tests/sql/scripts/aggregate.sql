# GROUP BY, HAVING and the aggregate functions COUNT, SUM, AVG, MIN and MAX.

statement ok
CREATE TABLE sales (id INT PRIMARY KEY, city TEXT, amount INT, price FLOAT, note TEXT)

statement ok
INSERT INTO sales (id, city, amount, price, note) VALUES (1, 'Paris', 10, 1.5, 'b'), (2, 'Oslo', 20, 2.5, NULL), (3, 'Paris', 30, NULL, 'a'), (4, 'Rome', NULL, 4, 'c'), (5, 'Oslo', 5, 0.125, 'x')

# One row per group, in order of first appearance.
query colnames
SELECT city, COUNT(*), SUM(amount), MIN(amount), MAX(amount) FROM sales GROUP BY city
----
city | count(*) | sum(amount) | min(amount) | max(amount)
Paris | 2 | 40 | 10 | 30
Oslo | 2 | 25 | 5 | 20
Rome | 1 | 0 | NULL | NULL

# A plain column beside aggregates groups by itself, without GROUP BY.
query
SELECT city, COUNT(*) FROM sales
----
Paris | 2
Oslo | 2
Rome | 1

# Aliases, and the default names keep the argument as written.
query colnames
SELECT COUNT(DISTINCT city), Sum(Amount) AS total, count(note) FROM sales
----
count(DISTINCT city) | total | count(note)
3 | 65 | 4

# AVG is rounded to two decimals.
query
SELECT AVG(amount), AVG(price) FROM sales
----
16.25 | 2.03

query
SELECT city, AVG(price) FROM sales WHERE city = 'Oslo' GROUP BY city
----
Oslo | 1.31

# GROUP BY a position or an output alias groups by that select item.
query
SELECT UPPER(city) AS c, COUNT(*) FROM sales GROUP BY 1 ORDER BY c
----
OSLO | 2
PARIS | 2
ROME | 1

query
SELECT UPPER(city) AS c, COUNT(*) AS n FROM sales GROUP BY c ORDER BY n DESC, c
----
OSLO | 2
PARIS | 2
ROME | 1

statement error GROUP BY position 3 is not in select list
SELECT city, COUNT(*) FROM sales GROUP BY 3

statement error aggregate functions are not allowed in GROUP BY
SELECT COUNT(*) AS n FROM sales GROUP BY n

statement error aggregate functions are not allowed in GROUP BY
SELECT city FROM sales GROUP BY COUNT(*)

# ORDER BY an aggregate, its alias or its position sorts the groups.
query
SELECT city, COUNT(*) FROM sales GROUP BY city ORDER BY COUNT(*) DESC, city
----
Oslo | 2
Paris | 2
Rome | 1

query
SELECT city, SUM(amount) AS total FROM sales GROUP BY city ORDER BY total
----
Rome | 0
Oslo | 25
Paris | 40

query
SELECT city FROM sales GROUP BY city ORDER BY SUM(amount) DESC
----
Paris
Oslo
Rome

query
SELECT city, MAX(amount) FROM sales GROUP BY city ORDER BY 2 NULLS FIRST
----
Rome | NULL
Oslo | 20
Paris | 30

statement error ORDER BY position 3 is not in select list
SELECT city, COUNT(*) FROM sales GROUP BY city ORDER BY 3

# Expressions over aggregates are one output column.
query colnames
SELECT city, SUM(amount) + COUNT(*) AS t, ROUND(AVG(price) * 2, 1) FROM sales GROUP BY city ORDER BY t
----
city | t | ROUND(AVG(price) * 2, 1)
Rome | 1 | 8
Oslo | 27 | 2.6
Paris | 42 | 3

query
SELECT SUM(amount) + SUM(id) AS t FROM sales
----
80

# An AS inside an item does not split it (numeric texts sort as numbers, as everywhere).
query colnames
SELECT CAST(amount AS TEXT) AS a, COUNT(*) FROM sales GROUP BY amount ORDER BY 2, a
----
a | count(*)
NULL | 1
5 | 1
10 | 1
20 | 1
30 | 1

# HAVING: aggregates (also ones not selected), aliases and group columns.
query
SELECT city, COUNT(*) FROM sales GROUP BY city HAVING COUNT(*) > 1 AND SUM(amount) > 30
----
Paris | 2

query
SELECT city, SUM(amount) AS total FROM sales GROUP BY city HAVING total < 30 OR city = 'Rome'
----
Oslo | 25
Rome | 0

query
SELECT COUNT(*) FROM sales GROUP BY city HAVING city > 'P'
----
2
1

query
SELECT COUNT(*) FROM sales HAVING COUNT(*) > 100
----

# MIN and MAX of text give the smallest and largest text.
query
SELECT MIN(city), MAX(city), MIN(note), MAX(note) FROM sales
----
Oslo | Rome | a | x

# An empty input: one row without group columns, none with them.
query
SELECT COUNT(*), SUM(amount), AVG(amount), MIN(amount) FROM sales WHERE id > 100
----
0 | 0 | NULL | NULL

query
SELECT city, COUNT(*) FROM sales WHERE id > 100 GROUP BY city
----

# COUNT(x) counts values that are not NULL; SUM of only NULLs is 0.
query
SELECT COUNT(amount), COUNT(*), SUM(note) FROM sales WHERE city = 'Rome'
----
0 | 1 | 0

# OFFSET and LIMIT over the groups; DISTINCT over the output rows.
query
SELECT city, COUNT(*) FROM sales GROUP BY city ORDER BY city LIMIT 1 OFFSET 1
----
Paris | 2

query
SELECT city FROM sales GROUP BY city OFFSET 3
----

query rowsort
SELECT DISTINCT COUNT(*) FROM sales GROUP BY city
----
1
2

# WHERE conditions the scan cannot hand to the engine are checked row by row.
query
SELECT city, SUM(amount) FROM sales WHERE lower(city) = 'paris' OR amount < 10 GROUP BY city
----
Paris | 40
Oslo | 5

statement error column "nosuch" does not exist
SELECT COUNT(*) FROM sales WHERE nosuch = 1

statement error aggregate function calls cannot be nested
SELECT SUM(COUNT(*)) FROM sales

statement error SUM(*) is not allowed
SELECT SUM(*) FROM sales

statement error expression "amount +"
SELECT SUM(amount +) FROM sales

statement error table does not exist
SELECT city, COUNT(*) FROM nosuch GROUP BY city

# Group keys: NULL is its own group, apart from the text <nil>; values never run together.
statement ok
CREATE TABLE keys (id INT PRIMARY KEY, a TEXT, b TEXT, n INT)

statement ok
INSERT INTO keys (id, a, b, n) VALUES (1, 'a|b', 'c', 1), (2, 'a', 'b|c', 2), (3, NULL, 'x', 3), (4, '<nil>', 'x', 4), (5, NULL, 'x', 5), (6, 'a|b', 'c', 6)

query
SELECT a, b, COUNT(*), SUM(n) FROM keys GROUP BY a, b
----
a|b | c | 2 | 7
a | b|c | 1 | 2
NULL | x | 2 | 8
<nil> | x | 1 | 4

query
SELECT COUNT(DISTINCT a), COUNT(a) FROM keys
----
3 | 4

# Integers beyond 2^53 stay exact in sums, group keys and MIN / MAX.
statement ok
CREATE TABLE big (id INT PRIMARY KEY, g INT, v INT)

statement ok
INSERT INTO big (id, g, v) VALUES (1, 9007199254740993, 9007199254740993), (2, 9007199254740992, 1), (3, 9007199254740993, 2)

query
SELECT g, COUNT(*), SUM(v), MAX(v) FROM big GROUP BY g ORDER BY g
----
9007199254740992 | 1 | 1 | 1
9007199254740993 | 2 | 9007199254740995 | 9007199254740993

# * in a grouped query stands for the table's columns, which then group the rows.
query
SELECT * FROM sales HAVING amount > 15 ORDER BY id
----
2 | Oslo | 20 | 2.5 | NULL
3 | Paris | 30 | NULL | a
