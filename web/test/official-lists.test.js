// web/official-lists.js is made from data/ by tools/web-lists; the page's
// copy must be exactly what the generator writes now.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const generator = require(path.join(__dirname, '..', '..', 'tools', 'web-lists', 'make-official-lists.js'));

test('the page\'s official lists are what the generator makes of data/ (node tools/web-lists/make-official-lists.js)', () => {
  const lists = generator.readLists(path.join(__dirname, '..', '..', 'data'));
  const text = generator.officialListsScript(lists);
  assert.equal(fs.readFileSync(generator.TARGET, 'utf8'), text);
  // What it writes gives the lists back, every member as it stands.
  const window = {};
  vm.runInNewContext(text, { window });
  assert.deepEqual(JSON.parse(JSON.stringify(window.wgOfficialLists)), lists);
});
