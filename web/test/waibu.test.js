// The extraction script's helpers, and the script as the program runs it:
// evaluated (more than once) in a window with a stand-in document.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SCRIPT_PATH = path.join(__dirname, '..', 'waibu.js');
const waibu = require(SCRIPT_PATH);
const SEP = '|@|@|';

test('image addresses become absolute http(s) addresses or nothing', () => {
  const base = 'https://shop.example/item/7.html?id=1';
  const cases = [
    ['a.png', 'https://shop.example/item/a.png'],
    ['/img/a.png', 'https://shop.example/img/a.png'],
    ['//cdn.example/a.png', 'https://cdn.example/a.png'],
    ['http://other.example/a b.png', 'http://other.example/a%20b.png'],
    ['  \n/img/a.png\t', 'https://shop.example/img/a.png'],
    ['HTTPS://CDN.example/A.png', 'https://cdn.example/A.png'],
    ['data:image/png;base64,iVBORw0KGgo=', ''],
    ['javascript:alert(1)', ''],
    ['blob:https://shop.example/1234', ''],
    ['ftp://files.example/a.png', ''],
    ['http://', ''],
    ['', ''],
    ['   ', ''],
    [null, ''],
    [undefined, '']
  ];
  for (const [src, expected] of cases) {
    assert.equal(waibu.absoluteUrl(src, base), expected, String(src));
  }
  assert.equal(waibu.absoluteUrl('a.png', ''), '', 'a relative address needs a base');
});

test('image lists keep page order, each address once, joined by the separator', () => {
  const base = 'http://127.0.0.1:8765/demo/item/1';
  const sources = [
    '/demo/img/a.png',
    'http://127.0.0.1:8765/demo/img/a.png',
    '',
    'data:x',
    '../img/b.png',
    '/demo/img/a.png',
    'c.png'
  ];
  const urls = waibu.uniqueUrls(sources, base);
  assert.deepEqual(urls, [
    'http://127.0.0.1:8765/demo/img/a.png',
    'http://127.0.0.1:8765/demo/img/b.png',
    'http://127.0.0.1:8765/demo/item/c.png'
  ]);
  assert.equal(waibu.joinImageList(urls), urls.join(SEP));
  assert.equal(waibu.joinImageList(urls).split(SEP).length, 3);
  assert.deepEqual(
    waibu.uniqueUrls(['/x.png', '/y.png'], base, ['http://127.0.0.1:8765/x.png']),
    ['http://127.0.0.1:8765/y.png'],
    'addresses already listed elsewhere are left out'
  );
  assert.equal(waibu.joinImageList(waibu.uniqueUrls([], base)), '');
  assert.equal(waibu.joinImageList(waibu.uniqueUrls(['data:a', ' '], base)), '');
});

test('page text is tidied line by line and bounded', () => {
  const cases = [
    ['  标题\t 最好  ', '标题 最好'],
    ['第一段\r\n\r\n\n  第二段  \r第三段', '第一段\n第二段\n第三段'],
    ['a\u00a0\u00a0b', 'a b'],
    ['全角\u3000空格', '全角\u3000空格'],
    ['\n \t \n', ''],
    [null, '']
  ];
  for (const [input, expected] of cases) assert.equal(waibu.normaliseText(input), expected, String(input));

  assert.equal(waibu.normaliseText('x'.repeat(30000), 20000).length, 20000);
  // A cut through a surrogate pair drops the lone half.
  assert.equal(waibu.normaliseText('ab😀c', 3), 'ab');
  assert.equal(waibu.normaliseText('ab😀c', 4), 'ab😀');
});

test('generic title: og:title, else the first heading, else the document title', () => {
  const cases = [
    [['  OG 标题 ', 'H1', 'Doc'], 'OG 标题'],
    [['', '第一个\n 标题 ', 'Doc'], '第一个 标题'],
    [[' ', '\n', '  文档标题 '], '文档标题'],
    [[null, undefined, null], '']
  ];
  for (const [args, expected] of cases) assert.equal(waibu.chooseTitle(...args), expected, JSON.stringify(args));
});

test('an image stands for its lazy address before a placeholder src', () => {
  const attrs = (map) => (name) => (name in map ? map[name] : null);
  const cases = [
    [{ src: 'real.png' }, '', 'real.png'],
    [{ src: 'placeholder.gif', 'data-src': 'real.png' }, 'http://h/placeholder.gif', 'real.png'],
    [{ 'data-lazy-src': ' real.png ' }, '', 'real.png'],
    [{ 'data-original': 'real.png' }, '', 'real.png'],
    [{ 'data-src': 'data:image/gif;base64,R0lG', src: 'real.png' }, '', 'real.png'],
    [{ src: 'a.png' }, 'http://h/current.png', 'http://h/current.png'],
    [{ src: 'data:image/png;base64,AAAA' }, '', ''],
    [{}, '', '']
  ];
  for (const [map, currentSrc, expected] of cases) {
    assert.equal(waibu.imageSource(attrs(map), currentSrc), expected, JSON.stringify(map));
  }
});

