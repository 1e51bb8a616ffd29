# Soundness of single-table SELECTs: statements that do not parse fail instead of answering,
# select-list items and ORDER BY items that are expressions are evaluated, and the clauses after
# the table are read or refused, never skipped.

statement ok
CREATE TABLE people (id INT PRIMARY KEY, name TEXT, city TEXT, age INT, active BOOL)

statement ok
INSERT INTO people (id, name, city, age, active) VALUES (1, 'ann', 'Oslo', 31, TRUE), (2, 'Bob', 'Rome', 25, FALSE), (3, 'cy', 'Oslo', NULL, TRUE), (4, 'al', 'Lima', 47, NULL)

# ---- text that is no single statement fails ----

statement error multiple statements in one request are not supported
SELECT 1; SELECT 2

statement error multiple statements in one request are not supported
SELECT * FROM people WHERE id = 1; DROP TABLE people

query
SELECT COUNT(*) FROM people
----
4

statement error syntax error: unclosed parenthesis
SELECT (age FROM people

statement error expression "id FROMs"
SELECT id FROMs

statement error syntax error at or near "SELECTX"
SELECTX 1

statement error $1
SELECT $1

statement error syntax error at or near "garbage"
SELECT id FROM people p garbage

statement error unterminated /* comment
SELECT 1 /* never closed

# Comments outside literals are blanks.
query
-- c
SELECT 1
----
1

query
SELECT 1 -- c
----
1

query
SELECT name FROM people /* the first */ WHERE id = 1 -- comment
----
ann

query
SELECT '-- not a comment' AS t
----
-- not a comment

# ---- LIMIT, OFFSET, FETCH and locking clauses ----

statement error LIMIT must be an integer, got "abc"
SELECT id FROM people LIMIT abc

statement error LIMIT must be an integer, got "1.5"
SELECT id FROM people LIMIT 1.5

statement error SELECT ... FOR UPDATE is not supported yet
SELECT id FROM people WHERE id = 1 FOR UPDATE

query
SELECT id FROM people ORDER BY id FETCH FIRST 2 ROWS ONLY
----
1
2

query
SELECT id FROM people ORDER BY id OFFSET 1 ROWS FETCH NEXT 1 ROW ONLY
----
2

# Keywords against a parenthesis.
query
SELECT id FROM people ORDER BY(age)LIMIT(2)
----
3
2

# ---- select-list expressions ----

query colnames
SELECT id, age > 28 AS old, name LIKE 'a%', NOT NOT active AS a FROM people ORDER BY id
----
id | old | name LIKE 'a%' | a
1 | true | true | true
2 | false | false | false
3 | NULL | false | true
4 | true | true | NULL

query colnames
SELECT id, age IS TRUE AS t, active IS NOT FALSE AS nf, age BETWEEN 20 AND 30 AS young, age > id AND active AS x FROM people ORDER BY id
----
id | t | nf | young | x
1 | true | true | false | true
2 | true | false | true | false
3 | false | true | false | false
4 | true | true | false | false

query colnames
SELECT DISTINCT(city) FROM people ORDER BY city
----
city
Lima
Oslo
Rome

# Kept on purpose: a column the table does not have, and a function outside the library, read as
# NULL in the select list.
query colnames
SELECT id, nosuch, no_such_fn(age) AS f FROM people WHERE id = 1
----
id | nosuch | f
1 | NULL | NULL

# A name after an expression is no alias (SELECT id FROMs must not answer a column FROMs).
statement error expression "age + 1 years"
SELECT age + 1 years FROM people

# A star among other items stands for the table's columns.
query colnames
SELECT *, age + 1 AS next FROM people WHERE id = 2
----
id | name | city | age | active | next
2 | Bob | Rome | 25 | false | 26

# ---- ORDER BY ----

# NULL sorts as the lowest value unless NULLS FIRST / LAST says otherwise.
query
SELECT id FROM people ORDER BY age + 0 DESC
----
4
1
2
3

query
SELECT name FROM people ORDER BY LOWER(name)
----
al
ann
Bob
cy

query
SELECT name FROM people ORDER BY name
----
Bob
al
ann
cy

query
SELECT id FROM people ORDER BY -age
----
3
4
1
2

query
SELECT id FROM people ORDER BY age NULLS LAST
----
2
1
4
3

query
SELECT id FROM people ORDER BY age DESC NULLS FIRST LIMIT 2
----
3
4

# Columns of the table that are not selected.
query
SELECT name FROM people ORDER BY city, age DESC
----
al
ann
cy
Bob

statement error ORDER BY: column "nosuch" does not exist
SELECT name FROM people ORDER BY nosuch

statement error ORDER BY: column "nosuch" does not exist
SELECT name FROM people ORDER BY nosuch + 1 DESC

statement error ORDER BY position 3 is not in select list
SELECT id, name FROM people ORDER BY 3

# What one sort may hold is bounded.
statement error ORDER BY has 129 items; at most 128 are allowed
SELECT id FROM people ORDER BY id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id, id
