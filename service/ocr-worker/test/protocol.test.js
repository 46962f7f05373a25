'use strict';
// The worker process and its protocol: --check, the ready line, bad
// requests, partial reads, the end of input.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const { startWorker, WORKER } = require('../dev-helpers');
const { parseHeader, whatIsMissing } = require('../worker');

const missing = whatIsMissing();
const needsModels = { skip: missing ? 'models not installed: ' + missing : false };
const NO_MODELS = { WORDGUARD_PPOCR_MODELS: '/nonexistent/wordguard-ppocr-models' };

test('request headers: what is accepted and what is not', () => {
  assert.deepStrictEqual(parseHeader('{"id":4,"width":3,"height":2,"channels":1}'), {
    id: 4,
    width: 3,
    height: 2,
    channels: 1
  });
  assert.deepStrictEqual(parseHeader('{"id":5,"width":4096,"height":1,"channels":3,"extra":true}'), {
    id: 5,
    width: 4096,
    height: 1,
    channels: 3
  });
  const bad = [
    ['not json', 0],
    ['[1,2]', 0],
    ['{"width":3,"height":2,"channels":1}', 0],
    ['{"id":1.5,"width":3,"height":2,"channels":1}', 0],
    ['{"id":6,"width":0,"height":2,"channels":1}', 6],
    ['{"id":6,"width":4097,"height":2,"channels":1}', 6],
    ['{"id":6,"width":3,"height":-1,"channels":1}', 6],
    ['{"id":6,"width":"3","height":2,"channels":1}', 6],
    ['{"id":6,"width":3,"height":2,"channels":2}', 6],
    ['{"id":6,"width":3,"height":2}', 6]
  ];
  for (const [line, id] of bad) {
    const r = parseHeader(line);
    assert.ok(r.error, line);
    assert.strictEqual(r.id, id, line);
  }
});

test('--check is silent and succeeds when everything is there', needsModels, () => {
  const r = spawnSync(process.execPath, [WORKER, '--check'], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0);
  assert.strictEqual(r.stdout, '');
});

test('--check says in one line what is missing', () => {
  const r = spawnSync(process.execPath, [WORKER, '--check'], {
    encoding: 'utf8',
    env: Object.assign({}, process.env, NO_MODELS)
  });
  assert.strictEqual(r.status, 1);
  const lines = r.stdout.split('\n').filter(Boolean);
  assert.strictEqual(lines.length, 1);
  assert.match(lines[0], /ch_PP-OCRv4_det_infer\.onnx/);
});

test('without models the worker says it is not ready and ends with 1', async () => {
  const w = startWorker([], NO_MODELS);
  const ready = await w.next();
  assert.strictEqual(ready.ready, false);
  assert.match(ready.error, /model/);
  assert.strictEqual((await w.exited).code, 1);
});

test('ready line, then the end of input ends the worker with 0', needsModels, async () => {
  const w = startWorker();
  const ready = await w.next();
  assert.deepStrictEqual(Object.keys(ready), ['ready', 'engine', 'loadMs']);
  assert.strictEqual(ready.ready, true);
  assert.strictEqual(ready.engine, 'PP-OCRv4');
  assert.ok(Number.isInteger(ready.loadMs) && ready.loadMs >= 0);
  w.child.stdin.end();
  assert.strictEqual((await w.exited).code, 0);
  assert.strictEqual(w.rest(), '');
});

// Starts a worker, writes `chunks` after the ready line (then closes the
// input when `end`), and returns its replies and exit code.
async function exchange(chunks, opts) {
  const w = startWorker();
  const ready = await w.next();
  assert.strictEqual(ready.ready, true);
  for (const c of chunks) {
    w.child.stdin.write(c);
    if (opts && opts.pause) await new Promise((r) => setTimeout(r, opts.pause));
  }
  if (!opts || opts.end !== false) w.child.stdin.end();
  const exit = await w.exited;
  // every line on stdout is one JSON reply
  const out = [];
  for (;;) {
    const more = await Promise.race([w.nextRaw(), new Promise((r) => setTimeout(() => r(null), 50))]);
    if (more === null) break;
    out.push(JSON.parse(more));
  }
  assert.strictEqual(w.rest(), '', 'no partial line');
  return { replies: out, code: exit.code };
}

const header = (o) => JSON.stringify(o) + '\n';

test('a header that is not JSON: error for id 0, exit 2', needsModels, async () => {
  const r = await exchange(['hello there\n', 'more']);
  assert.strictEqual(r.code, 2);
  assert.strictEqual(r.replies.length, 1);
  assert.strictEqual(r.replies[0].id, 0);
  assert.ok(r.replies[0].error);
});

