'use strict';
// The pure pipeline functions on small hand-made fixtures.
const test = require('node:test');
const assert = require('node:assert');
const p = require('../ppocr');
const g = require('../geometry');

const near = (a, b, eps, what) => assert.ok(Math.abs(a - b) <= eps, (what || '') + ' ' + a + ' ≉ ' + b);

function map(w, h) {
  return { w, h, data: new Float32Array(w * h) };
}
function fillRect(m, x0, y0, x1, y1, v) {
  for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) m.data[y * m.w + x] = v;
}
function fillRotated(m, cx, cy, w, h, deg, v) {
  const t = (deg * Math.PI) / 180;
  for (let y = 0; y < m.h; y++) {
    for (let x = 0; x < m.w; x++) {
      const u = (x - cx) * Math.cos(t) + (y - cy) * Math.sin(t);
      const s = -(x - cx) * Math.sin(t) + (y - cy) * Math.cos(t);
      if (Math.abs(u) <= w / 2 && Math.abs(s) <= h / 2) m.data[y * m.w + x] = v;
    }
  }
}
const centre = (b) => {
  const r = g.bounds(b.points);
  return [(r.minX + r.maxX) / 2, (r.minY + r.maxY) / 2];
};

// ------------------------------------------------------------- DB boxes

test('DB post-processing: two rectangles give two boxes, unclipped, in reading order', () => {
  const m = map(100, 60);
  fillRect(m, 50, 12, 89, 21, 0.9); // right, found first in raster order? no: row 12
  fillRect(m, 10, 10, 39, 19, 0.95); // left, a little higher
  const boxes = p.sortBoxes(p.dbPostprocess(m.data, m.w, m.h, m.w, m.h));
  assert.strictEqual(boxes.length, 2);
  // Left one first: same row (centres 2 px apart).
  assert.ok(centre(boxes[0])[0] < centre(boxes[1])[0]);
  // Region x 10..39, y 10..19 (pixel centres: 29 × 9), grown by
  // 29·9·1.5 / (2·(29+9)) on each side.
  const d = (29 * 9 * 1.5) / (2 * 38);
  const r = g.bounds(boxes[0].points);
  near(r.minX, 10 - d, 1e-6, 'left');
  near(r.maxX, 39 + d, 1e-6, 'right');
  near(r.minY, 10 - d, 1e-6, 'top');
  near(r.maxY, 19 + d, 1e-6, 'bottom');
  near(boxes[0].score, 0.95, 1e-6, 'score');
  // Corners in order: tl, tr, br, bl.
  const [tl, tr, br, bl] = boxes[0].points;
  assert.ok(tl[0] < tr[0] && tl[1] < bl[1] && br[0] > bl[0] && br[1] > tr[1]);
});

test('DB post-processing scales boxes to the destination and clamps them', () => {
  const m = map(64, 32);
  fillRect(m, 0, 10, 40, 20, 0.9); // touches the left edge
  const boxes = p.dbPostprocess(m.data, m.w, m.h, 128, 64);
  assert.strictEqual(boxes.length, 1);
  const r = g.bounds(boxes[0].points);
  assert.strictEqual(r.minX, 0, 'clamped to the picture');
  const d = (40 * 10 * 1.5) / (2 * 50);
  near(r.maxX, (40 + d) * 2, 1e-6);
  near(r.minY, (10 - d) * 2, 1e-6);
});

test('DB post-processing keeps a rotated region rotated', () => {
  const m = map(120, 80);
  fillRotated(m, 60, 40, 80, 14, 20, 0.9);
  const boxes = p.dbPostprocess(m.data, m.w, m.h, m.w, m.h);
  assert.strictEqual(boxes.length, 1);
  const [tl, tr, , bl] = boxes[0].points;
  const angle = (Math.atan2(tr[1] - tl[1], tr[0] - tl[0]) * 180) / Math.PI;
  near(angle, 20, 2, 'angle');
  const w = g.distance(tl, tr);
  const h = g.distance(tl, bl);
  // About 80 × 14 grown by ~2 × 80·14·1.5/188.
  const d = (80 * 14 * 1.5) / 188;
  near(w, 80 + 2 * d, 3, 'width');
  near(h, 14 + 2 * d, 3, 'height');
});

