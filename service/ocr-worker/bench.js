'use strict';
// Measures the worker on a set of pictures with planted words: recall per
// style, CPU time per picture, load time and memory.
//
//   node bench.js DIR [--options JSON] [--save FILE] [--limit N]
//
// DIR holds manifest.json and the pictures it names as binary PGM (P5) or
// PNG files. manifest.json is a list (or { "images": [...] }) of entries such as
// { "file": "a.pgm", "style": "banner", "words": ["全网第一"] }; "pgm",
// "image" or "name" may stand for "file", "planted" or "expected" for
// "words". A word counts as read when one line holds it (spaces ignored).
// --options passes pipeline options to the worker (WORDGUARD_PPOCR_OPTIONS);
// --save writes every reply, for looking at thresholds afterwards.

const fs = require('fs');
const path = require('path');
const { readPgm, readPng, startWorker } = require('./dev-helpers');

function args() {
  const a = process.argv.slice(2);
  const out = { dir: null, options: null, save: null, limit: Infinity };
  for (let i = 0; i < a.length; i++) {
    if (a[i] === '--options') out.options = a[++i];
    else if (a[i] === '--save') out.save = a[++i];
    else if (a[i] === '--limit') out.limit = Number(a[++i]);
    else out.dir = a[i];
  }
  if (!out.dir) {
    process.stderr.write('usage: node bench.js DIR [--options JSON] [--save FILE] [--limit N]\n');
    process.exit(2);
  }
  return out;
}

function entriesOf(manifest) {
  const list = Array.isArray(manifest) ? manifest : manifest.images || manifest.entries || [];
  return list.map((e) => {
    let file = e.file || e.pgm || e.image || e.name;
    if (file && !/\.(pgm|png)$/i.test(file)) file = file.replace(/\.[a-z]+$/i, '') + '.pgm';
    const words = e.words || e.planted || e.expected || [];
    return { file, style: e.style || 'all', words: words.map((w) => (typeof w === 'string' ? w : w.word || w.text)) };
  });
}

function percentile(sorted, p) {
  if (!sorted.length) return 0;
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function rssOf(pid) {
  try {
    const s = fs.readFileSync('/proc/' + pid + '/status', 'utf8');
    const kb = (k) => Number((s.match(new RegExp(k + ':\\s+(\\d+)')) || [0, 0])[1]);
    return { rssMB: kb('VmRSS') / 1024, peakMB: kb('VmHWM') / 1024 };
  } catch (e) {
    return null;
  }
}

async function main() {
  const o = args();
  const entries = entriesOf(JSON.parse(fs.readFileSync(path.join(o.dir, 'manifest.json'), 'utf8'))).slice(0, o.limit);
  const env = o.options ? { WORDGUARD_PPOCR_OPTIONS: o.options } : {};
  const w = startWorker([], env);
  const ready = await w.next();
  if (!ready.ready) throw new Error('worker not ready: ' + ready.error);
  const styles = new Map();
  const saved = [];
  const cpu = [];
  let id = 0;
  let memAfter5 = null;
  for (const e of entries) {
    const file = path.join(o.dir, e.file);
    const img = /\.png$/i.test(file) ? readPng(file, { grey: true }) : readPgm(file);
    const reply = await w.request(++id, img);
    if (reply.error) throw new Error(e.file + ': ' + reply.error);
    cpu.push(reply.cpuMs);
    const texts = reply.lines.map((l) => l.words.replace(/\s+/g, ''));
    const s = styles.get(e.style) || { images: 0, words: 0, found: 0, cpu: [], missed: [] };
    s.images++;
    for (const word of e.words) {
      s.words++;
      if (texts.some((t) => t.indexOf(word) >= 0)) s.found++;
      else s.missed.push(e.file + ' ' + word + ' ← ' + JSON.stringify(texts));
    }
    s.cpu.push(reply.cpuMs);
    styles.set(e.style, s);
    saved.push({ file: e.file, style: e.style, words: e.words, width: img.width, height: img.height, reply });
    if (id === 5) memAfter5 = rssOf(w.child.pid);
  }
  const mem = rssOf(w.child.pid);
  w.child.stdin.end();
  await w.exited;
  const rows = [];
  let words = 0,
    found = 0;
  for (const [style, s] of styles) {
    const c = s.cpu.slice().sort((a, b) => a - b);
    words += s.words;
    found += s.found;
    rows.push({
      style,
      images: s.images,
      words: s.words,
      found: s.found,
      recall: +(s.found / s.words).toFixed(3),
      cpuMean: Math.round(c.reduce((a, b) => a + b, 0) / c.length),
      cpuP95: Math.round(percentile(c, 0.95)),
      cpuMax: Math.round(c[c.length - 1])
    });
  }
  cpu.sort((a, b) => a - b);
  console.table(rows);
  console.log(
    JSON.stringify({
      loadMs: ready.loadMs,
      images: entries.length,
      recall: +(found / words).toFixed(4),
      cpuMean: Math.round(cpu.reduce((a, b) => a + b, 0) / cpu.length),
      cpuP50: Math.round(percentile(cpu, 0.5)),
      cpuP95: Math.round(percentile(cpu, 0.95)),
      memoryAfter5: memAfter5,
      memory: mem
    })
  );
  for (const [style, s] of styles) for (const m of s.missed) console.log('missed [' + style + '] ' + m);
  if (o.save) fs.writeFileSync(o.save, JSON.stringify(saved));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + '\n');
  process.exit(1);
});
