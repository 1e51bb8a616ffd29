# Window functions over the rows of one table: numbering, ranking, offsets, frames and the
# window aggregates. The rows come in their read order (by key), which ties keep.

statement ok
CREATE TABLE emp (id INT PRIMARY KEY, dept TEXT, salary INT)

statement ok
INSERT INTO emp (id, dept, salary) VALUES (1, 'eng', 100), (2, 'eng', 120), (3, 'ops', 90), (4, 'eng', 120), (5, 'ops', 80), (6, 'hr', 70)

# Each department numbered from the highest salary down; equal salaries keep their read order.
query colnames
SELECT id, dept, ROW_NUMBER() OVER (PARTITION BY dept ORDER BY salary DESC) AS rn FROM emp ORDER BY id
----
id | dept | rn
1 | eng | 3
2 | eng | 1
3 | ops | 1
4 | eng | 2
5 | ops | 2
6 | hr | 1

query
SELECT id, row_number() over () AS n FROM emp WHERE salary >= 80
----
1 | 1
2 | 2
3 | 3
4 | 4
5 | 5

# The windows see every row the WHERE clause keeps; ORDER BY, OFFSET and LIMIT come after them.
query
SELECT id, ROW_NUMBER() OVER (ORDER BY salary) AS rn FROM emp ORDER BY rn DESC LIMIT 2 OFFSET 1
----
2 | 5
1 | 4

# An item without AS is stored and shown as __win<position>.
query colnames
SELECT id, RANK() OVER (ORDER BY salary DESC), dept FROM emp WHERE dept = 'eng'
----
id | __win1 | dept
1 | 3 | eng
2 | 1 | eng
4 | 1 | eng

statement ok
CREATE TABLE r (id INT PRIMARY KEY, s INT)

statement ok
INSERT INTO r (id, s) VALUES (1, 10), (2, 20), (3, 20), (4, 30)

query
SELECT id, RANK() OVER (ORDER BY s) AS rk, DENSE_RANK() OVER (ORDER BY s) AS dr, RANK() OVER () AS flat, DENSE_RANK() OVER () AS dflat FROM r
----
1 | 1 | 1 | 1 | 1
2 | 2 | 2 | 1 | 1
3 | 2 | 2 | 1 | 1
4 | 4 | 3 | 1 | 1

statement ok
CREATE TABLE ten (id INT PRIMARY KEY, v INT, w TEXT)

statement ok
INSERT INTO ten (id, v, w) VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, NULL), (4, 40, 'd'), (5, 50, 'e'), (6, 60, 'f'), (7, 70, 'g'), (8, 80, 'h'), (9, 90, 'i'), (10, 100, 'j')

# NTILE follows n * i / count + 1: ten rows in four buckets are 3, 2, 3, 2 rows.
query
SELECT id, NTILE(4) OVER (ORDER BY id) AS q, NTILE() OVER (ORDER BY id) AS one FROM ten ORDER BY id
----
1 | 1 | 1
2 | 1 | 1
3 | 1 | 1
4 | 2 | 1
5 | 2 | 1
6 | 3 | 1
7 | 3 | 1
8 | 3 | 1
9 | 4 | 1
10 | 4 | 1

query
SELECT id, NTILE(5) OVER (ORDER BY id) AS b FROM ten WHERE id <= 3
----
1 | 1
2 | 2
3 | 4

statement error argument of NTILE must be a positive integer, got "0"
SELECT NTILE(0) OVER (ORDER BY id) AS b FROM ten

statement error argument of NTILE must be a positive integer, got "v"
SELECT NTILE(v) OVER (ORDER BY id) AS b FROM ten

# Without PARTITION BY the rows are one partition even when there are none, so the check runs.
statement error argument of NTILE must be a positive integer, got "0"
SELECT NTILE(0) OVER () AS b FROM ten WHERE id > 100

query
SELECT NTILE(0) OVER (PARTITION BY v) AS b FROM ten WHERE id > 100
----

# LAG and LEAD: the offset (1 when absent or no integer; negative looks the other way), the
# default read as a literal, never as a column.
query
SELECT id, LAG(v) OVER (ORDER BY id) AS p1, LAG(v, 2, 0) OVER (ORDER BY id) AS p2, LAG(v, x) OVER (ORDER BY id) AS px, LAG(v, -1) OVER (ORDER BY id) AS nx, LEAD(v, 1, 'none') OVER (ORDER BY id) AS l1, LAG(v, 1, w) OVER (ORDER BY id) AS lw FROM ten WHERE id <= 4
----
1 | NULL | 0 | NULL | 20 | 20 | w
2 | 10 | 0 | 10 | 30 | 30 | 10
3 | 20 | 10 | 20 | 40 | 40 | 20
4 | 30 | 20 | 30 | NULL | none | 30

