# SELECT without FROM.

query colnames
SELECT 1 AS a, 'x' AS b
----
a | b
1 | x

query colnames
SELECT 1+1, x, UPPER('q')
----
1+1 | x | UPPER('q')
2 | NULL | Q

statement error empty SELECT
SELECT

statement error sequence "nosuch" does not exist
SELECT nextval('nosuch')
