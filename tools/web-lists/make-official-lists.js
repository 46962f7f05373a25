#!/usr/bin/env node
// Writes official-lists.js, the official word lists the local page (file://,
// no service) checks with, from data/official-general.json and
// data/official-shortvideo.json. The build runs it (cmake/web_page.cmake) into
// the build's copy of the page, so the lists live in data/ alone.
//   node tools/web-lists/make-official-lists.js [--check] OUTPUT
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const DATA = path.join(ROOT, 'data');
const EDITIONS = [
  ['general', 'official-general.json'],
  ['shortvideo', 'official-shortvideo.json']
];

// The script's text: one entry a line, so that a change to the lists reads as
// a small diff.
function officialListsScript(lists) {
  const parts = EDITIONS.map(([edition]) => {
    if (!Array.isArray(lists[edition])) throw new Error(edition + ': not a list');
    const lines = lists[edition].map((entry) => '    ' + JSON.stringify(entry));
    return '  ' + edition + ': [\n' + lines.join(',\n') + '\n  ]';
  });
  return (
    '// The official word lists bundled with the page, for the local copy that works\n' +
    '// without the service. Made from data/official-general.json and\n' +
    '// data/official-shortvideo.json by tools/web-lists/make-official-lists.js\n' +
    '// when the program is built: change the data files, never this file.\n' +
    'window.wgOfficialLists = {\n' +
    parts.join(',\n') +
    '\n};\n'
  );
}

function readLists(dataDir) {
  const lists = {};
  for (const [edition, file] of EDITIONS) {
    lists[edition] = JSON.parse(fs.readFileSync(path.join(dataDir, file), 'utf8'));
  }
  return lists;
}

function main(args) {
  const check = args[0] === '--check';
  const target = args[check ? 1 : 0];
  if (!target || args.length > (check ? 2 : 1)) {
    console.error('usage: make-official-lists.js [--check] OUTPUT');
    return 2;
  }
  const text = officialListsScript(readLists(DATA));
  if (check) {
    const same = fs.existsSync(target) && fs.readFileSync(target, 'utf8') === text;
    if (!same) console.error(target + ' differs from data/: the build writes it afresh');
    return same ? 0 : 1;
  }
  // Whole or not at all: a build stopped halfway leaves no half a list.
  const partial = target + '.part';
  fs.writeFileSync(partial, text);
  fs.renameSync(partial, target);
  return 0;
}

module.exports = { officialListsScript, readLists, DATA };

if (require.main === module) process.exitCode = main(process.argv.slice(2));
