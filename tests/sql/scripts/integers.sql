# Integers beyond 2^53 stay exact: stored, read back, looked up by key and by index, compared and
# computed with. 9007199254740992 is 2^53; its neighbour 9007199254740993 has no float of its own
# (as a float it would be 2^53), so every case below tells the two apart.

statement ok
CREATE TABLE big (id INT PRIMARY KEY, n INT, b BIGINT, label TEXT)

statement ok
INSERT INTO big (id, n, b, label) VALUES (9007199254740992, 9007199254740992, 9007199254740992, 'two53'), (9007199254740993, 9007199254740993, 9007199254740993, 'next'), (-9007199254740993, -9007199254740993, -9007199254740993, 'negative'), (9223372036854775807, 9223372036854775807, 9223372036854775807, 'max'), (-9223372036854775808, -9223372036854775808, -9223372036854775808, 'min'), (5, 5, 5, 'small')

# Values read back digit for digit.
query rowsort
SELECT id, n, b, label FROM big
----
-9007199254740993 | -9007199254740993 | -9007199254740993 | negative
-9223372036854775808 | -9223372036854775808 | -9223372036854775808 | min
5 | 5 | 5 | small
9007199254740992 | 9007199254740992 | 9007199254740992 | two53
9007199254740993 | 9007199254740993 | 9007199254740993 | next
9223372036854775807 | 9223372036854775807 | 9223372036854775807 | max

# The key lookup finds the row itself, never its neighbour.
query
SELECT id, label FROM big WHERE id = 9007199254740993
----
9007199254740993 | next

query
SELECT label FROM big WHERE id = 9007199254740992
----
two53

query
SELECT label FROM big WHERE id = '9007199254740993'
----
next

query
SELECT label FROM big WHERE id = -9007199254740993
----
negative

query
SELECT label FROM big WHERE id = 9223372036854775807
----
max

# A column without an index is scanned, and the scan compares integers exactly.
query
SELECT label FROM big WHERE n = 9007199254740993
----
next

# A column whose type word stores values as given keeps its integers too.
query
SELECT label FROM big WHERE b = 9007199254740993
----
next

query
SELECT label FROM big WHERE b = 9007199254740992
----
two53

# Through an index: equality, and the first rows of a range.
statement ok
CREATE INDEX big_n ON big (n)

query
SELECT label FROM big WHERE n = 9007199254740993
----
next

query
SELECT label FROM big WHERE n = 9007199254740992
----
two53

query
SELECT label FROM big WHERE n > 9007199254740992 LIMIT 1
----
next

query rowsort
SELECT label FROM big WHERE n >= 9007199254740993 LIMIT 5
----
max
next

# The key refuses a second row with the same integer and takes its neighbour.
statement error
INSERT INTO big (id, n, b, label) VALUES (9007199254740993, 0, 0, 'again')

statement ok
INSERT INTO big (id, n, b, label) VALUES (9007199254740994, 9007199254740994, 9007199254740994, 'after')

query
SELECT label FROM big WHERE id = 9007199254740994
----
after

# Comparisons in the select list compare integers exactly, and integers with floats by value.
query rowsort
SELECT label, CASE WHEN n = 9007199254740993 THEN 'eq' ELSE 'ne' END, CASE WHEN n > 9007199254740992 THEN 'gt' ELSE 'le' END, n IN (9007199254740993) FROM big WHERE n > 9007199254740000 AND n < 9007199254741000
----
after | ne | gt | false
next | eq | gt | true
two53 | ne | le | false

query
SELECT 9007199254740993 = 9007199254740992, 9007199254740993 > 9007199254740992.0, 9007199254740992 = 9007199254740992.0, '9007199254740993' = 9007199254740992
----
false | true | true | false

query
SELECT NULLIF(9007199254740993, 9007199254740992), NULLIF(9007199254740993, '9007199254740993')
----
9007199254740993 | NULL

# Integer literals stay integers; integer arithmetic is exact while it fits 64 bits, and becomes
# a float past the range (2^63 prints as its shortest float digits). Division gives a float.
query
SELECT 9007199254740993, -9007199254740993, 9007199254740993 + 0, 9007199254740992 + 1, 9007199254740993 - 2, 3002399751580331 * 3, 9007199254740993 % 10
----
9007199254740993 | -9007199254740993 | 9007199254740993 | 9007199254740993 | 9007199254740991 | 9007199254740993 | 3

query
SELECT 9223372036854775807 + 1, 9007199254740993 / 1, -0, -5
----
9223372036854776000 | 9007199254740992 | -0 | -5

query
SELECT id + 1, id - 1, id * 1 FROM big WHERE id = 9007199254740993
----
9007199254740994 | 9007199254740992 | 9007199254740993

# Casts and the functions that leave an integer whole keep its digits.
query
SELECT CAST(9007199254740993 AS BIGINT), CAST('9007199254740993' AS INT), CAST(' 9007199254740993 ' AS INTEGER), CAST('12.7' AS INT)
----
9007199254740993 | 9007199254740993 | 9007199254740993 | 12

query
SELECT ABS(-9007199254740993), CEIL(9007199254740993), FLOOR(9007199254740993), ROUND(9007199254740993)
----
9007199254740993 | 9007199254740993 | 9007199254740993 | 9007199254740993

query
SELECT ABS(n), n + 0 FROM big WHERE id = -9007199254740993
----
9007199254740993 | -9007199254740993

# Conditions the scan evaluates itself (lists, OR, expressions, BETWEEN, ranges without a limit)
# compare integers exactly too, and ORDER BY sorts neighbours apart.
statement ok
CREATE TABLE near (id INT PRIMARY KEY, name TEXT)

statement ok
INSERT INTO near (id, name) VALUES (9007199254740993, 'b'), (9007199254740992, 'a'), (9007199254740994, 'c'), (1, 'one')

query rowsort
SELECT name FROM near WHERE id IN (9007199254740993)
----
b

query rowsort
SELECT name FROM near WHERE id NOT IN (9007199254740993, 1)
----
a
c

query rowsort
SELECT name FROM near WHERE id IN (1.0, '9007199254740994')
----
c
one

query rowsort
SELECT name FROM near WHERE id = 9007199254740993 OR name = 'x'
----
b

query rowsort
SELECT name FROM near WHERE id + 0 = 9007199254740993
----
b

query rowsort
SELECT name FROM near WHERE id BETWEEN 9007199254740993 AND 9007199254740993
----
b

query rowsort
SELECT name FROM near WHERE id > 9007199254740992
----
b
c

query rowsort
SELECT name FROM near WHERE id <= 9007199254740992 AND id > 1
----
a

query
SELECT name FROM near ORDER BY id DESC
----
c
b
a
one

query
SELECT name FROM near ORDER BY id + 0 DESC, name
----
c
b
a
one