test('DB post-processing drops weak, thin and tiny regions', () => {
  const m = map(100, 60);
  fillRect(m, 10, 10, 60, 20, 0.45); // above 0.3, but a mean under 0.6
  fillRect(m, 10, 30, 60, 31, 0.99); // two rows: thinner than 3
  fillRect(m, 80, 40, 81, 41, 0.99); // 2 × 2
  fillRect(m, 10, 45, 60, 54, 0.9); // the one to keep
  const boxes = p.dbPostprocess(m.data, m.w, m.h, m.w, m.h);
  assert.strictEqual(boxes.length, 1);
  near(centre(boxes[0])[1], 49.5, 1e-6);
  // With a lower box threshold the weak one stays.
  assert.strictEqual(p.dbPostprocess(m.data, m.w, m.h, m.w, m.h, { boxThresh: 0.4 }).length, 2);
});

test('DB post-processing stops at maxCandidates and survives an empty or full map', () => {
  const m = map(200, 20);
  for (let i = 0; i < 20; i++) fillRect(m, i * 10, 5, i * 10 + 6, 14, 0.9);
  assert.strictEqual(p.dbPostprocess(m.data, m.w, m.h, m.w, m.h).length, 20);
  assert.strictEqual(p.dbPostprocess(m.data, m.w, m.h, m.w, m.h, { maxCandidates: 5 }).length, 5);
  assert.deepStrictEqual(p.dbPostprocess(new Float32Array(32 * 32), 32, 32, 32, 32), []);
  const full = p.dbPostprocess(new Float32Array(32 * 32).fill(1), 32, 32, 10, 10);
  assert.strictEqual(full.length, 1);
  const r = g.bounds(full[0].points);
  assert.deepStrictEqual([r.minX, r.minY, r.maxX, r.maxY], [0, 0, 10, 10]);
});

test('box score is the mean inside the box only', () => {
  const m = map(20, 20);
  fillRect(m, 0, 0, 19, 19, 0.2);
  fillRect(m, 5, 5, 14, 9, 1);
  near(
    p.boxScoreFast(m.data, 20, 20, [
      [5, 5],
      [14, 5],
      [14, 9],
      [5, 9]
    ]),
    1,
    1e-9
  );
  near(
    p.boxScoreFast(m.data, 20, 20, [
      [5, 5],
      [14, 5],
      [14, 14],
      [5, 14]
    ]),
    (50 + 50 * 0.2) / 100,
    1e-6
  );
});

// ---------------------------------------------------------- reading order

test('boxes are sorted top to bottom, a row left to right', () => {
  const box = (x, y, w, h) => ({
    points: [
      [x, y],
      [x + w, y],
      [x + w, y + h],
      [x, y + h]
    ]
  });
  const a = box(300, 12, 100, 30); // row 1, right
  const b = box(10, 10, 100, 30); // row 1, left
  const c = box(10, 100, 200, 30); // row 2
  const d = box(500, 16, 50, 20); // row 1, far right, smaller
  const e = box(10, 200, 100, 18);
  const f = box(150, 205, 100, 18); // row 3, 5 px lower but to the right
  const sorted = p.sortBoxes([c, a, e, d, f, b]);
  assert.deepStrictEqual(sorted, [b, a, d, c, e, f]);
});

// -------------------------------------------------------------------- CTC

