'use strict';
// Helpers for the tests and bench.js: a small PNG reader (non-interlaced, any bit depth and colour
// type, via zlib), a PGM reader, and a client that drives a worker process.

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { spawn } = require('child_process');

const WORKER = path.join(__dirname, 'worker.js');

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a),
    pb = Math.abs(p - b),
    pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// { width, height, channels: 1 | 3, data } from a PNG file; alpha is laid
// over white; `grey: true` gives one channel (ITU-R 601 luma, as the service
// turns colour pictures grey).
function readPng(file, opts) {
  const buf = fs.readFileSync(file);
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error(file + ': not a PNG');
  let pos = 8;
  let ihdr = null;
  let palette = null;
  let trns = null;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      ihdr = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colour: body[9],
        interlace: body[12]
      };
    } else if (type === 'PLTE') palette = body;
    else if (type === 'tRNS') trns = body;
    else if (type === 'IDAT') idat.push(body);
    else if (type === 'IEND') break;
    pos += 12 + len;
  }
  if (!ihdr) throw new Error(file + ': no IHDR');
  if (ihdr.interlace) throw new Error(file + ': interlaced PNG not supported');
  const { width, height, depth, colour } = ihdr;
  const samples = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colour];
  const bitsPerPixel = samples * depth;
  const bpp = Math.max(1, bitsPerPixel >> 3);
  const stride = Math.ceil((width * bitsPerPixel) / 8);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rows = Buffer.alloc(stride * height);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? out[i - bpp] : 0;
      const b = prev[i];
      const c = i >= bpp ? prev[i - bpp] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) v += paeth(a, b, c);
      out[i] = v & 255;
    }
    prev = out;
  }
  const sample = (y, i) => {
    // the i-th sample of row y, scaled to 0..255
    const row = y * stride;
    if (depth === 8) return rows[row + i];
    if (depth === 16) return rows[row + 2 * i];
    const bit = i * depth;
    const v = (rows[row + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
    return colour === 3 ? v : Math.round((v * 255) / ((1 << depth) - 1));
  };
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let r,
        g,
        b,
        alpha = 255;
      if (colour === 0) {
        r = g = b = sample(y, x);
      } else if (colour === 2) {
        r = sample(y, 3 * x);
        g = sample(y, 3 * x + 1);
        b = sample(y, 3 * x + 2);
      } else if (colour === 3) {
        const i = sample(y, x);
        r = palette[3 * i];
        g = palette[3 * i + 1];
        b = palette[3 * i + 2];
        if (trns && i < trns.length) alpha = trns[i];
      } else if (colour === 4) {
        r = g = b = sample(y, 2 * x);
        alpha = sample(y, 2 * x + 1);
      } else {
        r = sample(y, 4 * x);
        g = sample(y, 4 * x + 1);
        b = sample(y, 4 * x + 2);
        alpha = sample(y, 4 * x + 3);
      }
      const o = (y * width + x) * 3;
      const over = (v) => Math.round((v * alpha + 255 * (255 - alpha)) / 255);
      rgb[o] = over(r);
      rgb[o + 1] = over(g);
      rgb[o + 2] = over(b);
    }
  }
  if (opts && opts.grey) return toGrey({ width, height, channels: 3, data: rgb });
  return { width, height, channels: 3, data: rgb };
}

function toGrey(img) {
  if (img.channels === 1) return img;
  const n = img.width * img.height;
  const out = Buffer.alloc(n);
  for (let i = 0; i < n; i++) {
    const d = img.data;
    out[i] = Math.round(0.299 * d[3 * i] + 0.587 * d[3 * i + 1] + 0.114 * d[3 * i + 2]);
  }
  return { width: img.width, height: img.height, channels: 1, data: out };
}

// A binary PGM (P5, maxval 255).
function readPgm(file) {
  const buf = fs.readFileSync(file);
  let pos = 0;
  const tokens = [];
  while (tokens.length < 4) {
    while (pos < buf.length && /\s/.test(String.fromCharCode(buf[pos]))) pos++;
    if (buf[pos] === 0x23) {
      while (pos < buf.length && buf[pos] !== 10) pos++;
      continue;
    }
    let start = pos;
    while (pos < buf.length && !/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    tokens.push(buf.toString('latin1', start, pos));
  }
  pos++;
  if (tokens[0] !== 'P5' || tokens[3] !== '255') throw new Error(file + ': not an 8-bit P5 PGM');
  const width = Number(tokens[1]);
  const height = Number(tokens[2]);
  return { width, height, channels: 1, data: buf.subarray(pos, pos + width * height) };
}

// Starts a worker; `next()` gives its next stdout line (parsed), `request()`
// sends a picture and waits for its reply.
function startWorker(args, env) {
  const child = spawn(process.execPath, [WORKER].concat(args || []), {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: Object.assign({}, process.env, env || {})
  });
  let buffered = '';
  const lines = [];
  const waiters = [];
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    buffered += d;
    let i;
    while ((i = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, i);
      buffered = buffered.slice(i + 1);
      if (waiters.length) waiters.shift()(line);
      else lines.push(line);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stdin.on('error', () => {});
  const nextRaw = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiters.push(r)));
  return {
    child,
    exited,
    stderr: () => stderr,
    rest: () => buffered,
    nextRaw,
    next: () => nextRaw().then((l) => JSON.parse(l)),
    send(id, img) {
      child.stdin.write(JSON.stringify({ id, width: img.width, height: img.height, channels: img.channels }) + '\n');
      child.stdin.write(Buffer.from(img.data.buffer, img.data.byteOffset, img.data.length));
    },
    request(id, img) {
      this.send(id, img);
      return this.next();
    }
  };
}

module.exports = { readPng, readPgm, toGrey, startWorker, WORKER };
