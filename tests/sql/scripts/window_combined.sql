# Window functions over grouped rows, over joined rows and inside derived tables.

statement ok
CREATE TABLE emp (id INT PRIMARY KEY, dept TEXT, salary INT)

statement ok
INSERT INTO emp (id, dept, salary) VALUES (1, 'eng', 100), (2, 'eng', 120), (3, 'ops', 90), (4, 'eng', 120), (5, 'ops', 80), (6, 'hr', 70)

statement ok
CREATE TABLE dept (code TEXT PRIMARY KEY, name TEXT)

statement ok
INSERT INTO dept (code, name) VALUES ('eng', 'Engineering'), ('ops', 'Operations'), ('hr', 'People')

# A window call is no aggregation: SUM(...) OVER () keeps one row per input row.
query
SELECT id, SUM(salary) OVER () AS total FROM emp ORDER BY id
----
1 | 580
2 | 580
3 | 580
4 | 580
5 | 580
6 | 580

# Grouped rows with a window: the ranking sorts the groups by the grouped SUM; ORDER BY, LIMIT and
# OFFSET apply to the grouped output.
query colnames
SELECT dept, SUM(salary) AS total, RANK() OVER (ORDER BY SUM(salary) DESC) AS r FROM emp GROUP BY dept ORDER BY r
----
dept | total | r
eng | 340 | 1
ops | 170 | 2
hr | 70 | 3

query
SELECT dept, SUM(salary) AS total, RANK() OVER (ORDER BY SUM(salary) DESC) AS r FROM emp GROUP BY dept ORDER BY r LIMIT 1 OFFSET 1
----
ops | 170 | 2

# A window argument that is a grouped expression reads its result.
query
SELECT dept, COUNT(*) AS n, SUM(COUNT(*)) OVER () AS everyone FROM emp GROUP BY dept ORDER BY dept
----
eng | 3 | 6
hr | 1 | 6
ops | 2 | 6

query
SELECT dept, COUNT(*) AS n, SUM(n) OVER (ORDER BY dept) AS running FROM emp GROUP BY dept ORDER BY dept
----
eng | 3 | 3
hr | 1 | 4
ops | 2 | 6

query
SELECT dept, MAX(salary) AS top, LAG(dept) OVER (ORDER BY MAX(salary)) AS below FROM emp GROUP BY dept ORDER BY top
----
hr | 70 | NULL
ops | 90 | hr
eng | 120 | ops

# Without plain items the GROUP BY expressions stand in: one row per group, holding only n.
query colnames
SELECT COUNT(*) OVER () AS n FROM emp GROUP BY dept
----
n
3
3
3

query
SELECT dept, ROW_NUMBER() OVER (ORDER BY dept DESC) AS rn FROM emp GROUP BY dept HAVING COUNT(*) > 1 ORDER BY rn
----
ops | 1
eng | 2

statement error SELECT list has no non-window column to group by
SELECT COUNT(*) OVER () AS n FROM emp HAVING COUNT(*) > 1

# Over joined rows.
query
SELECT e.id, d.name, ROW_NUMBER() OVER (PARTITION BY d.name ORDER BY e.salary DESC) AS rn FROM emp e JOIN dept d ON e.dept = d.code ORDER BY e.id
----
1 | Engineering | 3
2 | Engineering | 1
3 | Operations | 1
4 | Engineering | 2
5 | Operations | 2
6 | People | 1

query
SELECT e.id, SUM(e.salary) OVER (ORDER BY e.id) AS running FROM emp e LEFT JOIN dept d ON e.dept = d.code WHERE d.name <> 'People' ORDER BY e.id
----
1 | 100
2 | 220
3 | 310
4 | 430
5 | 510

# Inside a derived table: the window runs before the outer WHERE.
query
SELECT id, rn FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY salary DESC, id) AS rn FROM emp) AS x WHERE rn <= 2 ORDER BY rn
----
2 | 1
4 | 2

query
WITH ranked AS (SELECT id, dept, RANK() OVER (PARTITION BY dept ORDER BY salary DESC) AS r FROM emp) SELECT id, dept FROM ranked WHERE r = 1 ORDER BY id
----
2 | eng
3 | ops
4 | eng
6 | hr
