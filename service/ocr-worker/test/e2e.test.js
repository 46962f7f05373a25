'use strict';
// The real worker with the real models on the demo product pictures.
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { readPng, toGrey, startWorker } = require('../dev-helpers');
const { whatIsMissing } = require('../worker');

const DEMO = path.join(__dirname, '..', '..', 'demo');
const missing = whatIsMissing();

const flat = (lines) => lines.map((l) => l.words.replace(/\s+/g, ''));

test('the worker reads the planted words of the demo pictures', async (t) => {
  if (missing) {
    t.skip('models not installed: ' + missing);
    return;
  }
  const w = startWorker();
  const ready = await w.next();
  assert.strictEqual(ready.ready, true, JSON.stringify(ready));

  // Grey, as the service sends JPEGs.
  const quanwang = readPng(path.join(DEMO, 'quanwang-diyi.png'), { grey: true });
  const r1 = await w.request(1, quanwang);
  assert.deepStrictEqual(flat(r1.lines), ['全网第一']);
  const loc = r1.lines[0].location;
  // The words stand in the middle of the 480 × 240 picture.
  assert.ok(loc.left > 40 && loc.left < 120 && loc.top > 50 && loc.top < 110, JSON.stringify(loc));
  assert.ok(loc.width > 250 && loc.width < 380 && loc.height > 50 && loc.height < 120, JSON.stringify(loc));
  assert.ok(r1.lines[0].score > 0.8);
  assert.ok(r1.cpuMs > 0);

  // Colour.
  const guanjun = readPng(path.join(DEMO, 'xiaoliang-guanjun.png'));
  assert.strictEqual(guanjun.channels, 3);
  const r2 = await w.request(2, guanjun);
  assert.deepStrictEqual(flat(r2.lines), ['销量冠军']);

  // No words at all.
  const blue = readPng(path.join(DEMO, 'plain-blue.png'), { grey: true });
  assert.deepStrictEqual((await w.request(3, blue)).lines, []);

  // A long strip of eight pictures, read in tiles: every word once, in order.
  const names = [
    'quanwang-diyi',
    'xiaoliang-guanjun',
    'chuntianran',
    'dingji-pinzhi',
    'zhuanjia-tuijian',
    'wu-fuzuoyong',
    'songli-shouxuan',
    'yisheng-tuijian'
  ];
  const words = ['全网第一', '销量冠军', '纯天然', '顶级品质', '专家推荐', '无副作用', '送礼首选', '医生推荐'];
  const parts = names.map((n) => toGrey(readPng(path.join(DEMO, n + '.png'))));
  const strip = { width: 480, height: 240 * parts.length, channels: 1, data: Buffer.concat(parts.map((p) => p.data)) };
  const r3 = await w.request(4, strip);
  assert.deepStrictEqual(flat(r3.lines), words);
  r3.lines.forEach((l, i) => {
    assert.ok(l.location.top > 240 * i && l.location.top + l.location.height < 240 * (i + 1), JSON.stringify(l));
  });

  w.child.stdin.end();
  assert.strictEqual((await w.exited).code, 0);
  assert.strictEqual(w.stderr(), '');
});
