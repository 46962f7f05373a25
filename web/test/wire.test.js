// web/wire.js against src/common/wire_names.h: the page and the program must
// spell every name they share the same way.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.join(__dirname, '..', '..');
const wire = require(path.join(ROOT, 'web', 'wire.js'));

// The header's constants that have a string value, as {'ns.name': value}
// ('name' at the top level of wg::wire). Comments go first, then every
// `constexpr <type> name = "value";`, however it is wrapped, with adjacent
// literals joined; nested namespaces join their names with dots.
function headerNames(text) {
  const code = stripComments(text);
  const names = {};
  const stack = [];
  const token =
    /namespace\s+([\w:]+)\s*\{|\{|\}|constexpr\s[^=;{}]*?(\w+)\s*=\s*((?:(?:u8|u|U|L)?"(?:[^"\\]|\\.)*"\s*)+);/g;
  for (const m of code.matchAll(token)) {
    if (m[1] !== undefined) stack.push(m[1]);
    else if (m[0] === '{') stack.push(null);
    else if (m[0] === '}') stack.pop();
    else {
      const value = [...m[3].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((s) => JSON.parse('"' + s[1] + '"')).join('');
      const scope = stack
        .filter((s) => s !== null)
        .join('::')
        .replace(/^wg::wire(::)?/, '')
        .replace(/::/g, '.');
      names[scope ? scope + '.' + m[2] : m[2]] = value;
    }
  }
  return names;
}

// Comments out, string literals kept (a "//" inside one is text).
function stripComments(text) {
  return text.replace(/"(?:[^"\\\n]|\\.)*"|\/\/[^\n]*|\/\*[\s\S]*?\*\//g, (m) => (m[0] === '"' ? m : ' '));
}

// wire.js flattened the same way, without the page object's own name.
function pageNames(object, prefix, out) {
  for (const [key, value] of Object.entries(object)) {
    const name = prefix ? prefix + '.' + key : key;
    if (typeof value === 'object') pageNames(value, name, out);
    else out[name] = value;
  }
  return out;
}

// What the page shares with the program; the rest of the header (files,
// folders, settings, the product page window) is none of the page's business.
function pageFacing(name) {
  return (
    /^(command|pageFunction|check|entry)\./.test(name) ||
    /^list\.\w+Member$/.test(name) ||
    name === 'mainBridgeFunction'
  );
}

// A page function is named with or without the page object in front.
function bare(name, value) {
  return name.startsWith('pageFunction.') ? value.replace(new RegExp('^' + wire.pageObject + '\\.'), '') : value;
}

test('the header parser reads namespaces, wrapped values, comments and joined literals', () => {
  const names = headerNames(
    [
      'namespace wg::wire {',
      'inline constexpr std::u16string_view top = u"a"; // x = "no";',
      '/* inline constexpr std::string_view hidden = "no"; */',
      'namespace command {',
      'inline constexpr std::u16string_view wrapped =',
      '    u"fenxi";  // a "quoted" comment',
      'inline constexpr const char* joined = "ab"',
      '    "cd";',
      'struct S { int x = 1; };',
      'inline constexpr std::string_view slashes = "a//b";',
      '}  // namespace command',
      'namespace inner::deeper {',
      'inline constexpr std::string_view z = u8"\\u52a0";',
      '}',
      'inline constexpr std::string_view after = "y";',
      '}  // namespace wg::wire'
    ].join('\n')
  );
  assert.deepEqual(names, {
    top: 'a',
    'command.wrapped': 'fenxi',
    'command.joined': 'abcd',
    'command.slashes': 'a//b',
    'inner.deeper.z': '加',
    after: 'y'
  });
});

test('web/wire.js spells every name as src/common/wire_names.h does, and has every page-facing one', () => {
  const header = headerNames(fs.readFileSync(path.join(ROOT, 'src', 'common', 'wire_names.h'), 'utf8'));
  const page = pageNames(wire, '', {});
  delete page.pageObject;
  assert.ok(Object.keys(header).filter(pageFacing).length > 30, 'the header parses');
  for (const [name, value] of Object.entries(page)) {
    assert.ok(Object.prototype.hasOwnProperty.call(header, name), `wire.js has ${name}, the header does not`);
    assert.equal(value, bare(name, header[name]), name);
  }
  for (const name of Object.keys(header).filter(pageFacing)) {
    assert.ok(Object.prototype.hasOwnProperty.call(page, name), `the header's ${name} is missing from wire.js`);
  }
  // The program calls the page object's functions by the name before the dot.
  for (const name of Object.keys(header).filter((n) => n.startsWith('pageFunction.'))) {
    const value = header[name];
    assert.ok(!value.includes('.') || value.startsWith(wire.pageObject + '.'), `${name}: ${value}`);
  }
});

test('wire.js is frozen and loads in the page as window.wgWire', () => {
  const window = {};
  window.self = window;
  vm.runInNewContext(fs.readFileSync(path.join(ROOT, 'web', 'wire.js'), 'utf8'), window);
  assert.deepEqual(JSON.parse(JSON.stringify(window.wgWire)), JSON.parse(JSON.stringify(wire)));
  assert.ok(Object.isFrozen(wire) && Object.isFrozen(wire.command) && Object.isFrozen(wire.pageFunction));
});

test('the page object defines exactly the page functions, under their wire names', () => {
  const app = fs.readFileSync(path.join(ROOT, 'web', 'app.js'), 'utf8');
  const body = app.slice(app.indexOf('var pageFunctions = {'), app.indexOf('window[W.pageObject]'));
  const defined = [...body.matchAll(/^ {4}(\w+): function/gm)].map((m) => m[1]).sort();
  assert.deepEqual(defined, Object.keys(wire.pageFunction).sort());
});
