'use strict';
// PP-OCRv4 pipeline around two ONNX models, in the manner of PaddleOCR's
// tools/infer (predict_det, DBPostProcess, predict_rec, CTCLabelDecode,
// predict_system): detection resize and normalisation, DB post-processing,
// tiling of long images, crops of the rotated boxes, recognition batches and
// CTC decoding. Everything here is plain computation on typed arrays; the
// models are reached through two functions handed to the pipeline, so that
// the tests can run it without them.
//
// An image is { width, height, channels, data }: `data` holds
// width × height × channels bytes, rows top to bottom, channels 1 (grey) or 3
// (RGB). Points are [x, y] in pixels of that image.

const geometry = require('./geometry');

const DEFAULTS = Object.freeze({
  // Detection input: the longest side at most this, each side a multiple of 32.
  detMaxSide: 960,
  // DB post-processing.
  detThresh: 0.3,
  boxThresh: 0.6,
  unclipRatio: 1.5,
  maxCandidates: 1000,
  minSize: 3,
  // Tiling of long images (see planTiles).
  tileMinSide: 640,
  tileTrigger: 1.6,
  tileOverlapFraction: 0.2,
  tileOverlapMin: 120,
  maxTiles: 8,
  // Recognition input: height 48, batches of 6 crops of like aspect ratio.
  // PaddleOCR pads every batch to at least 320 wide (rec_image_shape
  // 3,48,320); here a batch is exactly as wide as its widest crop needs
  // (recMinWidth 0): same recall on the measured sets, ~3% less CPU.
  recHeight: 48,
  recMinWidth: 0,
  recBatch: 6,
  // Lines whose recognition score is below this are dropped. PaddleOCR uses
  // 0.5; measured lines holding a planted word never scored below 0.83 and
  // noise hardly ever reaches recognition, so the cut is lowered to keep
  // styled words that read with less confidence, dropping only near-noise.
  dropScore: 0.3
});

// Detection normalisation, in the channel order the model was fed by
// PaddleOCR (OpenCV's BGR): channel 0 is blue.
const DET_MEAN = [0.485, 0.456, 0.406];
const DET_STD = [0.229, 0.224, 0.225];