test('CTC greedy decoding: repeats collapse, blanks drop, space is the last class', () => {
  const chars = p.loadCharacters('甲\n乙\n丙\n');
  assert.deepStrictEqual(chars, ['<blank>', '甲', '乙', '丙', ' ']);
  const C = chars.length;
  const seq = (steps) => {
    // steps: [class, probability]; the rest of each step shared evenly
    const a = new Float32Array(steps.length * C);
    steps.forEach(([k, pr], t) => {
      for (let c = 0; c < C; c++) a[t * C + c] = (1 - pr) / (C - 1);
      a[t * C + k] = pr;
    });
    return a;
  };
  const table = [
    {
      steps: [
        [1, 0.9],
        [1, 0.8],
        [2, 0.7]
      ],
      text: '甲乙',
      score: (0.9 + 0.7) / 2
    },
    {
      steps: [
        [1, 0.9],
        [0, 0.9],
        [1, 0.5]
      ],
      text: '甲甲',
      score: (0.9 + 0.5) / 2
    },
    {
      steps: [
        [0, 0.9],
        [0, 0.9]
      ],
      text: '',
      score: 0
    },
    {
      steps: [
        [3, 0.6],
        [4, 0.8],
        [4, 0.9],
        [2, 1]
      ],
      text: '丙 乙',
      score: (0.6 + 0.8 + 1) / 3
    },
    {
      steps: [
        [0, 0.9],
        [2, 0.6],
        [2, 0.9],
        [0, 0.9],
        [0, 0.9],
        [2, 0.8]
      ],
      text: '乙乙',
      score: 0.7
    }
  ];
  for (const row of table) {
    const r = p.ctcDecode(seq(row.steps), row.steps.length, C, chars);
    assert.strictEqual(r.text, row.text);
    near(r.score, row.score, 1e-6, row.text);
  }
  // From an offset inside a batch output.
  const two = new Float32Array(2 * 2 * C);
  two.set(
    seq([
      [1, 0.9],
      [0, 0.9]
    ]),
    0
  );
  two.set(
    seq([
      [3, 0.9],
      [2, 0.9]
    ]),
    2 * C
  );
  assert.strictEqual(p.ctcDecode(two, 2, C, chars, 2 * C).text, '丙乙');
});

// ------------------------------------------------------------------ tiles

function checkPlan(w, h, plan, what) {
  if (!plan.axis) {
    assert.strictEqual(plan.tiles.length, 1, what);
    assert.deepStrictEqual(plan.tiles[0], { x: 0, y: 0, width: w, height: h }, what);
    return;
  }
  const along = plan.axis === 'y';
  const long = along ? h : w;
  const t = plan.tiles;
  assert.ok(t.length >= 2 && t.length <= p.DEFAULTS.maxTiles, what + ': ' + t.length + ' tiles');
  const start = (x) => (along ? x.y : x.x);
  const len = (x) => (along ? x.height : x.width);
  assert.strictEqual(start(t[0]), 0, what);
  assert.strictEqual(start(t[t.length - 1]) + len(t[t.length - 1]), long, what);
  for (let i = 0; i < t.length; i++) {
    assert.strictEqual(along ? t[i].width : t[i].height, along ? w : h, what + ': full across');
    if (i === 0) continue;
    const overlap = start(t[i - 1]) + len(t[i - 1]) - start(t[i]);
    assert.ok(overlap >= Math.max(120, len(t[i]) / 5) - 1, what + ': overlap ' + overlap);
  }
}

test('tiling plan: long strips are cut along their length, others are not', () => {
  const strip = p.planTiles(790, 3648);
  assert.strictEqual(strip.axis, 'y');
  assert.strictEqual(strip.tiles[0].height, 790);
  assert.strictEqual(strip.tiles.length, 6);
  checkPlan(790, 3648, strip, '790×3648');
  for (const [w, h] of [
    [790, 800],
    [790, 1000],
    [480, 240],
    [4096, 4096],
    [1, 1],
    [960, 960]
  ]) {
    assert.strictEqual(p.planTiles(w, h).axis, null, w + '×' + h);
  }
  assert.strictEqual(p.planTiles(15, 4096).axis, 'y');
  assert.strictEqual(p.planTiles(4096, 15).axis, 'x');
  assert.strictEqual(p.planTiles(15, 4096).tiles[0].height, 640);
});

test('tiling plan: complete, overlapping and bounded for every size', () => {
  const sides = [1, 15, 32, 300, 640, 790, 961, 1200, 1500, 2000, 2600, 3000, 3648, 4095, 4096];
  for (const w of sides) {
    for (const h of sides) {
      const plan = p.planTiles(w, h);
      checkPlan(w, h, plan, w + '×' + h);
      // Detection work is bounded: at most maxTiles passes of at most
      // detMaxSide² pixels.
      let pixels = 0;
      for (const t of plan.tiles) {
        const s = p.detSize(t.width, t.height, 960);
        pixels += s.width * s.height;
      }
      assert.ok(pixels <= p.DEFAULTS.maxTiles * 960 * 960, w + '×' + h);
    }
  }
});

