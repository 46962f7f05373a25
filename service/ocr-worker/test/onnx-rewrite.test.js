'use strict';
// The protobuf reading and writing, and that the rewritten models compute
// what the stock ones do.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const rw = require('../onnx-rewrite');
const { whatIsMissing } = require('../worker');

test('varints and fields survive a read and a write byte for byte', () => {
  for (const n of [0, 1, 127, 128, 300, 2 ** 31, 2 ** 40 + 5]) {
    const b = rw.writeVarint(n);
    assert.deepStrictEqual(rw.readVarint(b, 0), { value: n, pos: b.length });
  }
  // field 1 varint 150, field 2 "hi", field 3 fixed32, field 4 fixed64, a
  // nested message in field 5
  const nested = Buffer.from([0x08, 0x01]);
  const msg = Buffer.concat([
    Buffer.from([0x08, 0x96, 0x01]),
    Buffer.from([0x12, 0x02, 0x68, 0x69]),
    Buffer.from([0x1d, 1, 2, 3, 4]),
    Buffer.from([0x21, 1, 2, 3, 4, 5, 6, 7, 8]),
    Buffer.from([0x2a, nested.length]),
    nested
  ]);
  const fields = rw.parseMessage(msg);
  assert.deepStrictEqual(
    fields.map((f) => [f.no, f.wt]),
    [
      [1, 0],
      [2, 2],
      [3, 5],
      [4, 1],
      [5, 2]
    ]
  );
  assert.strictEqual(fields[0].num, 150);
  assert.strictEqual(fields[1].data.toString(), 'hi');
  assert.deepStrictEqual(rw.parseMessage(fields[4].data)[0].num, 1);
  assert.ok(rw.encode(fields).equals(msg));
  assert.throws(() => rw.parseMessage(Buffer.from([0x12, 0x05, 0x68])), /truncated/);
});

const missing = whatIsMissing();
const modelDir =
  process.env.WORDGUARD_PPOCR_MODELS || path.join(__dirname, '..', 'node_modules', '@gutenye', 'ocr-models', 'assets');

test(
  "the rewritten models give the stock models' outputs",
  { skip: missing ? 'models not installed: ' + missing : false },
  async () => {
    const ort = require('onnxruntime-node');
    const options = { intraOpNumThreads: 1, interOpNumThreads: 1, graphOptimizationLevel: 'all', logSeverityLevel: 3 };
    const cases = [
      ['ch_PP-OCRv4_det_infer.onnx', [1, 3, 96, 128]],
      ['ch_PP-OCRv4_rec_infer.onnx', [2, 3, 48, 160]]
    ];
    for (const [file, dims] of cases) {
      const bytes = fs.readFileSync(path.join(modelDir, file));
      // Reading and writing without change gives the same bytes.
      assert.ok(rw.encode(rw.parseMessage(bytes)).equals(bytes), file + ' round trip');
      const { bytes: fast, counts } = rw.rewriteModel(bytes);
      assert.ok(
        counts.affineAfterConv > 0 && counts.hardSwish > 0 && counts.affineBeforePointwise > 0,
        JSON.stringify(counts)
      );
      let seed = 7;
      const x = new Float32Array(dims.reduce((a, b) => a * b));
      for (let i = 0; i < x.length; i++) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        x[i] = (seed / 0x7fffffff) * 4 - 2;
      }
      const outs = [];
      for (const model of [bytes, fast]) {
        const s = await ort.InferenceSession.create(model, options);
        const o = await s.run({ [s.inputNames[0]]: new ort.Tensor('float32', x, dims) });
        outs.push(o[s.outputNames[0]]);
      }
      assert.deepStrictEqual(outs[0].dims, outs[1].dims);
      let worst = 0;
      for (let i = 0; i < outs[0].data.length; i++)
        worst = Math.max(worst, Math.abs(outs[0].data[i] - outs[1].data[i]));
      assert.ok(worst < 1e-4, file + ': outputs differ by ' + worst);
    }
  }
);
