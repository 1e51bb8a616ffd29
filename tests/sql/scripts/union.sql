# UNION and UNION ALL: branches run as SELECTs of their own; the trailing ORDER BY, LIMIT and
# OFFSET apply to the whole union.

statement ok
CREATE TABLE a (id INT PRIMARY KEY, name TEXT)

statement ok
INSERT INTO a (id, name) VALUES (1, 'Ann'), (2, 'Bob'), (3, NULL)

statement ok
CREATE TABLE b (id INT PRIMARY KEY, a_id INT)

statement ok
INSERT INTO b (id, a_id) VALUES (1, 2), (2, 9), (3, NULL)

query
SELECT 1 UNION SELECT 1
----
1

query
SELECT 1 UNION ALL SELECT 1
----
1
1

query
select 1 union all select 2 Union Select 2
----
1
2

# UNION de-duplicates everything before it; a later UNION ALL keeps every row of its branch.
query
SELECT 1 UNION SELECT 1 UNION ALL SELECT 1
----
1
1

# Column names are the first branch's; the tail sorts and pages the whole union, NULL first.
query colnames
SELECT id FROM a UNION SELECT a_id FROM b ORDER BY id LIMIT 3
----
id
NULL
1
2

query
SELECT id FROM a UNION SELECT a_id FROM b ORDER BY 1 DESC LIMIT 2 OFFSET 1
----
3
2

query
SELECT name FROM a WHERE name IS NOT NULL UNION ALL SELECT 'Zed' ORDER BY name DESC
----
Zed
Bob
Ann

query
SELECT id FROM a WHERE id = 1 UNION (SELECT a_id FROM b WHERE id = 2)
----
1
9

# Keys of de-duplication keep values apart: separators inside texts, and NULL against any text.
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

query
SELECT 1, 'x' UNION SELECT 1.0, 'x'
----
1 | x

# UNION inside quotes or parentheses does not split the statement.
query
SELECT 'one UNION two'
----
one UNION two

statement error UNION branches have different column counts (2 vs 1)
SELECT id, name FROM a UNION SELECT id FROM b

statement error UNION branch 2: 
SELECT id FROM a UNION SELECT id FROM nosuch

statement error is not an output column of the UNION
SELECT id FROM a UNION SELECT a_id FROM b ORDER BY nosuch