test('tile merge: duplicates across the overlap become one box, a cut box gives way', () => {
  const plan = p.planTiles(790, 1300);
  assert.strictEqual(plan.tiles.length, 2);
  const [t0, t1] = plan.tiles;
  const inner = t0.y + t0.height; // the bottom edge of tile 0
  assert.ok(t1.y < inner);
  const rect = (x0, y0, x1, y1, score, tile) => ({
    points: [
      [x0, y0],
      [x1, y0],
      [x1, y1],
      [x0, y1]
    ],
    score,
    tile
  });
  // A line inside the overlap, seen by both tiles, slightly differently.
  const dupA = rect(100, t1.y + 20, 500, t1.y + 60, 0.9, 0);
  const dupB = rect(101, t1.y + 21, 499, t1.y + 61, 0.95, 1);
  // A line cut by tile 0's bottom edge; whole in tile 1.
  const cut = rect(50, inner - 25, 400, inner, 0.8, 0);
  const whole = rect(50, inner - 25, 400, inner + 20, 0.9, 1);
  // Lines that belong to one tile only.
  const top = rect(20, 30, 300, 70, 0.9, 0);
  const bottom = rect(20, 1500, 300, 1540, 0.9, 1);
  const out = p.sortBoxes(p.mergeTileBoxes([top, dupA, cut, dupB, whole, bottom], plan));
  assert.strictEqual(out.length, 4);
  assert.strictEqual(out[0], top);
  const merged = g.bounds(out[1].points);
  near(merged.minX, 100, 1e-6);
  near(merged.maxX, 500, 1e-6);
  near(merged.minY, t1.y + 20, 1e-6);
  near(merged.maxY, t1.y + 61, 1e-6);
  assert.strictEqual(out[1].score, 0.95);
  assert.strictEqual(out[2], whole);
  assert.strictEqual(out[3], bottom);
});

test('tile merge: a line longer than a tile, cut in two across tiles, is joined', () => {
  const plan = p.planTiles(3000, 200);
  assert.strictEqual(plan.axis, 'x');
  const [t0, t1] = plan.tiles;
  const end0 = t0.x + t0.width;
  const rect = (x0, y0, x1, y1, tile) => ({
    points: [
      [x0, y0],
      [x1, y0],
      [x1, y1],
      [x0, y1]
    ],
    score: 0.9,
    tile
  });
  const left = rect(300, 50, end0, 90, 0);
  const right = rect(t1.x, 52, t1.x + 500, 91, 1);
  const other = rect(t1.x + 200, 140, t1.x + 400, 170, 1); // another row
  const out = p.mergeTileBoxes([left, right, other], plan);
  assert.strictEqual(out.length, 2);
  const joined = out.find((b) => b !== other);
  const r = g.bounds(joined.points);
  near(r.minX, 300, 1e-6);
  near(r.maxX, t1.x + 500, 1e-6);
});

// ------------------------------------------------------------------ crops

function linearImage(w, h, channels) {
  const data = new Uint8Array(w * h * channels);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      for (let k = 0; k < channels; k++) data[(y * w + x) * channels + k] = Math.round(20 + 0.4 * x + 0.6 * y + 10 * k);
    }
  }
  return { width: w, height: h, channels, data };
}

test('crop of an axis-aligned box is the sub-image', () => {
  const img = linearImage(200, 150, 1);
  const c = p.cropBox(img, [
    [20, 10],
    [80, 10],
    [80, 40],
    [20, 40]
  ]);
  assert.strictEqual(c.width, 60);
  assert.strictEqual(c.height, 30);
  for (let y = 0; y < 30; y++) {
    for (let x = 0; x < 60; x++) assert.strictEqual(c.data[y * 60 + x], img.data[(y + 10) * 200 + x + 20]);
  }
});