test('large images are product pictures; icons are not', () => {
  const cases = [
    [{ naturalWidth: 300, naturalHeight: 300, width: 0, height: 0 }, true],
    [{ naturalWidth: 800, naturalHeight: 299, width: 0, height: 0 }, false],
    [{ naturalWidth: 0, naturalHeight: 0, width: 200, height: 200 }, true],
    [{ naturalWidth: 750, naturalHeight: 250, width: 750, height: 250 }, true],
    [{ naturalWidth: 64, naturalHeight: 64, width: 32, height: 32 }, false],
    [{ naturalWidth: 1000, naturalHeight: 20, width: 1000, height: 20 }, false]
  ];
  for (const [size, expected] of cases) assert.equal(waibu.isLargeImage(size), expected, JSON.stringify(size));
});

test('a record has exactly the six keys, every value a string', () => {
  const record = waibu.makeRecord({ biaoti: 7, zhutu: null, skutxt: 'S', extra: 'x' });
  assert.deepEqual(Object.keys(record), ['biaoti', 'zhutu', 'mswenben', 'msimgall', 'skutxt', 'skuimgall']);
  assert.deepEqual(record, { biaoti: '7', zhutu: '', mswenben: '', msimgall: '', skutxt: 'S', skuimgall: '' });
  assert.equal(waibu.isEmptyRecord(waibu.makeRecord({})), true);
  assert.equal(waibu.isEmptyRecord(record), false);
});

// ---- the whole script in a stand-in window ----

function element(options = {}) {
  const selectors = options.select || {};
  const rect = options.rect || [0, 0];
  return {
    innerText: options.text,
    textContent: options.text,
    currentSrc: options.currentSrc || '',
    naturalWidth: (options.natural || [0, 0])[0],
    naturalHeight: (options.natural || [0, 0])[1],
    complete: true,
    scrollHeight: 0,
    getAttribute: (name) => (options.attrs && name in options.attrs ? options.attrs[name] : null),
    getBoundingClientRect: () => ({ width: rect[0], height: rect[1] }),
    querySelector: (s) => (selectors[s] || [])[0] || null,
    querySelectorAll: (s) => selectors[s] || [],
    contains: (other) => (options.inside || []).includes(other)
  };
}

const img = (src, extra = {}) => element({ attrs: Object.assign({ src }, extra.attrs), ...extra });

// A window as the program's fetch window shows it: lygetjs records its calls,
// timers run when the test says so.
function fakeWindow(doc, { withBridge = true, protocol = 'http:' } = {}) {
  const timers = [];
  const calls = [];
  const win = {
    document: doc,
    location: { protocol, href: doc.baseURI },
    innerHeight: 600,
    pageYOffset: 0,
    setTimeout: (fn) => timers.push(fn),
    scrollTo: () => {},
    JSON,
    URL
  };
  if (withBridge)
    win.lygetjs = (...args) => {
      calls.push(args);
      return '';
    };
  win.window = win;
  win.runTimers = () => {
    for (let n = 0; timers.length && n < 1000; n++) timers.shift()();
  };
  win.calls = calls;
  return win;
}

const source = fs.readFileSync(SCRIPT_PATH, 'utf8');
const inject = (win) => vm.runInNewContext(source, win);

function demoDocument() {
  const description = element({
    text: '第一段 绝对\n\n 第二段 \n',
    select: {
      img: [img('', { attrs: { 'data-src': '/demo/img/c.png' } }), img('/demo/img/d.png')]
    }
  });
  const skus = [
    element({
      text: '红色\n大号',
      select: { '.sku-name': [element({ text: ' 红色 ' })], img: [img('/demo/img/s1.png')] }
    }),
    element({ text: ' 蓝色 ', select: { img: [img('/demo/img/s2.png')] } })
  ];
  const main = [img('/demo/img/a.png'), img('http://127.0.0.1:8765/demo/img/a.png'), img('/demo/img/b.png')];
  return element({
    select: {
      'meta[name="wordguard-demo"]': [element({ attrs: { content: 'product' } })],
      '#title': [element({ text: ' 保温杯 最好 ' })],
      '#main-images img': main,
      '#description': [description],
      '#description img': description.querySelectorAll('img'),
      '.sku': skus,
      '.sku img': [skus[0].querySelectorAll('img')[0], skus[1].querySelectorAll('img')[0]],
      img: [],
      '*': []
    }
  });
}