function clamp(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// ---------------------------------------------------------------- detection

// The detection input size for a region of w × h pixels (DetResizeForTest,
// limit type "max"): scaled down so the longest side is at most maxSide (never
// up), then each side rounded to a multiple of 32, at least 32.
function detSize(w, h, maxSide) {
  const longest = Math.max(w, h);
  const ratio = longest > maxSide ? maxSide / longest : 1;
  const rw = Math.max(Math.round(Math.floor(w * ratio) / 32) * 32, 32);
  const rh = Math.max(Math.round(Math.floor(h * ratio) / 32) * 32, 32);
  return { width: rw, height: rh };
}

// Source positions and weights for a bilinear resize of n source pixels to m
// (OpenCV's INTER_LINEAR: pixel centres aligned, edges replicated).
function linearTable(n, m) {
  const i0 = new Int32Array(m);
  const i1 = new Int32Array(m);
  const w1 = new Float32Array(m);
  const scale = n / m;
  for (let d = 0; d < m; d++) {
    let f = (d + 0.5) * scale - 0.5;
    if (f < 0) f = 0;
    let a = Math.floor(f);
    let t = f - a;
    if (a >= n - 1) {
      a = n - 1;
      t = 0;
    }
    i0[d] = a;
    i1[d] = Math.min(a + 1, n - 1);
    w1[d] = t;
  }
  return { i0, i1, w1 };
}

// The detection model's input for `region` ({x, y, width, height}) of `img`,
// resized to outW × outH: a 3 × outH × outW planar Float32Array, channels
// B, G, R, each (v/255 − mean)/std. A grey image feeds all three channels.
function detInput(img, region, outW, outH) {
  const { data, width: W, channels: C } = img;
  const rx = region.x,
    ry = region.y;
  const xs = linearTable(region.width, outW);
  const ys = linearTable(region.height, outH);
  const plane = outW * outH;
  const out = new Float32Array(3 * plane);
  const scale = DET_STD.map((s) => 1 / (255 * s));
  const offset = DET_MEAN.map((m, k) => m / DET_STD[k]);
  const x0 = new Int32Array(outW);
  const x1 = new Int32Array(outW);
  for (let dx = 0; dx < outW; dx++) {
    x0[dx] = (rx + xs.i0[dx]) * C;
    x1[dx] = (rx + xs.i1[dx]) * C;
  }
  for (let dy = 0; dy < outH; dy++) {
    const r0 = (ry + ys.i0[dy]) * W * C;
    const r1 = (ry + ys.i1[dy]) * W * C;
    const ty = ys.w1[dy];
    const rowOut = dy * outW;
    for (let dx = 0; dx < outW; dx++) {
      const tx = xs.w1[dx];
      const a = x0[dx],
        b = x1[dx];
      const o = rowOut + dx;
      if (C === 1) {
        const top = data[r0 + a] + (data[r0 + b] - data[r0 + a]) * tx;
        const bot = data[r1 + a] + (data[r1 + b] - data[r1 + a]) * tx;
        const v = top + (bot - top) * ty;
        out[o] = v * scale[0] - offset[0];
        out[plane + o] = v * scale[1] - offset[1];
        out[2 * plane + o] = v * scale[2] - offset[2];
      } else {
        for (let k = 0; k < 3; k++) {
          const s = 2 - k; // output channel k (B, G, R) from RGB byte 2 - k
          const top = data[r0 + a + s] + (data[r0 + b + s] - data[r0 + a + s]) * tx;
          const bot = data[r1 + a + s] + (data[r1 + b + s] - data[r1 + a + s]) * tx;
          const v = top + (bot - top) * ty;
          out[k * plane + o] = v * scale[k] - offset[k];
        }
      }
    }
  }
  return out;
}

// Mean probability inside the quadrilateral `box` (DB's "fast" score: the
// box's corners truncated to whole pixels, every pixel whose centre is inside
// or on the edge counted).
function boxScoreFast(prob, mapW, mapH, box) {
  const b = geometry.bounds(box);
  const xmin = clamp(Math.floor(b.minX), 0, mapW - 1);
  const xmax = clamp(Math.ceil(b.maxX), 0, mapW - 1);
  const ymin = clamp(Math.floor(b.minY), 0, mapH - 1);
  const ymax = clamp(Math.ceil(b.maxY), 0, mapH - 1);
  const poly = box.map((p) => [Math.trunc(p[0]), Math.trunc(p[1])]);
  let sum = 0;
  let count = 0;
  for (let y = ymin; y <= ymax; y++) {
    let xa = Infinity,
      xb = -Infinity;
    for (let i = 0; i < poly.length; i++) {
      const p = poly[i];
      const q = poly[(i + 1) % poly.length];
      if ((p[1] <= y && q[1] >= y) || (q[1] <= y && p[1] >= y)) {
        if (p[1] === q[1]) {
          xa = Math.min(xa, p[0], q[0]);
          xb = Math.max(xb, p[0], q[0]);
        } else {
          const x = p[0] + ((y - p[1]) * (q[0] - p[0])) / (q[1] - p[1]);
          if (x < xa) xa = x;
          if (x > xb) xb = x;
        }
      }
    }
    if (xa > xb) continue;
    const from = Math.max(xmin, Math.ceil(xa - 1e-9));
    const to = Math.min(xmax, Math.floor(xb + 1e-9));
    const row = y * mapW;
    for (let x = from; x <= to; x++) sum += prob[row + x];
    if (to >= from) count += to - from + 1;
  }
  return count > 0 ? sum / count : 0;
}

// DB post-processing of a probability map of mapW × mapH: the regions above
// detThresh (8-connected), each one's minimum-area rectangle, scored, grown
// by the unclip ratio and scaled to destW × destH. Returns boxes
// { points: [tl, tr, br, bl], score } in raster order of the regions.
function dbPostprocess(prob, mapW, mapH, destW, destH, options) {
  const o = Object.assign({}, DEFAULTS, options);
  const n = mapW * mapH;
  const mask = new Uint8Array(n);
  for (let i = 0; i < n; i++) if (prob[i] > o.detThresh) mask[i] = 1;
  const stack = new Int32Array(n);
  const pixels = new Int32Array(n);
  const sx = destW / mapW;
  const sy = destH / mapH;
  const boxes = [];
  let candidates = 0;
  for (let start = 0; start < n && candidates < o.maxCandidates; start++) {
    if (mask[start] !== 1) continue;
    let sp = 0;
    let count = 0;
    stack[sp++] = start;
    mask[start] = 2;
    let minX = mapW,
      minY = mapH,
      maxX = -1,
      maxY = -1;
    while (sp > 0) {
      const p = stack[--sp];
      pixels[count++] = p;
      const y = (p / mapW) | 0;
      const x = p - y * mapW;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
      for (let dy = -1; dy <= 1; dy++) {
        const yy = y + dy;
        if (yy < 0 || yy >= mapH) continue;
        for (let dx = -1; dx <= 1; dx++) {
          const xx = x + dx;
          if (xx < 0 || xx >= mapW) continue;
          const q = yy * mapW + xx;
          if (mask[q] === 1) {
            mask[q] = 2;
            stack[sp++] = q;
          }
        }
      }
    }
    // A region whose bounding box is thinner than minSize cannot give a
    // rectangle of that size: skipped before it counts as a candidate.
    if (Math.min(maxX - minX, maxY - minY) < o.minSize) continue;
    candidates++;
    // The hull of a region is the hull of its rows' end pixels.
    const rows = maxY - minY + 1;
    const rowMin = new Int32Array(rows).fill(mapW);
    const rowMax = new Int32Array(rows).fill(-1);
    for (let i = 0; i < count; i++) {
      const p = pixels[i];
      const y = (p / mapW) | 0;
      const x = p - y * mapW;
      const r = y - minY;
      if (x < rowMin[r]) rowMin[r] = x;
      if (x > rowMax[r]) rowMax[r] = x;
    }
    const points = [];
    for (let r = 0; r < rows; r++) {
      if (rowMax[r] < 0) continue;
      points.push([rowMin[r], minY + r]);
      if (rowMax[r] !== rowMin[r]) points.push([rowMax[r], minY + r]);
    }
    const rect = geometry.minAreaRect(points);
    if (!rect || Math.min(rect.width, rect.height) < o.minSize) continue;
    const score = boxScoreFast(prob, mapW, mapH, geometry.orderCorners(rect.corners));
    if (score < o.boxThresh) continue;
    const grown = geometry.unclipRect(rect, o.unclipRatio);
    if (Math.min(grown.width, grown.height) < o.minSize + 2) continue;
    const pts = geometry
      .orderCorners(grown.corners)
      .map((p) => [clamp(p[0] * sx, 0, destW), clamp(p[1] * sy, 0, destH)]);
    // PaddleOCR's filter_tag_det_res: boxes 3 pixels or less across go.
    if (Math.floor(geometry.distance(pts[0], pts[1])) <= 3 || Math.floor(geometry.distance(pts[0], pts[3])) <= 3)
      continue;
    boxes.push({ points: pts, score });
  }
  return boxes;
}

// -------------------------------------------------------------------- tiles

// How a W × H image is cut for detection. A long strip (the longest side over
// detMaxSide and at least tileTrigger times the tile length) is cut along its
// long side into tiles of length L = max(short side, tileMinSide), spread
// evenly and overlapping by at least max(L × tileOverlapFraction,
// tileOverlapMin), so that any text line shorter than the overlap lies wholly
// in some tile; at most maxTiles tiles (longer tiles when more would be
// needed). Each tile is then detected at up to detMaxSide, so the detection
// cost is at most maxTiles full-size passes whatever the image.
// Returns { axis: null | 'x' | 'y', tiles: [{ x, y, width, height }] }.
function planTiles(width, height, options) {
  const o = Object.assign({}, DEFAULTS, options);
  const whole = { axis: null, tiles: [{ x: 0, y: 0, width, height }] };
  const long = Math.max(width, height);
  const short = Math.min(width, height);
  let len = Math.max(short, o.tileMinSide);
  if (long <= o.detMaxSide || long < o.tileTrigger * len) return whole;
  let overlap, count;
  for (;;) {
    overlap = Math.max(Math.ceil(len * o.tileOverlapFraction), o.tileOverlapMin);
    if (len >= long) return whole;
    count = Math.ceil((long - len) / (len - overlap)) + 1;
    if (count <= o.maxTiles) break;
    len = Math.ceil(len * 1.1);
  }
  const axis = height >= width ? 'y' : 'x';
  const tiles = [];
  for (let i = 0; i < count; i++) {
    const start = Math.round((i * (long - len)) / (count - 1));
    tiles.push(axis === 'y' ? { x: 0, y: start, width, height: len } : { x: start, y: 0, width: len, height });
  }
  return { axis, tiles };
}

// One list of boxes from the boxes of every tile ({ points, score, tile },
// points in image pixels). A box that touches an inner tile edge is dropped
// when it lies wholly inside the neighbouring tile (which holds the whole
// line); then the boxes of neighbouring tiles that are the same line — they
// overlap along the tiling axis by at least half the shorter one, or are the
// two cut ends of one line meeting in the overlap — and overlap across it by
// at least half, are merged into one rectangle.
function mergeTileBoxes(boxes, plan) {
  if (!plan.axis || plan.tiles.length <= 1) return boxes.slice();
  const along = plan.axis === 'y' ? 1 : 0;
  const margin = 2;
  const span = (t) => (along ? [t.y, t.y + t.height] : [t.x, t.x + t.width]);
  const last = plan.tiles.length - 1;
  const info = (b) => {
    const r = geometry.bounds(b.points);
    const s = span(plan.tiles[b.tile]);
    const lo = along ? r.minY : r.minX;
    const hi = along ? r.maxY : r.maxX;
    return {
      lo,
      hi,
      clo: along ? r.minX : r.minY,
      chi: along ? r.maxX : r.maxY,
      atStart: b.tile > 0 && lo <= s[0] + margin,
      atEnd: b.tile < last && hi >= s[1] - margin
    };
  };
  const kept = [];
  for (const b of boxes) {
    const m = info(b);
    if (m.atStart && m.hi <= span(plan.tiles[b.tile - 1])[1] - margin) continue;
    if (m.atEnd && m.lo >= span(plan.tiles[b.tile + 1])[0] + margin) continue;
    kept.push({ box: b, m });
  }
  const parent = kept.map((_, i) => i);
  const find = (i) => (parent[i] === i ? i : (parent[i] = find(parent[i])));
  for (let i = 0; i < kept.length; i++) {
    for (let j = i + 1; j < kept.length; j++) {
      let a = kept[i],
        b = kept[j];
      if (Math.abs(a.box.tile - b.box.tile) !== 1) continue;
      if (a.box.tile > b.box.tile) {
        const t = a;
        a = b;
        b = t;
      }
      const cross = Math.min(a.m.chi, b.m.chi) - Math.max(a.m.clo, b.m.clo);
      if (cross < 0.5 * Math.min(a.m.chi - a.m.clo, b.m.chi - b.m.clo)) continue;
      const inter = Math.min(a.m.hi, b.m.hi) - Math.max(a.m.lo, b.m.lo);
      if (inter <= 0) continue;
      const same = inter >= 0.5 * Math.min(a.m.hi - a.m.lo, b.m.hi - b.m.lo);
      const cutEnds = a.m.atEnd && b.m.atStart;
      if (same || cutEnds) parent[find(i)] = find(j);
    }
  }
  const groups = new Map();
  kept.forEach((k, i) => {
    const root = find(i);
    if (!groups.has(root)) groups.set(root, []);
    groups.get(root).push(k.box);
  });
  const out = [];
  for (const group of groups.values()) {
    if (group.length === 1) {
      out.push(group[0]);
      continue;
    }
    const all = [];
    for (const b of group) for (const p of b.points) all.push(p);
    const rect = geometry.minAreaRect(all);
    out.push({
      points: geometry.orderCorners(rect.corners),
      score: Math.max.apply(
        null,
        group.map((b) => b.score)
      ),
      tile: group[0].tile
    });
  }
  return out;
}

// ------------------------------------------------------------------ reading

// Reading order: top to bottom by the boxes' vertical centres; a box whose
// centre is within max(10 px, half the lower line's height) of the one before
// it and lies to its left goes first (PaddleOCR's sorted_boxes, on centres).
function sortBoxes(boxes) {
  const items = boxes.map((b) => {
    const r = geometry.bounds(b.points);
    return { b, cy: (r.minY + r.maxY) / 2, x: r.minX, h: r.maxY - r.minY };
  });
  items.sort((p, q) => p.cy - q.cy || p.x - q.x);
  for (let i = 0; i < items.length - 1; i++) {
    for (let j = i; j >= 0; j--) {
      const a = items[j],
        c = items[j + 1];
      const near = Math.max(10, 0.5 * Math.min(a.h, c.h));
      if (Math.abs(c.cy - a.cy) < near && c.x < a.x) {
        items[j] = c;
        items[j + 1] = a;
      } else {
        break;
      }
    }
  }
  return items.map((it) => it.b);
}

// The upright crop of the quadrilateral `points` (tl, tr, br, bl) of `img`
// at full resolution: the perspective transform of the box onto a rectangle
// as long as its longer opposite sides, bilinear sampling, edges replicated;
// a crop at least 1.5 times as tall as wide is turned a quarter left
// (PaddleOCR's get_rotate_crop_image). Returns an image, or null when the box
// is empty.
function cropBox(img, points) {
  const [p0, p1, p2, p3] = points;
  const cw = Math.floor(Math.max(geometry.distance(p0, p1), geometry.distance(p2, p3)) + 1e-6);
  const ch = Math.floor(Math.max(geometry.distance(p0, p3), geometry.distance(p1, p2)) + 1e-6);
  if (cw < 1 || ch < 1) return null;
  const h = geometry.perspectiveTransform(
    [
      [0, 0],
      [cw, 0],
      [cw, ch],
      [0, ch]
    ],
    points
  );
  if (!h) return null;
  const { data, width: W, height: H, channels: C } = img;
  const out = new Uint8Array(cw * ch * C);
  for (let y = 0; y < ch; y++) {
    for (let x = 0; x < cw; x++) {
      const w = h[6] * x + h[7] * y + h[8];
      let fx = (h[0] * x + h[1] * y + h[2]) / w;
      let fy = (h[3] * x + h[4] * y + h[5]) / w;
      if (!(fx >= 0)) fx = 0; // also NaN
      if (!(fy >= 0)) fy = 0;
      if (fx > W - 1) fx = W - 1;
      if (fy > H - 1) fy = H - 1;
      const ax = Math.floor(fx),
        ay = Math.floor(fy);
      const bx = Math.min(ax + 1, W - 1),
        by = Math.min(ay + 1, H - 1);
      const tx = fx - ax,
        ty = fy - ay;
      const r0 = ay * W,
        r1 = by * W;
      const o = (y * cw + x) * C;
      for (let k = 0; k < C; k++) {
        const v00 = data[(r0 + ax) * C + k],
          v01 = data[(r0 + bx) * C + k];
        const v10 = data[(r1 + ax) * C + k],
          v11 = data[(r1 + bx) * C + k];
        const top = v00 + (v01 - v00) * tx;
        const bot = v10 + (v11 - v10) * tx;
        out[o + k] = Math.round(top + (bot - top) * ty);
      }
    }
  }
  const crop = { width: cw, height: ch, channels: C, data: out };
  return ch >= 1.5 * cw ? rotateLeft(crop) : crop;
}

// A quarter turn counter-clockwise (numpy's rot90).
function rotateLeft(img) {
  const { width: W, height: H, channels: C, data } = img;
  const out = new Uint8Array(data.length);
  // New image is H wide and W tall: new(r, c) = old(c, W - 1 - r).
  for (let r = 0; r < W; r++) {
    for (let c = 0; c < H; c++) {
      const from = (c * W + (W - 1 - r)) * C;
      const to = (r * H + c) * C;
      for (let k = 0; k < C; k++) out[to + k] = data[from + k];
    }
  }
  return { width: H, height: W, channels: C, data: out };
}

// Writes `crop` resized to outW × recHeight (bilinear) into the batch tensor
// `dest` (3 × recHeight × batchW planes starting at `offset`), channels
// B, G, R as (v/255 − 0.5)/0.5; the columns right of outW stay 0.
function recInputInto(dest, offset, batchW, crop, outW, recHeight) {
  const { width: W, channels: C, data } = crop;
  const xs = linearTable(crop.width, outW);
  const ys = linearTable(crop.height, recHeight);
  const plane = recHeight * batchW;
  for (let dy = 0; dy < recHeight; dy++) {
    const r0 = ys.i0[dy] * W * C;
    const r1 = ys.i1[dy] * W * C;
    const ty = ys.w1[dy];
    for (let dx = 0; dx < outW; dx++) {
      const a = xs.i0[dx] * C,
        b = xs.i1[dx] * C,
        tx = xs.w1[dx];
      const o = offset + dy * batchW + dx;
      if (C === 1) {
        const top = data[r0 + a] + (data[r0 + b] - data[r0 + a]) * tx;
        const bot = data[r1 + a] + (data[r1 + b] - data[r1 + a]) * tx;
        const v = (top + (bot - top) * ty) / 127.5 - 1;
        dest[o] = v;
        dest[o + plane] = v;
        dest[o + 2 * plane] = v;
      } else {
        for (let k = 0; k < 3; k++) {
          const s = 2 - k;
          const top = data[r0 + a + s] + (data[r0 + b + s] - data[r0 + a + s]) * tx;
          const bot = data[r1 + a + s] + (data[r1 + b + s] - data[r1 + a + s]) * tx;
          dest[o + k * plane] = (top + (bot - top) * ty) / 127.5 - 1;
        }
      }
    }
  }
}

// Recognition batches for crops (sorted by aspect ratio, as PaddleOCR does, so
// a batch holds crops of like widths): each batch is as wide as
// recHeight × its largest width/height ratio, at least recMinWidth; a crop is
// resized to height recHeight keeping its ratio (at most the batch width) and
// padded. Returns [{ indices, width, data }] where data is the
// n × 3 × recHeight × width input.
function recBatches(crops, options) {
  const o = Object.assign({}, DEFAULTS, options);
  const hgt = o.recHeight;
  const order = crops
    .map((c, i) => i)
    .sort((a, b) => crops[a].width / crops[a].height - crops[b].width / crops[b].height || a - b);
  const batches = [];
  for (let s = 0; s < order.length; s += o.recBatch) {
    const indices = order.slice(s, s + o.recBatch);
    let maxRatio = o.recMinWidth / hgt;
    for (const i of indices) maxRatio = Math.max(maxRatio, crops[i].width / crops[i].height);
    const width = Math.max(1, Math.floor(hgt * maxRatio + 1e-6));
    const per = 3 * hgt * width;
    const data = new Float32Array(per * indices.length);
    indices.forEach((i, k) => {
      const c = crops[i];
      const outW = Math.max(1, Math.min(width, Math.ceil(hgt * (c.width / c.height) - 1e-6)));
      recInputInto(data, k * per, width, c, outW, hgt);
    });
    batches.push({ indices, width, data });
  }
  return batches;
}

// The recognition alphabet: index 0 is CTC's blank, then the lines of the
// dictionary, then a space.
function loadCharacters(dictText) {
  const lines = dictText.split('\n').map((l) => l.replace(/\r$/, ''));
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  return ['<blank>'].concat(lines, [' ']);
}

// Greedy CTC decoding of one sequence: `probs` is steps × classes (a
// Float32Array from `offset`); the best class of each step, repeats collapsed,
// blanks (class 0) dropped. Score: the mean of the kept steps' probabilities
// (0 when nothing is kept).
function ctcDecode(probs, steps, classes, characters, offset) {
  const base = offset || 0;
  let text = '';
  let sum = 0;
  let kept = 0;
  let prev = -1;
  for (let t = 0; t < steps; t++) {
    const row = base + t * classes;
    let best = 0;
    let bestP = probs[row];
    for (let c = 1; c < classes; c++) {
      const p = probs[row + c];
      if (p > bestP) {
        bestP = p;
        best = c;
      }
    }
    if (best !== 0 && best !== prev) {
      text += best < characters.length ? characters[best] : '';
      sum += bestP;
      kept++;
    }
    prev = best;
  }
  return { text, score: kept > 0 ? sum / kept : 0 };
}

// The axis-aligned whole-pixel box around `points`, inside the image.
function locationOf(points, width, height) {
  const r = geometry.bounds(points);
  const left = clamp(Math.floor(r.minX), 0, width);
  const top = clamp(Math.floor(r.minY), 0, height);
  const right = clamp(Math.ceil(r.maxX), 0, width);
  const bottom = clamp(Math.ceil(r.maxY), 0, height);
  return { left, top, width: right - left, height: bottom - top };
}

// ----------------------------------------------------------------- pipeline

// models.detect(input: Float32Array, height, width) → Promise<Float32Array>
//   (the probability map, height × width)
// models.recognize(input: Float32Array, count, width) →
//   Promise<{ data: Float32Array, steps, classes }>
class Pipeline {
  constructor(models, characters, options) {
    this.models = models;
    this.characters = characters;
    this.options = Object.assign({}, DEFAULTS, options);
  }

  // Text boxes of `img` in reading order: [{ points, score }].
  async detect(img) {
    const o = this.options;
    const plan = planTiles(img.width, img.height, o);
    const boxes = [];
    for (let t = 0; t < plan.tiles.length; t++) {
      const tile = plan.tiles[t];
      const size = detSize(tile.width, tile.height, o.detMaxSide);
      const input = detInput(img, tile, size.width, size.height);
      const map = await this.models.detect(input, size.height, size.width);
      const found = dbPostprocess(map, size.width, size.height, tile.width, tile.height, o);
      for (const b of found) {
        boxes.push({
          points: b.points.map((p) => [p[0] + tile.x, p[1] + tile.y]),
          score: b.score,
          tile: t
        });
      }
    }
    return sortBoxes(mergeTileBoxes(boxes, plan));
  }

  // [{ text, score }] for each box, in the boxes' order.
  async recognizeBoxes(img, boxes) {
    const o = this.options;
    const results = boxes.map(() => ({ text: '', score: 0 }));
    const crops = [];
    const owners = [];
    boxes.forEach((b, i) => {
      const c = cropBox(img, b.points);
      if (c) {
        crops.push(c);
        owners.push(i);
      }
    });
    for (const batch of recBatches(crops, o)) {
      const out = await this.models.recognize(batch.data, batch.indices.length, batch.width);
      const per = out.steps * out.classes;
      batch.indices.forEach((ci, k) => {
        results[owners[ci]] = ctcDecode(out.data, out.steps, out.classes, this.characters, k * per);
      });
    }
    return results;
  }

  // The lines of `img`: [{ words, score, location }] in reading order.
  async read(img) {
    const boxes = await this.detect(img);
    const texts = await this.recognizeBoxes(img, boxes);
    const lines = [];
    boxes.forEach((b, i) => {
      const r = texts[i];
      if (!r.text || r.text.trim() === '' || r.score < this.options.dropScore) return;
      lines.push({
        words: r.text,
        score: Math.round(r.score * 10000) / 10000,
        location: locationOf(b.points, img.width, img.height)
      });
    });
    return lines;
  }
}

module.exports = {
  DEFAULTS,
  detSize,
  detInput,
  linearTable,
  boxScoreFast,
  dbPostprocess,
  planTiles,
  mergeTileBoxes,
  sortBoxes,
  cropBox,
  rotateLeft,
  recInputInto,
  recBatches,
  loadCharacters,
  ctcDecode,
  locationOf,
  Pipeline
};