test('crop of a rotated rectangle samples along its sides (bilinear), colour kept', () => {
  const img = linearImage(200, 150, 3);
  const t = (25 * Math.PI) / 180;
  const p0 = [40, 30];
  const ex = [Math.cos(t), Math.sin(t)];
  const ey = [-Math.sin(t), Math.cos(t)];
  const W = 90,
    H = 30;
  const pt = (u, v) => [p0[0] + u * ex[0] + v * ey[0], p0[1] + u * ex[1] + v * ey[1]];
  const c = p.cropBox(img, [pt(0, 0), pt(W, 0), pt(W, H), pt(0, H)]);
  assert.strictEqual(c.width, W);
  assert.strictEqual(c.height, H);
  assert.strictEqual(c.channels, 3);
  for (let v = 0; v < H; v += 7) {
    for (let u = 0; u < W; u += 11) {
      const [x, y] = pt(u, v);
      for (let k = 0; k < 3; k++) {
        near(c.data[(v * W + u) * 3 + k], 20 + 0.4 * x + 0.6 * y + 10 * k, 1.01, 'at ' + u + ',' + v);
      }
    }
  }
});

test('a crop much taller than wide is turned a quarter left; edges replicate', () => {
  const img = linearImage(100, 100, 1);
  const c = p.cropBox(img, [
    [10, 10],
    [30, 10],
    [30, 70],
    [10, 70]
  ]);
  assert.deepStrictEqual([c.width, c.height], [60, 20]);
  // new(r, col) = old(col, 19 - r): the old top-right ends top-left.
  assert.strictEqual(c.data[0], img.data[10 * 100 + 10 + 19]);
  assert.strictEqual(c.data[59], img.data[(10 + 59) * 100 + 10 + 19]);
  assert.strictEqual(c.data[19 * 60], img.data[10 * 100 + 10]);
  const edge = p.cropBox(img, [
    [-5, -5],
    [20, -5],
    [20, 10],
    [-5, 10]
  ]);
  assert.strictEqual(edge.data[0], img.data[0]);
  assert.strictEqual(
    p.cropBox(img, [
      [5, 5],
      [5, 5],
      [5, 5],
      [5, 5]
    ]),
    null
  );
});

// ------------------------------------------------------- model inputs

test('detection size: at most 960, multiples of 32, never scaled up', () => {
  const table = [
    [
      [480, 240],
      [480, 256]
    ],
    [
      [790, 800],
      [800, 800]
    ],
    [
      [790, 1000],
      [768, 960]
    ],
    [
      [4096, 4096],
      [960, 960]
    ],
    [
      [1, 1],
      [32, 32]
    ],
    [
      [15, 4096],
      [32, 960]
    ],
    [
      [300, 20],
      [288, 32]
    ]
  ];
  for (const [[w, h], [ew, eh]] of table) {
    assert.deepStrictEqual(p.detSize(w, h, 960), { width: ew, height: eh }, w + '×' + h);
  }
});

test('detection input: BGR planes, ImageNet mean and deviation, grey replicated', () => {
  const rgb = { width: 2, height: 1, channels: 3, data: Uint8Array.from([255, 0, 0, 0, 0, 255]) };
  const out = p.detInput(rgb, { x: 0, y: 0, width: 2, height: 1 }, 2, 1);
  // pixel 0 is red: B = 0, G = 0, R = 1
  near(out[0], (0 - 0.485) / 0.229, 1e-5, 'B');
  near(out[2], (0 - 0.456) / 0.224, 1e-5, 'G');
  near(out[4], (1 - 0.406) / 0.225, 1e-5, 'R');
  near(out[1], (1 - 0.485) / 0.229, 1e-5, 'B of the blue pixel');
  const grey = { width: 1, height: 1, channels: 1, data: Uint8Array.from([255]) };
  const g1 = p.detInput(grey, { x: 0, y: 0, width: 1, height: 1 }, 1, 1);
  near(g1[0], (1 - 0.485) / 0.229, 1e-5);
  near(g1[2], (1 - 0.406) / 0.225, 1e-5);
  // A region of a larger picture, resized (bilinear, edges replicated).
  const big = { width: 4, height: 2, channels: 1, data: Uint8Array.from([0, 0, 255, 255, 0, 0, 255, 255]) };
  const r = p.detInput(big, { x: 2, y: 0, width: 2, height: 2 }, 4, 4);
  for (let i = 0; i < 16; i++) near(r[i], (1 - 0.485) / 0.229, 1e-5);
});

