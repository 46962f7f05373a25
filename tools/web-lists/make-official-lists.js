#!/usr/bin/env node
// Writes web/official-lists.js, the official word lists the local page
// (file://, no service) checks with, from data/official-general.json and
// data/official-shortvideo.json. Run it after changing either list;
// web/test/official-lists.test.js fails while the page's copy differs.
//   node tools/web-lists/make-official-lists.js [--check]
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const TARGET = path.join(ROOT, 'web', 'official-lists.js');
const EDITIONS = [['general', 'official-general.json'], ['shortvideo', 'official-shortvideo.json']];

// The script's text: one entry a line, so that a change to the lists reads as
// a small diff.
function officialListsScript(lists) {
  const parts = EDITIONS.map(([edition]) => {
    if (!Array.isArray(lists[edition])) throw new Error(edition + ': not a list');
    const lines = lists[edition].map((entry) => '    ' + JSON.stringify(entry));
    return '  ' + edition + ': [\n' + lines.join(',\n') + '\n  ]';
  });
  return '// The official word lists bundled with the page, for the local copy that works\n' +
    '// without the service. Made from data/official-general.json and\n' +
    '// data/official-shortvideo.json by tools/web-lists/make-official-lists.js:\n' +
    '// change the data files and run it, never this file.\n' +
    'window.wgOfficialLists = {\n' + parts.join(',\n') + '\n};\n';
}

function readLists(dataDir) {
  const lists = {};
  for (const [edition, file] of EDITIONS) {
    lists[edition] = JSON.parse(fs.readFileSync(path.join(dataDir, file), 'utf8'));
  }
  return lists;
}

function main(args) {
  const text = officialListsScript(readLists(path.join(ROOT, 'data')));
  if (args[0] === '--check') {
    const same = fs.existsSync(TARGET) && fs.readFileSync(TARGET, 'utf8') === text;
    if (!same) console.error('web/official-lists.js differs from data/: node tools/web-lists/make-official-lists.js');
    return same ? 0 : 1;
  }
  fs.writeFileSync(TARGET, text);
  return 0;
}

module.exports = { officialListsScript, readLists, TARGET };

if (require.main === module) process.exitCode = main(process.argv.slice(2));