query
SELECT id, LEAD(w) OVER (PARTITION BY id % 2 ORDER BY id DESC) AS nxt FROM ten WHERE id <= 6
----
1 | NULL
2 | NULL
3 | a
4 | b
5 | NULL
6 | d

# The default frame counts rows: ties on ORDER BY after the current row are not in it.
statement ok
CREATE TABLE q (k INT PRIMARY KEY, id INT, q INT, v INT)

statement ok
INSERT INTO q (k, id, q, v) VALUES (1, 1, 1, 5), (2, 2, 1, 6), (3, 2, 1, 7), (4, 3, 1, 8)

query
SELECT k, SUM(q) OVER (ORDER BY id) AS rows_sum, SUM(q) OVER (ORDER BY id RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS range_sum FROM q
----
1 | 1 | 1
2 | 2 | 3
3 | 3 | 3
4 | 4 | 4

query
SELECT k, LAST_VALUE(v) OVER (ORDER BY id) AS own, LAST_VALUE(v) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS last, FIRST_VALUE(v) OVER (ORDER BY id DESC) AS first FROM q
----
1 | 5 | 8 | 8
2 | 6 | 8 | 8
3 | 7 | 8 | 8
4 | 8 | 8 | 8

# A numeric RANGE frame measures distances on the ORDER BY value, the other way round when it
# descends.
statement ok
CREATE TABLE tt (id INT PRIMARY KEY, t INT, label TEXT)

statement ok
INSERT INTO tt (id, t, label) VALUES (1, 1, 'a'), (2, 4, 'b'), (3, 10, 'c'), (4, 12, 'd')

query
SELECT id, SUM(t) OVER (ORDER BY t RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING) AS near, FIRST_VALUE(t) OVER (ORDER BY t DESC RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING) AS head, COUNT(*) OVER (ORDER BY t RANGE BETWEEN 3 FOLLOWING AND 100 FOLLOWING) AS later FROM tt
----
1 | 5 | 4 | 3
2 | 5 | 4 | 2
3 | 22 | 12 | 0
4 | 22 | 12 | 0

statement error RANGE frame with a numeric offset requires a numeric, non-NULL ORDER BY column — label holds a; use ROWS, or filter/convert the column
SELECT SUM(t) OVER (ORDER BY label RANGE 1 PRECEDING) AS s FROM tt

statement ok
INSERT INTO tt (id, t, label) VALUES (5, NULL, 'e')

statement error RANGE frame with a numeric offset requires a numeric, non-NULL ORDER BY column — t holds <nil>; use ROWS, or filter/convert the column
SELECT SUM(t) OVER (ORDER BY t RANGE BETWEEN 1 PRECEDING AND CURRENT ROW) AS s FROM tt

# The window aggregates: COUNT(*) counts rows, COUNT(v) non-NULL values; over an empty frame
# COUNT is 0 and the others NULL.
query
SELECT id, COUNT(*) OVER () AS n, COUNT(w) OVER () AS nw, COUNT(*) OVER (ROWS BETWEEN 1 FOLLOWING AND 1 PRECEDING) AS e, SUM(v) OVER (ROWS BETWEEN 1 FOLLOWING AND 1 PRECEDING) AS es, AVG(v) OVER (ROWS BETWEEN 1 FOLLOWING AND 1 PRECEDING) AS ea, MIN(v) OVER (ROWS BETWEEN 1 FOLLOWING AND 1 PRECEDING) AS emin, MAX(w) OVER (ROWS BETWEEN 1 FOLLOWING AND 1 PRECEDING) AS emax FROM ten WHERE id <= 3
----
1 | 3 | 2 | 0 | NULL | NULL | NULL | NULL
2 | 3 | 2 | 0 | NULL | NULL | NULL | NULL
3 | 3 | 2 | 0 | NULL | NULL | NULL | NULL

# A bare number is a column name: no column is named 1, so COUNT(1) counts no value and SUM(1)
# sums none. An expression is evaluated.
query
SELECT id, COUNT(1) OVER () AS c1, SUM(1) OVER () AS s1, SUM(v + 0) OVER () AS sv FROM ten WHERE id <= 2
----
1 | 0 | NULL | 30
2 | 0 | NULL | 30

statement ok
CREATE TABLE mix (id INT PRIMARY KEY, n INT, t TEXT)

statement ok
INSERT INTO mix (id, n, t) VALUES (1, 1, '1'), (2, 2, '2.5'), (3, 2, 'apple'), (4, NULL, 'pear')

query
SELECT id, AVG(n) OVER () AS avg_n, SUM(t) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND 1 FOLLOWING) AS sum_t, MAX(t) OVER () AS max_t, MIN(t) OVER (ORDER BY id DESC) AS min_t FROM mix
----
1 | 1.67 | 3.5 | pear | 1
2 | 1.67 | 3.5 | pear | 2.5
3 | 1.67 | 3.5 | pear | apple
4 | 1.67 | 3.5 | pear | pear