function withDocumentFields(doc, base) {
  doc.baseURI = base;
  doc.readyState = 'complete';
  doc.title = 'Doc';
  doc.body = element();
  doc.documentElement = doc.body;
  doc.scrollingElement = doc.body;
  return doc;
}

test('on a demo page the script reports its record once, however often it is run', () => {
  const doc = withDocumentFields(demoDocument(), 'http://127.0.0.1:8765/demo/item/1');
  const win = fakeWindow(doc);
  inject(win);
  inject(win); // a second load end in the same document
  win.runTimers();
  inject(win);
  win.runTimers();

  assert.equal(win.calls.length, 1);
  const [command, payload] = win.calls[0];
  assert.equal(command, 'todaim');
  const host = 'http://127.0.0.1:8765/demo/img/';
  assert.deepEqual(JSON.parse(payload), {
    biaoti: '保温杯 最好',
    zhutu: [host + 'a.png', host + 'b.png'].join(SEP),
    mswenben: '第一段 绝对\n第二段',
    msimgall: [host + 'c.png', host + 'd.png'].join(SEP),
    skutxt: '红色\n蓝色',
    skuimgall: [host + 's1.png', host + 's2.png'].join(SEP)
  });
});

test('on another page the script reads title, gallery and description generically', () => {
  const base = 'https://shop.example/p/1';
  const large = { rect: [480, 480] };
  const gallery = [img('/g1.jpg', large), img('/icon.png', { rect: [16, 16], natural: [16, 16] })];
  const inArticle = [
    img('/d1.jpg', large),
    img('/g1.jpg', large),
    img('/blank.gif', { rect: [750, 300], attrs: { 'data-src': '/d2.jpg' } })
  ];
  const article = element({ text: ' 正文 第一段\n\n第二段 ', inside: inArticle });
  const doc = withDocumentFields(
    element({
      select: {
        'meta[property="og:title"]': [element({ attrs: { content: ' 商品 标题 ' } })],
        'meta[property="og:image"], meta[name="og:image"]': [element({ attrs: { content: '//cdn.example/og.jpg' } })],
        article: [article],
        img: gallery.concat(inArticle),
        '*': []
      }
    }),
    base
  );
  const win = fakeWindow(doc, { protocol: 'https:' });
  inject(win);
  win.runTimers();

  assert.equal(win.calls.length, 1);
  assert.deepEqual(JSON.parse(win.calls[0][1]), {
    biaoti: '商品 标题',
    zhutu: ['https://cdn.example/og.jpg', 'https://shop.example/g1.jpg'].join(SEP),
    mswenben: '正文 第一段\n第二段',
    msimgall: ['https://shop.example/d1.jpg', 'https://shop.example/d2.jpg'].join(SEP),
    skutxt: '',
    skuimgall: ''
  });
});

test('the script stays quiet without the bridge, off the web, and on an empty page', () => {
  const base = 'http://127.0.0.1:8765/demo/item/1';
  const noBridge = fakeWindow(withDocumentFields(demoDocument(), base), { withBridge: false });
  inject(noBridge);
  noBridge.runTimers();
  const late = [];
  noBridge.lygetjs = (...args) => {
    late.push(args);
  };
  inject(noBridge);
  noBridge.runTimers();
  assert.equal(late.length, 1, 'a later run with the bridge still reports');

  const errorPage = fakeWindow(withDocumentFields(demoDocument(), 'chrome-error://chromewebdata/'), {
    protocol: 'chrome-error:'
  });
  inject(errorPage);
  errorPage.runTimers();
  assert.equal(errorPage.calls.length, 0);

  const blank = withDocumentFields(element({ select: { img: [], '*': [] } }), base);
  blank.title = '';
  const empty = fakeWindow(blank);
  inject(empty);
  empty.runTimers();
  assert.equal(empty.calls.length, 0);
});

test('a page that breaks the reading still gets its other fields reported', () => {
  const doc = withDocumentFields(demoDocument(), 'http://127.0.0.1:8765/demo/item/1');
  Object.defineProperty(doc.querySelector('#title'), 'innerText', {
    get() {
      throw new Error('a page script broke the title');
    }
  });
  const broken = doc.querySelectorAll;
  doc.querySelectorAll = (s) => {
    if (s === '.sku') throw new Error('a page script broke querySelectorAll');
    return broken(s);
  };
  const win = fakeWindow(doc);
  inject(win);
  win.runTimers();
  assert.equal(win.calls.length, 1);
  const record = JSON.parse(win.calls[0][1]);
  assert.equal(record.biaoti, '');
  assert.equal(record.skutxt, '');
  assert.equal(record.mswenben, '第一段 绝对\n第二段');
  assert.notEqual(record.skuimgall, '');
});
