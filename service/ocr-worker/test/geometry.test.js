'use strict';
const test = require('node:test');
const assert = require('node:assert');
const g = require('../geometry');

const near = (a, b, eps, what) => assert.ok(Math.abs(a - b) <= eps, (what || '') + ' ' + a + ' ≉ ' + b);

function rotatedRectPoints(cx, cy, w, h, deg, step) {
  const t = (deg * Math.PI) / 180;
  const pts = [];
  for (let u = -w / 2; u <= w / 2 + 1e-9; u += step) {
    for (let v = -h / 2; v <= h / 2 + 1e-9; v += step) {
      pts.push([cx + u * Math.cos(t) - v * Math.sin(t), cy + u * Math.sin(t) + v * Math.cos(t)]);
    }
  }
  return pts;
}

test('convex hull drops inner, repeated and collinear points', () => {
  const hull = g.convexHull([
    [0, 0],
    [2, 0],
    [4, 0],
    [4, 4],
    [0, 4],
    [2, 2],
    [1, 1],
    [4, 4],
    [0, 2]
  ]);
  assert.strictEqual(hull.length, 4);
  const keys = hull.map((p) => p.join(',')).sort();
  assert.deepStrictEqual(keys, ['0,0', '0,4', '4,0', '4,4']);
  assert.deepStrictEqual(g.convexHull([[3, 3]]), [[3, 3]]);
  assert.strictEqual(
    g.convexHull([
      [0, 0],
      [1, 1],
      [2, 2]
    ]).length,
    2
  );
});

test('minimum-area rectangle over a table of point sets', () => {
  const table = [
    { name: 'axis-aligned grid', points: rotatedRectPoints(50, 40, 60, 20, 0, 1), w: 60, h: 20, deg: 0 },
    { name: 'rotated 30°', points: rotatedRectPoints(50, 40, 60, 20, 30, 0.5), w: 60, h: 20, deg: 30 },
    {
      name: 'rotated -3° (a tilted text line)',
      points: rotatedRectPoints(300, 100, 400, 40, -3, 1),
      w: 400,
      h: 40,
      deg: -3
    },
    { name: 'rotated 45° square', points: rotatedRectPoints(0, 0, 10, 10, 45, 0.25), w: 10, h: 10, deg: 45 }
  ];
  for (const row of table) {
    const r = g.minAreaRect(row.points);
    const long = Math.max(r.width, r.height);
    const short = Math.min(r.width, r.height);
    near(long, Math.max(row.w, row.h), 0.05, row.name + ' long side');
    near(short, Math.min(row.w, row.h), 0.05, row.name + ' short side');
    // The long side's direction, modulo 180°.
    const longAngle = r.width >= r.height ? r.angle : r.angle + Math.PI / 2;
    let deg = ((longAngle * 180) / Math.PI) % 180;
    if (deg > 90) deg -= 180;
    if (deg <= -90) deg += 180;
    if (row.w !== row.h) near(deg, row.deg, 0.5, row.name + ' angle');
    near(r.width * r.height, row.w * row.h, 0.5, row.name + ' area');
  }
  // A right triangle with legs 10: 10 × 10 along the legs, or along the
  // hypotenuse 14.1 × 7.07, both of area 100.
  const tri = g.minAreaRect([
    [0, 0],
    [10, 0],
    [0, 10]
  ]);
  near(tri.width * tri.height, 100, 1e-6, 'triangle area');
  // A thin sliver along a diagonal: far smaller than its bounding box.
  const sliver = g.minAreaRect([
    [0, 0],
    [100, 100],
    [1, 0],
    [101, 100]
  ]);
  near(Math.min(sliver.width, sliver.height), Math.SQRT1_2, 1e-6, 'sliver width');
  // A segment and a point have no area.
  const seg = g.minAreaRect([
    [0, 0],
    [3, 4]
  ]);
  near(Math.max(seg.width, seg.height), 5, 1e-9, 'segment');
  near(Math.min(seg.width, seg.height), 0, 1e-9, 'segment');
  const one = g.minAreaRect([
    [7, 8],
    [7, 8]
  ]);
  assert.strictEqual(one.width, 0);
  assert.strictEqual(g.minAreaRect([]), null);
});

test('corners are ordered top-left, top-right, bottom-right, bottom-left', () => {
  const ordered = g.orderCorners([
    [10, 20],
    [0, 0],
    [0, 20],
    [10, 0]
  ]);
  assert.deepStrictEqual(ordered, [
    [0, 0],
    [10, 0],
    [10, 20],
    [0, 20]
  ]);
  const tilted = g.orderCorners([
    [100, 10],
    [0, 0],
    [-1, 20],
    [99, 30]
  ]);
  assert.deepStrictEqual(tilted, [
    [0, 0],
    [100, 10],
    [99, 30],
    [-1, 20]
  ]);
});

test('unclip grows a rectangle by area × ratio / perimeter on each side', () => {
  const r = g.minAreaRect([
    [0, 0],
    [30, 0],
    [30, 10],
    [0, 10]
  ]);
  const grown = g.unclipRect(r, 1.5);
  const d = (30 * 10 * 1.5) / 80;
  near(Math.max(grown.width, grown.height), 30 + 2 * d, 1e-9);
  near(Math.min(grown.width, grown.height), 10 + 2 * d, 1e-9);
  const b = g.bounds(grown.corners);
  near(b.minX, -d, 1e-9);
  near(b.maxY, 10 + d, 1e-9);
});

test('perspective transform maps the four corners', () => {
  const src = [
    [0, 0],
    [100, 0],
    [100, 50],
    [0, 50]
  ];
  const dst = [
    [10, 5],
    [108, 20],
    [100, 70],
    [3, 55]
  ];
  const h = g.perspectiveTransform(src, dst);
  for (let i = 0; i < 4; i++) {
    const p = g.applyTransform(h, src[i][0], src[i][1]);
    near(p[0], dst[i][0], 1e-6);
    near(p[1], dst[i][1], 1e-6);
  }
  // Four points in one place give no transform.
  assert.strictEqual(
    g.perspectiveTransform(
      [
        [1, 1],
        [1, 1],
        [1, 1],
        [1, 1]
      ],
      dst
    ),
    null
  );
});