test('recognition batches: sorted by aspect, exact width, height 48, padded with 0', () => {
  const solid = (w, h, v) => ({ width: w, height: h, channels: 1, data: new Uint8Array(w * h).fill(v) });
  const crops = [solid(100, 50, 255), solid(480, 48, 0), solid(30, 60, 255)];
  const batches = p.recBatches(crops, { recBatch: 2 });
  assert.deepStrictEqual(
    batches.map((b) => b.indices),
    [[2, 0], [1]]
  );
  assert.deepStrictEqual(
    batches.map((b) => b.width),
    [96, 480]
  );
  const b = batches[0];
  const plane = 48 * 96;
  assert.strictEqual(b.data.length, 2 * 3 * plane);
  // crop 2 (30×60, ratio 0.5) is 24 wide at height 48: white → 1, pad → 0
  assert.strictEqual(b.data[0], 1);
  assert.strictEqual(b.data[23], 1);
  assert.strictEqual(b.data[24], 0);
  assert.strictEqual(b.data[2 * plane + 47 * 96 + 23], 1);
  // crop 0 (ratio 2) fills its 96 columns
  assert.strictEqual(b.data[3 * plane + 95], 1);
  assert.strictEqual(batches[1].data[0], -1);
  // PaddleOCR's minimum batch width, when asked for.
  assert.strictEqual(p.recBatches(crops, { recBatch: 2, recMinWidth: 320 })[0].width, 320);
});

test('line location: whole pixels around the box, inside the picture', () => {
  assert.deepStrictEqual(
    p.locationOf(
      [
        [-3.5, 2.2],
        [50.1, 1.9],
        [50.5, 20.01],
        [-2, 20]
      ],
      50,
      100
    ),
    { left: 0, top: 1, width: 50, height: 20 }
  );
});

// ------------------------------------------------------------- pipeline

test('pipeline with stand-in models: boxes, crops, batches and lines in order', async () => {
  // A 200 × 100 grey picture (detected at 192 × 96); the stand-in detector
  // marks its two dark bars.
  const img = { width: 200, height: 100, channels: 1, data: new Uint8Array(200 * 100).fill(255) };
  for (let y = 20; y < 35; y++) for (let x = 110; x < 180; x++) img.data[y * 200 + x] = 0;
  for (let y = 60; y < 80; y++) for (let x = 20; x < 150; x++) img.data[y * 200 + x] = 0;
  const chars = p.loadCharacters('甲\n乙');
  const seen = [];
  const models = {
    async detect(input, h, w) {
      assert.deepStrictEqual([w, h], [192, 96]); // 200 → 6.25 × 32 → 192
      const out = new Float32Array(w * h);
      for (let i = 0; i < w * h; i++) out[i] = input[i] < 0 ? 0.95 : 0; // dark → text
      return out;
    },
    async recognize(input, n, w) {
      seen.push([n, w]);
      const steps = w / 8;
      const out = new Float32Array(n * steps * 4);
      for (let k = 0; k < n; k++) {
        for (let t = 0; t < steps; t++) {
          // the bar 70 px wide reads 甲, the one 130 px wide 乙
          const cls = t === 0 ? (w < 400 && n === 2 && k === 0 ? 1 : 2) : 0;
          out[(k * steps + t) * 4 + cls] = 0.9;
        }
      }
      return { data: out, steps, classes: 4 };
    }
  };
  const pipe = new p.Pipeline(models, chars, {});
  const lines = await pipe.read(img);
  assert.strictEqual(seen.length, 1);
  assert.strictEqual(seen[0][0], 2);
  assert.strictEqual(lines.length, 2);
  // reading order: the upper bar first, whatever the batch order was
  assert.ok(lines[0].location.top < lines[1].location.top);
  assert.ok(lines[0].location.left >= 100 && lines[0].location.left <= 110);
  assert.ok(lines[1].location.width >= 130);
  for (const l of lines) assert.ok(['甲', '乙'].indexOf(l.words) >= 0 && l.score === 0.9);
});
