// The page's scripts as a browser loads them: classic scripts in the order of
// index.html, each finding the parts it needs already on the window.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '..');
const scripts = [
  ...fs.readFileSync(path.join(WEB, 'index.html'), 'utf8').matchAll(/<script src="([^"]+)"><\/script>/g)
].map((m) => m[1]);

// A script of the page as the browser gets it; the build writes
// official-lists.js from data/ (tools/web-lists).
const GENERATED = 'official-lists.js';
function scriptText(file) {
  if (file !== GENERATED) return fs.readFileSync(path.join(WEB, file), 'utf8');
  const generator = require(path.join(WEB, '..', 'tools', 'web-lists', 'make-official-lists.js'));
  return generator.officialListsScript(generator.readLists(generator.DATA));
}

test('index.html loads every script of the page once, each after the parts it needs', () => {
  const own = fs
    .readdirSync(WEB)
    .filter((f) => f.endsWith('.js') && f !== 'waibu.js')
    .concat([GENERATED])
    .sort();
  assert.deepEqual([...scripts].sort(), own);
  // A part's global is set where its file runs; whoever reads it must come later.
  const globalOf = {};
  for (const file of own) {
    const m = scriptText(file).match(/(?:root|window)\.(wg\w+) = /);
    if (m) globalOf[m[1]] = file;
  }
  for (const file of own) {
    const text = scriptText(file);
    for (const [, name] of text.matchAll(/(?:root|window)\.(wg\w+)\b(?! = )/g)) {
      if (!globalOf[name] || globalOf[name] === file) continue;
      assert.ok(scripts.indexOf(globalOf[name]) < scripts.indexOf(file), `${file} reads ${name} of ${globalOf[name]}`);
    }
  }
});

test('the pure logic loaded as the page loads it is the one node requires', () => {
  const window = {};
  window.self = window;
  const context = vm.createContext(window);
  for (const file of scripts.filter((f) => /^logic(-\w+)?\.js$/.test(f))) {
    vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), context, { filename: file });
  }
  const required = require(path.join(WEB, 'logic.js'));
  assert.deepEqual(Object.keys(window.wgLogic).sort(), Object.keys(required).sort());
  const shown = '这是最好的产品';
  assert.deepEqual(
    JSON.parse(JSON.stringify(window.wgLogic.findRanges(shown, ['最好']))),
    required.findRanges(shown, ['最好'])
  );
});

test('every page member a part or app.js uses is one the shared page or a part provides', () => {
  const window = {
    wgWire: require(path.join(WEB, 'wire.js')),
    wgLogic: require(path.join(WEB, 'logic.js')),
    location: { protocol: 'file:' }
  };
  window.window = window;
  const context = vm.createContext(window);
  const run = (file) => vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), context, { filename: file });
  run('page-base.js');
  const base = window.wgPageBase.create();
  const provided = new Set(Object.keys(base));
  // The parts app.js joins to the page, each made with the page it gets.
  const app = fs.readFileSync(path.join(WEB, 'app.js'), 'utf8');
  const joined = [...app.matchAll(/join\(window\.(wg\w+)\.create\(page\)\)/g)].map((m) => m[1]);
  assert.ok(joined.length >= 4, 'app.js joins its parts');
  const files = [];
  for (const global of joined) {
    const file = scripts.find((f) => new RegExp('window\\.' + global + ' = ').test(scriptText(f)));
    assert.ok(file, global + ' is set by a script of the page');
    files.push(file);
    run(file);
    for (const name of Object.keys(window[global].create(base))) {
      assert.ok(!provided.has(name), name + ' provided twice');
      provided.add(name);
    }
  }
  for (const m of app.matchAll(/join\(\{([^}]*)\}\)/g)) {
    for (const [, name] of m[1].matchAll(/(\w+):/g)) provided.add(name);
  }
  for (const file of files.concat(['app.js'])) {
    const text = fs.readFileSync(path.join(WEB, file), 'utf8');
    for (const [, name] of text.matchAll(/\bpage\.(\w+)/g)) assert.ok(provided.has(name), `${file} uses page.${name}`);
  }
});

test('every stylesheet of the page is linked, once, by a page that exists', () => {
  const links = {};
  for (const page of ['index.html', 'login.html']) {
    const html = fs.readFileSync(path.join(WEB, page), 'utf8');
    links[page] = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
    assert.equal(new Set(links[page]).size, links[page].length, page + ' links a stylesheet twice');
    assert.equal(links[page][0], 'app.css', page + ' starts with the shared stylesheet');
  }
  const linked = new Set(Object.values(links).flat());
  const own = fs.readdirSync(WEB).filter((f) => f.endsWith('.css'));
  assert.deepEqual([...linked].sort(), own.sort());
});
