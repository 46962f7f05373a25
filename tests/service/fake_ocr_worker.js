// A stand-in for the PP-OCR worker that speaks its protocol and misbehaves
// on request. FAKE_OCR_START picks how it starts: "ready" (default),
// "refuse" (a ready:false line), "silent" (no line, ever), "die" (ends).
// FAKE_OCR_CHECK is the exit code of --check (default 0).
// The picture's width picks what a request does:
//   66 → the worker crashes, 77 → it hangs, 88 → it writes garbage,
//   99 → it answers with an error, anything else → an answer describing
//   the pixels it got: "<width>x<height>x<channels> sum <byte sum> first <first byte>".
'use strict';

if (process.argv.includes('--check')) {
  const code = Number(process.env.FAKE_OCR_CHECK || 0);
  if (code !== 0) process.stdout.write('models are missing\n');
  process.exit(code);
}

const start = process.env.FAKE_OCR_START || 'ready';
if (start === 'die') process.exit(3);
if (start === 'silent') {
  setInterval(() => {}, 1000);
  return;
}
if (start === 'refuse') {
  process.stdout.write(JSON.stringify({ ready: false, error: 'no models here' }) + '\n');
  process.exitCode = 1;
  return;
}
process.stdout.write(JSON.stringify({ ready: true, engine: 'fake', loadMs: 1 }) + '\n');

let buffered = Buffer.alloc(0);
let header = null;

function handle(h, pixels) {
  if (h.width === 66) process.exit(9);
  if (h.width === 77) {
    setInterval(() => {}, 1000);
    process.stdin.pause();
    return;
  }
  if (h.width === 88) {
    process.stdout.write('this is not json\n');
    return;
  }
  if (h.width === 99) {
    process.stdout.write(JSON.stringify({ id: h.id, error: 'cannot read this one' }) + '\n');
    return;
  }
  let sum = 0;
  for (const b of pixels) sum += b;
  const words = `${h.width}x${h.height}x${h.channels} sum ${sum} first ${pixels[0]}`;
  const lines = [
    { words, score: 0.99, location: { left: 1, top: 2, width: 10, height: 5 } },
    // Beyond the picture: the service must clamp or drop it.
    { words: '界外', score: 0.9, location: { left: h.width - 4, top: 0, width: 100, height: 3 } },
    { words: '   ', score: 0.9 },
  ];
  process.stdout.write(JSON.stringify({ id: h.id, lines, cpuMs: 12.5 }) + '\n');
}

process.stdin.on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (;;) {
    if (!header) {
      const nl = buffered.indexOf(10);
      if (nl < 0) return;
      header = JSON.parse(buffered.subarray(0, nl).toString());
      buffered = buffered.subarray(nl + 1);
    }
    const size = header.width * header.height * header.channels;
    if (buffered.length < size) return;
    const pixels = buffered.subarray(0, size);
    buffered = buffered.subarray(size);
    const h = header;
    header = null;
    handle(h, pixels);
  }
});
