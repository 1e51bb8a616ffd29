SET x = 1;
CREATE TABLE t (a INT, b TEXT);
COPY public.t (a, b) FROM stdin;
1	x\ty
2	\N
\.
SELECT $b$;$b$; -- c
/* d; */ INSERT INTO t VALUES (3, 'a;b');