# Sliding frames.
query
SELECT id, SUM(v) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) AS s3, MAX(v) OVER (ORDER BY id ROWS 2 PRECEDING) AS m3, AVG(v) OVER (ORDER BY id ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING) AS rest FROM ten WHERE id <= 5
----
1 | 30 | 10 | 30
2 | 60 | 20 | 35
3 | 90 | 30 | 40
4 | 120 | 40 | 45
5 | 90 | 50 | 50

# Items run in select-list order: a later item reads an earlier one's results by name, and a
# result named like a column replaces that column's values.
query
SELECT id, ROW_NUMBER() OVER (ORDER BY v DESC) AS rn, LAG(rn) OVER (ORDER BY id) AS prev FROM ten WHERE id <= 3
----
1 | 3 | NULL
2 | 2 | 3
3 | 1 | 2

query
SELECT id, SUM(v) OVER (ORDER BY id) AS v FROM ten WHERE id <= 3
----
1 | 10
2 | 30
3 | 60

query colnames
SELECT id, ROW_NUMBER() OVER (ORDER BY id DESC) AS "row number" FROM ten WHERE id <= 2
----
id | row number
1 | 2
2 | 1

# PARTITION BY groups NULLs together; * stays beside window items.
query
SELECT *, COUNT(*) OVER (PARTITION BY w) AS same FROM ten WHERE id >= 3 AND id <= 4
----
3 | 30 | NULL | 1
4 | 40 | d | 1

query
SELECT DISTINCT dept, COUNT(*) OVER (PARTITION BY dept) AS n FROM emp ORDER BY n DESC, dept
----
eng | 3
ops | 2
hr | 1

# A window call is a whole select item.
statement error window function inside a larger expression is not supported ("ROW_NUMBER() OVER (ORDER BY id) rn") — a window call must be a top-level SELECT item; compute it in a subquery and apply the expression outside
SELECT ROW_NUMBER() OVER (ORDER BY id) rn FROM emp

statement error window function inside a larger expression is not supported ("SUM(salary) OVER (ORDER BY id) + 1")
SELECT SUM(salary) OVER (ORDER BY id) + 1 AS s FROM emp

statement error malformed OVER clause in "SUM(salary) OVER w": expected '(' after OVER
SELECT SUM(salary) OVER w AS s FROM emp

statement error malformed ROWS BETWEEN frame clause: "BETWEEN 1 PRECEDING"
SELECT SUM(salary) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING) AS s FROM emp

statement error invalid frame offset "-1 PRECEDING"
SELECT SUM(salary) OVER (ORDER BY id ROWS -1 PRECEDING) AS s FROM emp

statement error unsupported frame bound "UNBOUNDED"
SELECT SUM(salary) OVER (ORDER BY id ROWS UNBOUNDED) AS s FROM emp

statement error RANGE frame with a numeric offset requires exactly one ORDER BY column (got 2)
SELECT SUM(salary) OVER (ORDER BY dept, id RANGE BETWEEN 5 PRECEDING AND CURRENT ROW) AS s FROM emp

statement error RANGE frame with a numeric offset requires exactly one ORDER BY column (got 0)
SELECT SUM(salary) OVER (RANGE 5 PRECEDING) AS s FROM emp

# RANGE without an offset needs no single ORDER BY item.
query
SELECT id, COUNT(*) OVER (ORDER BY dept, salary RANGE UNBOUNDED PRECEDING) AS n FROM emp ORDER BY id
----
1 | 1
2 | 3
3 | 6
4 | 3
5 | 5
6 | 4
