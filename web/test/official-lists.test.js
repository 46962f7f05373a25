// official-lists.js is made from data/ when the program is built
// (tools/web-lists, cmake/web_page.cmake); what the generator writes must give
// the lists back exactly, and a build's copy must be what it writes now.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { execFileSync } = require('node:child_process');

const GENERATOR = path.join(__dirname, '..', '..', 'tools', 'web-lists', 'make-official-lists.js');
const generator = require(GENERATOR);

test("the page's official lists are what the generator makes of data/, every member as it stands", () => {
  const lists = generator.readLists(generator.DATA);
  assert.ok(lists.general.length > 0 && lists.shortvideo.length > 0);
  const window = {};
  vm.runInNewContext(generator.officialListsScript(lists), { window });
  assert.deepEqual(JSON.parse(JSON.stringify(window.wgOfficialLists)), lists);
});

test('the generator writes the file and --check tells a stale one', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wg-lists-'));
  try {
    const out = path.join(dir, 'official-lists.js');
    const run = (args) => {
      try {
        execFileSync(process.execPath, [GENERATOR].concat(args), { stdio: 'pipe' });
        return 0;
      } catch (e) {
        return e.status;
      }
    };
    assert.equal(run(['--check', out]), 1, 'missing');
    assert.equal(run([out]), 0);
    assert.equal(fs.readFileSync(out, 'utf8'), generator.officialListsScript(generator.readLists(generator.DATA)));
    assert.deepEqual(fs.readdirSync(dir), ['official-lists.js'], 'no partial file left');
    assert.equal(run(['--check', out]), 0);
    fs.appendFileSync(out, '\n');
    assert.equal(run(['--check', out]), 1, 'stale');
    assert.equal(run([]), 2, 'no output named');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
