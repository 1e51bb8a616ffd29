# WHERE answers what SQL means or fails: expressions as operands, NOT and NULL, text literals
# against text columns, keywords against parentheses, IN lists, LIKE by character, and text that
# is no condition (a second statement, a comment, deep nesting) refused.

statement ok
CREATE TABLE people (id INT PRIMARY KEY, name TEXT, age INT, code TEXT, created TEXT)

statement ok
INSERT INTO people (id, name, age, code, created) VALUES (1, 'ann', 31, '7', '2024-05-01 10:00:00'), (2, 'bob', 30, '007', '2024-05-02 11:00:00'), (3, 'Bob', 25, '7.0', '2024-05-01 23:59:59'), (4, 'Иван', NULL, '7e0', NULL), (5, 'ed', 47, 'nan', '2024-06-01 00:00:00'), (6, NULL, 35, NULL, '2024-06-02 00:00:00')

# Operands that are expressions are evaluated.
query rowsort
SELECT id FROM people WHERE age + 0 > 40
----
5

query rowsort
SELECT id FROM people WHERE age * 2 = 60
----
2

query rowsort
SELECT id FROM people WHERE age = id + 29
----
6

query rowsort
SELECT id FROM people WHERE DATE(created) = '2024-05-01'
----
1
3

query rowsort
SELECT id FROM people WHERE DATE(created) < CURRENT_DATE AND DATE(created) >= '2024-06-01'
----
5
6

# The function is applied and the comparison keeps letter case.
query rowsort
SELECT id FROM people WHERE name = UPPER('bob')
----

query rowsort
SELECT id FROM people WHERE name = LOWER('BOB')
----
2

query rowsort
SELECT id FROM people WHERE LOWER(name) = 'bob'
----
2
3

# NOT applies to the condition after it; NULL satisfies neither a test nor its negation.
query rowsort
SELECT id FROM people WHERE NOT age = 30
----
1
3
5
6

query rowsort
SELECT id FROM people WHERE NOT age > 30
----
2
3

query rowsort
SELECT id FROM people WHERE age NOT BETWEEN 25 AND 35
----
5

query rowsort
SELECT id FROM people WHERE age BETWEEN 25 AND 35
----
1
2
3
6

query rowsort
SELECT id FROM people WHERE age NOT IN (30, 31)
----
3
5
6

query rowsort
SELECT id FROM people WHERE name NOT LIKE 'b%'
----
1
4
5

query rowsort
SELECT id FROM people WHERE NOT (age > 30 OR name = 'bob')
----
3

query rowsort
SELECT id FROM people WHERE NOT name IS NULL AND NOT (age IS NULL)
----
1
2
3
5

# A quoted literal against a TEXT column compares text; a bare number compares numbers.
query rowsort
SELECT id FROM people WHERE code = '7'
----
1

query rowsort
SELECT id FROM people WHERE code = 7
----
1
2
3
4

query rowsort
SELECT id FROM people WHERE code = 'nan'
----
5

query rowsort
SELECT id FROM people WHERE code IN ('7', 'nan')
----
1
5

query rowsort
SELECT id FROM people WHERE code IN (7)
----
1
2
3
4

# A NULL in the list: NOT IN holds for no row, IN only where an item matches.
query rowsort
SELECT id FROM people WHERE age NOT IN (30, NULL)
----

query rowsort
SELECT id FROM people WHERE age IN (30, NULL)
----
2

# Keywords written against a parenthesis.
query rowsort
SELECT id FROM people WHERE(age > 40)
----
5

query rowsort
SELECT id FROM people WHERE NOT(age > 30)
----
2
3

query rowsort
SELECT id FROM people WHERE (age > 40)OR(age < 26)
----
3
5

query rowsort
SELECT id FROM people WHERE age > 26 AND(name = 'bob' OR(id = 1))
----
1
2

# LIKE: '_' is one character, '%' and '_' see a number's text.
query rowsort
SELECT id FROM people WHERE name LIKE 'Ив_н'
----
4

query rowsort
SELECT id FROM people WHERE age LIKE '3_'
----
1
2
6

query rowsort
SELECT id FROM people WHERE id LIKE '%5'
----
5

# Text that is no condition is refused, never folded into a literal.
statement error
SELECT name FROM people WHERE id = 1; DROP TABLE people

statement error cannot read
SELECT name FROM people WHERE id = 1 2

statement error not a literal
SELECT name FROM people WHERE id IN (1, 2 3)

statement error LIKE pattern
SELECT name FROM people WHERE name LIKE 'a%' x

query
SELECT count(*) FROM people
----
6

# Equality and range on the key still find their rows.
query
SELECT name FROM people WHERE id = 2
----
bob

query rowsort
SELECT name FROM people WHERE id > 4 LIMIT 5
----
ed
NULL
