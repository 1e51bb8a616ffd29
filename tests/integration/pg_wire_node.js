// node-postgres over the extended protocol: unnamed and named statements, typed rows, a write
// with its count, parameters with quotes, and an aborted transaction.
const assert = require('assert');
const { Client } = require('pg');

(async () => {
  const c = new Client({ host: '127.0.0.1', port: Number(process.argv[2]), user: 'alice', database: 'shop' });
  await c.connect();
  await c.query('CREATE TABLE node_t (id INTEGER PRIMARY KEY, name TEXT, score REAL)');
  const ins = await c.query('INSERT INTO node_t (id, name, score) VALUES ($1, $2, $3)', [1, "o'neil \\ x", 2.5]);
  assert.strictEqual(ins.command, 'INSERT');
  assert.strictEqual(ins.rowCount, 1);
  await c.query('INSERT INTO node_t (id, name, score) VALUES ($1, $2, $3)', [2, 'two', 3]);

  const r = await c.query('SELECT id, name, score FROM node_t WHERE id = $1', [1]);
  assert.deepStrictEqual(r.fields.map((f) => f.name), ['id', 'name', 'score']);
  assert.deepStrictEqual(r.rows, [{ id: '1', name: "o'neil \\ x", score: 2.5 }]);

  for (const id of [1, 2, 1]) {
    const n = await c.query({ name: 'by_id', text: 'SELECT name FROM node_t WHERE id = $1', values: [id] });
    assert.strictEqual(n.rows[0].name, id === 1 ? "o'neil \\ x" : 'two');
  }
  const none = await c.query('SELECT name FROM node_t WHERE id = $1', [42]);
  assert.strictEqual(none.rowCount, 0);
  assert.deepStrictEqual(none.fields.map((f) => f.name), ['name']);

  await c.query('BEGIN');
  await c.query('INSERT INTO node_t (id, name, score) VALUES ($1, $2, $3)', [3, 'gone', 0]);
  await assert.rejects(c.query('SELECT * FROM missing'), (e) => e.code === '42000');
  await assert.rejects(c.query('SELECT 1'), (e) => e.code === '25P02');
  await c.query('ROLLBACK');
  const count = await c.query('SELECT COUNT(*) AS n FROM node_t');
  assert.strictEqual(count.rows[0].n, '2');
  await c.end();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
