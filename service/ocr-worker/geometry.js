'use strict';
// Plane geometry for the text boxes: convex hull, minimum-area rotated
// rectangle (rotating calipers), corner order, and the perspective transform
// that maps a box onto an upright crop. Points are [x, y] arrays.

function cross(o, a, b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Convex hull (Andrew's monotone chain), counter-clockwise in a y-down image
// sense it does not matter; collinear and repeated points are left out.
function convexHull(points) {
  const pts = points.map((p) => [p[0], p[1]]);
  pts.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const unique = [];
  for (const p of pts) {
    const last = unique[unique.length - 1];
    if (!last || last[0] !== p[0] || last[1] !== p[1]) unique.push(p);
  }
  if (unique.length <= 2) return unique;
  const lower = [];
  for (const p of unique) {
    while (lower.length >= 2 && cross(lower[lower.length - 2], lower[lower.length - 1], p) <= 0) lower.pop();
    lower.push(p);
  }
  const upper = [];
  for (let i = unique.length - 1; i >= 0; i--) {
    const p = unique[i];
    while (upper.length >= 2 && cross(upper[upper.length - 2], upper[upper.length - 1], p) <= 0) upper.pop();
    upper.push(p);
  }
  lower.pop();
  upper.pop();
  return lower.concat(upper);
}

// The smallest-area rectangle holding every point: one of its sides lies on
// an edge of the convex hull, so each hull edge is tried (rotating calipers,
// done directly: hulls of text regions have few vertices).
// Returns { corners: four [x, y] in order around the rectangle, width, height,
// center, angle (radians of the `width` side) }.
function minAreaRect(points) {
  const hull = convexHull(points);
  if (hull.length === 0) return null;
  if (hull.length === 1) {
    const p = hull[0];
    return { corners: [p.slice(), p.slice(), p.slice(), p.slice()], width: 0, height: 0, center: p.slice(), angle: 0 };
  }
  let best = null;
  const n = hull.length;
  for (let i = 0; i < n; i++) {
    const a = hull[i];
    const b = hull[(i + 1) % n];
    const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
    if (len === 0) continue;
    const ux = (b[0] - a[0]) / len;
    const uy = (b[1] - a[1]) / len;
    let minU = Infinity,
      maxU = -Infinity,
      minV = Infinity,
      maxV = -Infinity;
    for (const p of hull) {
      const u = p[0] * ux + p[1] * uy;
      const v = -p[0] * uy + p[1] * ux;
      if (u < minU) minU = u;
      if (u > maxU) maxU = u;
      if (v < minV) minV = v;
      if (v > maxV) maxV = v;
    }
    const area = (maxU - minU) * (maxV - minV);
    if (best === null || area < best.area - 1e-9) {
      best = { area, ux, uy, minU, maxU, minV, maxV };
    }
    if (n === 2) break;
  }
  const { ux, uy, minU, maxU, minV, maxV } = best;
  // Back from (u, v) to (x, y): x = u*ux - v*uy, y = u*uy + v*ux.
  const toXY = (u, v) => [u * ux - v * uy, u * uy + v * ux];
  const corners = [toXY(minU, minV), toXY(maxU, minV), toXY(maxU, maxV), toXY(minU, maxV)];
  const cu = (minU + maxU) / 2;
  const cv = (minV + maxV) / 2;
  return {
    corners,
    width: maxU - minU,
    height: maxV - minV,
    center: toXY(cu, cv),
    angle: Math.atan2(uy, ux)
  };
}

// Orders the four corners of a box as top-left, top-right, bottom-right,
// bottom-left: the two left-most are the left side, of which the higher is
// the top (PaddleOCR's get_mini_boxes order).
function orderCorners(corners) {
  const pts = corners.map((p) => [p[0], p[1]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let tl, bl, tr, br;
  if (pts[1][1] > pts[0][1]) {
    tl = pts[0];
    bl = pts[1];
  } else {
    tl = pts[1];
    bl = pts[0];
  }
  if (pts[3][1] > pts[2][1]) {
    tr = pts[2];
    br = pts[3];
  } else {
    tr = pts[3];
    br = pts[2];
  }
  return [tl, tr, br, bl];
}

// A rectangle grown by `distance` on every side, same centre and angle.
function growRect(rect, distance) {
  const w = rect.width + 2 * distance;
  const h = rect.height + 2 * distance;
  const ux = Math.cos(rect.angle);
  const uy = Math.sin(rect.angle);
  const cx = rect.center[0];
  const cy = rect.center[1];
  const hw = w / 2;
  const hh = h / 2;
  const at = (su, sv) => [cx + su * hw * ux - sv * hh * uy, cy + su * hw * uy + sv * hh * ux];
  return {
    corners: [at(-1, -1), at(1, -1), at(1, 1), at(-1, 1)],
    width: w,
    height: h,
    center: [cx, cy],
    angle: rect.angle
  };
}

// DB's unclip for a rectangle: offset outward by area × ratio / perimeter.
function unclipRect(rect, ratio) {
  const perimeter = 2 * (rect.width + rect.height);
  if (perimeter <= 0) return growRect(rect, 0);
  const distance = (rect.width * rect.height * ratio) / perimeter;
  return growRect(rect, distance);
}

// Solves the 8×8 system for the homography H (h33 = 1) with H·src[i] ~ dst[i].
function perspectiveTransform(src, dst) {
  const a = [];
  const b = [];
  for (let i = 0; i < 4; i++) {
    const x = src[i][0],
      y = src[i][1],
      u = dst[i][0],
      v = dst[i][1];
    a.push([x, y, 1, 0, 0, 0, -u * x, -u * y]);
    b.push(u);
    a.push([0, 0, 0, x, y, 1, -v * x, -v * y]);
    b.push(v);
  }
  const h = solveLinear(a, b);
  if (!h) return null;
  return [h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1];
}

// Gaussian elimination with partial pivoting; null when singular.
function solveLinear(a, b) {
  const n = b.length;
  const m = a.map((row, i) => row.concat([b[i]]));
  for (let col = 0; col < n; col++) {
    let pivot = col;
    for (let r = col + 1; r < n; r++) if (Math.abs(m[r][col]) > Math.abs(m[pivot][col])) pivot = r;
    if (Math.abs(m[pivot][col]) < 1e-12) return null;
    if (pivot !== col) {
      const t = m[pivot];
      m[pivot] = m[col];
      m[col] = t;
    }
    for (let r = 0; r < n; r++) {
      if (r === col) continue;
      const f = m[r][col] / m[col][col];
      if (f === 0) continue;
      for (let c = col; c <= n; c++) m[r][c] -= f * m[col][c];
    }
  }
  return m.map((row, i) => row[n] / row[i]);
}

function applyTransform(h, x, y) {
  const w = h[6] * x + h[7] * y + h[8];
  return [(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w];
}

function distance(p, q) {
  return Math.hypot(p[0] - q[0], p[1] - q[1]);
}

// Axis-aligned bounds of a point list.
function bounds(points) {
  let minX = Infinity,
    minY = Infinity,
    maxX = -Infinity,
    maxY = -Infinity;
  for (const p of points) {
    if (p[0] < minX) minX = p[0];
    if (p[0] > maxX) maxX = p[0];
    if (p[1] < minY) minY = p[1];
    if (p[1] > maxY) maxY = p[1];
  }
  return { minX, minY, maxX, maxY };
}

module.exports = {
  convexHull,
  minAreaRect,
  orderCorners,
  growRect,
  unclipRect,
  perspectiveTransform,
  solveLinear,
  applyTransform,
  distance,
  bounds
};