test('sizes out of range or a wrong channel count: error with the id, exit 2', needsModels, async () => {
  for (const h of [
    { id: 11, width: 0, height: 5, channels: 1 },
    { id: 12, width: 4097, height: 5, channels: 1 },
    { id: 13, width: 5, height: 5, channels: 4 }
  ]) {
    const r = await exchange([header(h), Buffer.alloc(25)]);
    assert.strictEqual(r.code, 2);
    assert.deepStrictEqual(
      r.replies.map((x) => [x.id, typeof x.error]),
      [[h.id, 'string']]
    );
  }
});

test('input ending inside the pixels: error with the id, exit 2', needsModels, async () => {
  const r = await exchange([header({ id: 21, width: 10, height: 10, channels: 1 }), Buffer.alloc(50)]);
  assert.strictEqual(r.code, 2);
  assert.strictEqual(r.replies.length, 1);
  assert.strictEqual(r.replies[0].id, 21);
  assert.match(r.replies[0].error, /50 of the 100 bytes/);
});

test('more pixels than the header said: the next header is bad, exit 2', needsModels, async () => {
  const r = await exchange([
    header({ id: 31, width: 2, height: 2, channels: 1 }),
    Buffer.alloc(5, 255),
    header({ id: 32, width: 2, height: 2, channels: 1 }),
    Buffer.alloc(4, 255)
  ]);
  assert.strictEqual(r.code, 2);
  assert.deepStrictEqual(
    r.replies.map((x) => x.id),
    [31, 0]
  );
  assert.deepStrictEqual(r.replies[0].lines, []);
  assert.ok(r.replies[1].error);
});

test('a header line without end: error, exit 2', needsModels, async () => {
  const r = await exchange(['{"id":41,"width":2,' + ' '.repeat(5000)], { end: false });
  assert.strictEqual(r.code, 2);
  assert.strictEqual(r.replies[0].id, 0);
  const t = await exchange(['{"id":42,"width":2']);
  assert.strictEqual(t.code, 2);
  assert.strictEqual(t.replies.length, 1);
});

test('big pictures in many small pieces, and requests back to back', needsModels, async () => {
  const w = startWorker();
  assert.strictEqual((await w.next()).ready, true);
  const W = 1200,
    H = 900;
  const pixels = Buffer.alloc(W * H * 3, 200);
  const head = Buffer.from(header({ id: 51, width: W, height: H, channels: 3 }));
  const all = Buffer.concat([head, pixels]);
  // odd-sized pieces, the header split too
  for (let i = 0; i < all.length; i += 65521) {
    w.child.stdin.write(all.subarray(i, Math.min(all.length, i + 65521)));
    if (i % (65521 * 8) === 0) await new Promise((r) => setImmediate(r));
  }
  // three more written at once, before any reply is read
  const small = (id) => Buffer.concat([Buffer.from(header({ id, width: 3, height: 2, channels: 1 })), Buffer.alloc(6)]);
  w.child.stdin.write(Buffer.concat([small(52), small(53), small(54)]));
  const replies = [await w.next(), await w.next(), await w.next(), await w.next()];
  assert.deepStrictEqual(
    replies.map((r) => r.id),
    [51, 52, 53, 54]
  );
  for (const r of replies) {
    assert.deepStrictEqual(Object.keys(r), ['id', 'lines', 'cpuMs']);
    assert.deepStrictEqual(r.lines, []);
    assert.ok(typeof r.cpuMs === 'number' && r.cpuMs >= 0);
  }
  w.child.stdin.end();
  assert.strictEqual((await w.exited).code, 0);
  assert.strictEqual(w.stderr(), '');
});

test('odd pictures all get an answer: noise, white, 1×1, thin strips', needsModels, async () => {
  const w = startWorker();
  assert.strictEqual((await w.next()).ready, true);
  let seed = 3;
  const noise = (n) => {
    const b = Buffer.alloc(n);
    for (let i = 0; i < n; i++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      b[i] = seed >> 23;
    }
    return b;
  };
  const cases = [
    { width: 1, height: 1, channels: 1, data: Buffer.from([0]) },
    { width: 1, height: 1, channels: 3, data: Buffer.from([1, 2, 3]) },
    { width: 640, height: 480, channels: 1, data: Buffer.alloc(640 * 480, 255) },
    { width: 640, height: 480, channels: 3, data: noise(640 * 480 * 3) },
    { width: 15, height: 4096, channels: 1, data: noise(15 * 4096) },
    { width: 4096, height: 15, channels: 3, data: noise(4096 * 15 * 3) }
  ];
  let id = 60;
  for (const c of cases) {
    const r = await w.request(++id, c);
    assert.strictEqual(r.id, id);
    assert.ok(Array.isArray(r.lines), JSON.stringify(r));
    for (const l of r.lines) {
      const { left, top, width, height } = l.location;
      assert.ok(left >= 0 && top >= 0 && left + width <= c.width && top + height <= c.height);
    }
  }
  w.child.stdin.end();
  assert.strictEqual((await w.exited).code, 0);
});
