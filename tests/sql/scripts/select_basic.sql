# Projection, aliases, expressions, ORDER BY, DISTINCT, OFFSET and LIMIT of single-table SELECTs.

statement ok
CREATE TABLE people (id INT PRIMARY KEY, Name TEXT, city TEXT, age INT)

statement ok
INSERT INTO people (id, Name, city, age) VALUES (1, 'ann', 'Oslo', 31), (2, 'bob', 'Rome', 25), (3, 'cy', 'Oslo', 47), (4, 'di', 'Lima', NULL), (5, 'ed', 'Rome', 25)

# The star lists the visible columns under the names they were created with.
query colnames
SELECT * FROM people ORDER BY id
----
id | Name | city | age
1 | ann | Oslo | 31
2 | bob | Rome | 25
3 | cy | Oslo | 47
4 | di | Lima | NULL
5 | ed | Rome | 25

# A qualified star is the star.
query colnames
SELECT people.* FROM people WHERE id = 3
----
id | Name | city | age
3 | cy | Oslo | 47

query colnames
SELECT p.*, age + 1 AS next FROM people p WHERE id = 1
----
id | Name | city | age | next
1 | ann | Oslo | 31 | 32

# Column items find their column in any letter case; expressions are named as written.
query colnames
SELECT NAME, name AS n, UPPER(name), age * 2 AS "double age", 'x' FROM people WHERE id = 2
----
NAME | n | UPPER(name) | double age | 'x'
bob | bob | BOB | 50 | x

# A column the table does not have reads as NULL in the select list.
query colnames
SELECT id, nosuch FROM people WHERE id = 1
----
id | nosuch
1 | NULL

statement error expression "age +": 
SELECT age + FROM people

# ORDER BY an alias, a position, a name in another letter case, a column not selected.
query
SELECT name AS n FROM people ORDER BY n DESC LIMIT 2
----
ed
di

query
SELECT name, age FROM people ORDER BY 2 DESC, 1 LIMIT 3
----
cy | 47
ann | 31
bob | 25

query
SELECT id FROM people ORDER BY CITY, ID DESC LIMIT 3
----
4
3
1

query
SELECT name FROM people ORDER BY age, id DESC
----
di
ed
bob
ann
cy

query
SELECT UPPER(name) AS u FROM people ORDER BY u LIMIT 2 OFFSET 1
----
BOB
CY

# DISTINCT before OFFSET and LIMIT, over the projected values.
query
SELECT DISTINCT city FROM people ORDER BY city
----
Lima
Oslo
Rome

query
SELECT DISTINCT city FROM people ORDER BY city LIMIT 1 OFFSET 1
----
Oslo

query rowsort
SELECT DISTINCT age FROM people WHERE id > 1
----
25
47
NULL

# OFFSET at or past the end leaves nothing; a LIMIT below 1 is no limit.
query
SELECT id FROM people ORDER BY id OFFSET 5
----

query
SELECT id FROM people ORDER BY id LIMIT 2 OFFSET 9
----

query
SELECT id FROM people ORDER BY id LIMIT -1 OFFSET 3
----
4
5

query
SELECT id FROM people ORDER BY id LIMIT 0
----
1
2
3
4
5

query rowsort
SELECT id FROM people LIMIT 10
----
1
2
3
4
5

statement error table does not exist
SELECT * FROM nosuch
