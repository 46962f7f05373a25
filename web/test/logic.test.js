// The interface page's pure logic: hits, records, replacement text and the
// personal-list rules; the analysis, decisions, places, text boxes, allow
// phrases and reports; and the bundled official lists.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const logic = require(path.join(__dirname, '..', 'logic.js'));

const entry = (jixianci, tihuan, extra) =>
  Object.assign({ jixianci, fenlei: '', shuoming: '', tihuan: tihuan || '' }, extra);
// [start, end) pairs of a text's hit ranges.
const ranges = (text, words) => logic.findRanges(text, words).map((r) => [r.start, r.end]);
// The text with every hit bracketed by « ».
const marked = (text, words) =>
  logic
    .splitSegments(text, logic.findRanges(text, words))
    .map((s) => (s.hit ? '«' + s.text + '»' : s.text))
    .join('');

test('every occurrence of every word is found and overlapping hits merge', () => {
  const cases = [
    // text, words, expected marking
    ['这是最好的产品', ['最好'], '这是«最好»的产品'],
    ['最好的最好', ['最好', '最好的'], '«最好的最好»'],
    ['最好，最好的', ['最好', '最好的'], '«最好»，«最好的»'],
    ['最好的', ['最好的', '最好'], '«最好的»'],
    ['第一最佳', ['第一', '最佳'], '«第一最佳»'], // adjacent hits are one highlight
    ['aaa', ['aa'], '«aaa»'], // overlapping occurrences of one word
    ['abcde', ['abc', 'cde'], '«abcde»'],
    ['NO.1 no.1 No.1', ['No.1'], '«NO.1» «no.1» «No.1»'], // ASCII letters fold
    ['ＮＯ１ ＮＯ１', ['ｎｏ１'], 'ＮＯ１ ＮＯ１'], // full-width letters do not
    ['ÄÖ äö', ['äö'], 'ÄÖ «äö»'], // nor other letters
    ['国家级', ['', '国家级', null, 42], '«国家级»'], // empty and non-text words ignored
    ['价格(最低)*.+?[]', ['(最低)*', '.+?[]'], '价格«(最低)*.+?[]»'], // regex characters are plain
    ['a$b^c|d\\e', ['$b^', '|d\\'], 'a«$b^»c«|d\\»e'],
    ['没有命中', ['最好'], '没有命中'],
    ['', ['最好'], '']
  ];
  for (const [text, words, expected] of cases) {
    assert.equal(marked(text, words), expected, text + ' / ' + JSON.stringify(words));
  }
});

test('positions count UTF-16 units, so surrogate pairs take two', () => {
  const text = '😀最好😀𠀀最好';
  assert.deepEqual(ranges(text, ['最好']), [
    [2, 4],
    [8, 10]
  ]);
  assert.deepEqual(ranges(text, ['😀']), [
    [0, 2],
    [4, 6]
  ]);
  assert.deepEqual(ranges(text, ['𠀀最']), [[6, 9]]);
  assert.equal(text.length, 10);
  assert.equal(marked(text, ['😀最', '𠀀']), '«😀最»好😀«𠀀»最好');
  // A lone half is one code unit like any other, as in the program's matcher.
  assert.deepEqual(ranges('a😀b', ['\uDE00b']), [[2, 4]]);
});

test('ranges clipped to a piece of the text keep their merged extent', () => {
  const all = logic.findRanges('标题最好|||||最好的', ['最好', '好|||']);
  assert.deepEqual(
    all.map((r) => [r.start, r.end]),
    [
      [2, 7],
      [9, 11]
    ]
  );
  assert.deepEqual(
    logic.clipRanges(all, 0, 4).map((r) => [r.start, r.end]),
    [[2, 4]]
  );
  assert.deepEqual(
    logic.clipRanges(all, 9, 12).map((r) => [r.start, r.end, r.index]),
    [[0, 2, 1]]
  );
  assert.deepEqual(logic.clipRanges(all, 7, 9), []);
});

test('without an analysis, replacement takes leftmost-longest occurrences and keeps words without a suggestion', () => {
  const replaced = (text, list) => logic.replacedTextFor('wenan', text, list).text;
  const list = [entry('最好', '很好'), entry('最好的', '优秀的'), entry('第一', ''), entry('NO.1', '领先')];
  const cases = [
    ['这是最好的产品，最好', '这是优秀的产品，很好'],
    ['销量第一', '销量第一'],
    ['no.1 No.1', '领先 领先'],
    ['第一最好', '第一很好'],
    ['', ''],
    ['无命中 😀', '无命中 😀']
  ];
  for (const [text, expected] of cases) assert.equal(replaced(text, list), expected, text);

  // A longer word without a suggestion covers the shorter word inside it.
  assert.equal(replaced('最好的', [entry('最好', '很好'), entry('最好的', '')]), '最好的');
  // Of two entries for one word, the first one's suggestion counts.
  assert.equal(replaced('ab AB', [entry('AB', 'x'), entry('ab', 'y')]), 'x x');
  // Suggestions are plain text, never patterns.
  assert.equal(replaced('最好', [entry('最好', '$&$1')]), '$&$1');
  assert.equal(replaced('__proto__ 最好', [entry('__proto__', '原型'), entry('最好', '很好')]), '原型 很好');
  // Entries that are not objects or lack a word change nothing.
  assert.equal(replaced('最好', [null, 'x', 7, {}, { jixianci: '' }]), '最好');
});

test('entry members read as text whatever the entry holds', () => {
  const cases = [
    [
      { jixianci: '最好', fenlei: '最-类', shuoming: '说明', tihuan: '很好', extra: 1 },
      { jixianci: '最好', fenlei: '最-类', shuoming: '说明', tihuan: '很好' }
    ],
    [{ jixianci: '第一' }, { jixianci: '第一', fenlei: '', shuoming: '', tihuan: '' }],
    [
      { jixianci: 100, fenlei: null, shuoming: { a: 1 }, tihuan: ['x'] },
      { jixianci: '100', fenlei: '', shuoming: '', tihuan: '' }
    ],
    [
      { jixianci: true, tihuan: NaN },
      { jixianci: 'true', fenlei: '', shuoming: '', tihuan: '' }
    ],
    [null, { jixianci: '', fenlei: '', shuoming: '', tihuan: '' }],
    ['最好', { jixianci: '', fenlei: '', shuoming: '', tihuan: '' }],
    [['最好'], { jixianci: '', fenlei: '', shuoming: '', tihuan: '' }]
  ];
  for (const [input, expected] of cases) assert.deepEqual(logic.readEntry(input), expected, JSON.stringify(input));

  assert.deepEqual(
    logic.parseEntries('[{"jixianci":"最好"},3]').map((e) => e.jixianci),
    ['最好', '']
  );
  for (const bad of ['', '{', '{"jixianci":"最好"}', 'null', '"[]"', undefined]) {
    assert.deepEqual(logic.parseEntries(bad), [], String(bad));
  }
});

test('a product record splits into its six fields at the five separators', () => {
  const record = 'T||||||||||D|||||a|@@|[p]|||||S|||||';
  const fields = logic.parseProductRecord(record);
  assert.deepEqual(
    fields.map((f) => f.key),
    ['title', 'zhutu', 'mswenben', 'msimgall', 'skutxt', 'skuimgall']
  );
  assert.deepEqual(
    fields.map((f) => f.text),
    ['T', '', 'D', 'a|@@|[p]', 'S', '']
  );
  for (const f of fields) assert.equal(record.slice(f.start, f.start + f.text.length), f.text, f.key);
  assert.deepEqual(fields[1].items, []);
  assert.deepEqual(
    fields[3].items.map((i) => [i.address, i.text, i.lines.map((l) => l.text)]),
    [['a', '[p]', ['p']]]
  );

  const empty = logic.parseProductRecord('|'.repeat(25));
  assert.deepEqual(
    empty.map((f) => f.text),
    ['', '', '', '', '', '']
  );
  assert.deepEqual(
    logic.parseProductRecord('T' + '|'.repeat(25)).map((f) => f.text),
    ['T', '', '', '', '', '']
  );

  // Not five separators: no fields, the caller shows the raw text.
  for (const bad of [
    '',
    'just text',
    '|'.repeat(20),
    'a|||||b|||||c|||||d|||||e',
    '|'.repeat(30),
    'a|||||b|||||c|||||d|||||e|||||f|||||g'
  ]) {
    assert.equal(logic.parseProductRecord(bad), null, JSON.stringify(bad));
  }
});

test('image fields list their items, recognised lines and failures with offsets', () => {
  const fail = '识别失败：未从图片中识别到文字,code:282000.!';
  const field =
    'http://x/a.png|@@|[品质最好][全网第一]|@@@|http://x/b.png|@@|' +
    fail +
    '|@@@|http://x/c.png|@@|[]|@@@|http://x/d.png|@@|没有括号|@@@|孤立文字';
  const items = logic.parseImageItems(field, 100);
  assert.deepEqual(
    items.map((i) => i.address),
    ['http://x/a.png', 'http://x/b.png', 'http://x/c.png', 'http://x/d.png', '']
  );
  assert.deepEqual(
    items.map((i) => i.failure),
    [false, true, false, false, false]
  );
  assert.deepEqual(
    items.map((i) => i.malformed),
    [false, false, false, false, true]
  );
  assert.deepEqual(
    items.map((i) => i.lines.map((l) => l.text)),
    [['品质最好', '全网第一'], [fail], [''], ['没有括号'], ['孤立文字']]
  );
  for (const item of items) {
    for (const line of item.lines) {
      assert.equal(field.slice(line.start - 100, line.start - 100 + line.text.length), line.text);
    }
  }
  assert.deepEqual(logic.parseImageItems('', 0), []);

  // Image check: the address part is the page's image id.
  const list = logic.parseImageList('tu1|@@|[a]|@@@|tu2|@@|识别失败：图片大小不超过4M，图片宽高要求大余15px小余4096px');
  assert.deepEqual(
    list.map((i) => [i.address, i.failure]),
    [
      ['tu1', false],
      ['tu2', true]
    ]
  );
  assert.deepEqual(logic.parseImageList(''), []);
});

test('recognised text splits into bracketed lines, anything else stays whole', () => {
  const cases = [
    ['[a][b][c]', true, ['a', 'b', 'c']],
    ['[a]', true, ['a']],
    ['[]', true, ['']],
    ['[][x]', true, ['', 'x']],
    ['[a[b]]', true, ['a[b]']],
    ['a][b', false, ['a][b']],
    ['[a', false, ['[a']],
    [']', false, [']']],
    ['', false, []]
  ];
  for (const [text, bracketed, lines] of cases) {
    const r = logic.splitRecognised(text, 0);
    assert.equal(r.bracketed, bracketed, text);
    assert.deepEqual(
      r.lines.map((l) => l.text),
      lines,
      text
    );
  }
  for (const t of ['识别失败：未从图片中识别到文字!', '识别失败']) assert.ok(logic.isFailureText(t), t);
  for (const t of ['[识别失败]', ' 识别失败', '', null]) assert.ok(!logic.isFailureText(t), String(t));
});

test('the copied text replaces hits in the texts a seller edits, one block a field or picture', () => {
  const list = [entry('最好', '很好'), entry('第一', '领先')];
  const copy = (kind, shown) => logic.replacedTextFor(kind, shown, list).text;
  assert.equal(copy('wenan', '最好的第一'), '很好的领先');
  assert.equal(copy('dyks', '最好'), '很好');
  assert.equal(
    copy('lianjie', '最好标题|||||a|@@|[第一]|||||详情第一|||||||||||||||'),
    '【标题】\n很好标题\n\n【详情文字】\n详情领先'
  );
  assert.equal(copy('lianjie', '不是记录 最好'), '不是记录 很好');
  assert.equal(
    copy('chuantu', 'tu1|@@|[最好][好]|@@@|tu2|@@|识别失败：未从图片中识别到文字!|@@@|tu3|@@|[第一]'),
    '【图片 1】\n很好\n好\n\n【图片 3】\n领先'
  );
});

test('the copied text replaces every counted place over its whole span, and no other', () => {
  // One analysed copy: each case names the hits (word, span text, kind), the
  // seller's ignored spans, the copy and how many places are left by hand.
  const cases = [
    ['exact', '这是最好的', [['最好', '最好', 'exact', '很好']], [], '这是很好的', 0],
    ['variant across noise', '蕞 * 好的选择', [['最好', '蕞 * 好', 'variant', '很好']], [], '很好的选择', 0],
    ['full width', 'ＮＯ．１品牌', [['NO.1', 'ＮＯ．１', 'variant', '领先']], [], '领先品牌', 0],
    [
      'ignored',
      '最好，最好',
      [
        ['最好', '最好', 'exact', '很好'],
        ['最好', '最好', 'exact', '很好', 1]
      ],
      ['最好@1'],
      '很好，最好',
      0
    ],
    [
      'allowed',
      '最近最好',
      [
        ['最', '最', 'allowed', '很'],
        ['最好', '最好', 'exact', '很好']
      ],
      [],
      '最近很好',
      0
    ],
    [
      'no replacement',
      '全国第一，最好',
      [
        ['第一', '第一', 'exact', ''],
        ['最好', '最好', 'exact', '很好']
      ],
      [],
      '全国第一，很好',
      1
    ],
    ['nothing to replace', '干净的文案', [], [], '干净的文案', 0]
  ];
  for (const [name, text, rows, ignoredRows, want, left] of cases) {
    const hits = rows.map(([word, found, kind, tihuan, nth]) => {
      const start = at(text, found, nth || 0);
      return hit(word, text, start, start + found.length, kind, {
        tihuan,
        allowedBy: kind === 'allowed' ? '最近' : null
      });
    });
    const ignored = ignoredRows.map((k) => {
      const [found, nth] = k.split('@');
      const start = at(text, found, Number(nth));
      return start + '-' + (start + found.length) + ':' + found;
    });
    const built = logic.buildOccurrences(text, [], analysed(text, hits), ignored);
    const copy = logic.replacedTextFor('wenan', text, built);
    assert.equal(copy.text, want, name);
    assert.equal(copy.left, left, name);
  }

  // Overlapping counted places (an older program's plain check): the earlier
  // one wins, the longer one where both start together; never both.
  const overlapping = {
    occurrences: [
      { start: 0, end: 3, status: 'active', tihuan: 'X' },
      { start: 2, end: 5, status: 'active', tihuan: 'Y' },
      { start: 5, end: 6, status: 'active', tihuan: 'Z' },
      { start: 5, end: 7, status: 'active', tihuan: 'W' }
    ]
  };
  assert.equal(logic.replacedTextFor('wenan', 'abcdefgh', overlapping).text, 'XdeWh');

  // A link's copy: a place in a picture is not in the copy, nor counted as left.
  const record = '最好标题|||||p|@@|[第一]|||||详情第一|||||||||||||||';
  const linkHits = [
    hit('最好', record, 0, 2, 'variant', { tihuan: '很好' }),
    hit('第一', record, at(record, '第一'), at(record, '第一') + 2),
    hit('第一', record, at(record, '第一', 1), at(record, '第一', 1) + 2)
  ];
  const link = logic.replacedTextFor(
    'lianjie',
    record,
    logic.buildOccurrences(record, [], analysed(record, linkHits), [])
  );
  assert.deepEqual([link.text, link.left], ['【标题】\n很好标题\n\n【详情文字】\n详情第一', 1]);
});

test('thumbnails load only data and web addresses', () => {
  const cases = [
    ['data:image/png;base64,iVBOR', 'data:image/png;base64,iVBOR'],
    [' https://img.example/a.jpg ', 'https://img.example/a.jpg'],
    ['HTTP://img.example/a.jpg', 'HTTP://img.example/a.jpg'],
    ['javascript:alert(1)', ''],
    ['file:///etc/passwd', ''],
    ['//img.example/a.jpg', ''],
    ['data:text/html,<script>', ''],
    ['tu1', ''],
    [null, '']
  ];
  for (const [src, expected] of cases) assert.equal(logic.safeImageSrc(src), expected, String(src));
});

test('the product address is taken from what the user pasted', () => {
  const cases = [
    ['https://item.example.com/item.htm?id=1', 'https://item.example.com/item.htm?id=1'],
    ['  http://127.0.0.1:8765/demo/item/1 ', 'http://127.0.0.1:8765/demo/item/1'],
    ['【好物】保温杯 https://m.example.cn/h.AbC?tk=1 复制打开', 'https://m.example.cn/h.AbC?tk=1'],
    ['看看这个：https://a.example/x，很好', 'https://a.example/x'],
    ['item.example.com/item.htm?id=2', 'https://item.example.com/item.htm?id=2'],
    ['保温杯', ''],
    ['javascript:alert(1)', ''],
    ['', '']
  ];
  for (const [input, expected] of cases) assert.equal(logic.productUrl(input), expected, input);
});

test('personal entries follow the service rules', () => {
  const list = [entry('全网底价', '优惠价')];
  const ok = logic.validateEntry({ jixianci: ' \t新词\n ', fenlei: '类', shuoming: '', tihuan: '好词' }, list);
  assert.deepEqual(ok.entry, { jixianci: '新词', fenlei: '类', shuoming: '', tihuan: '好词' });
  assert.equal(logic.validateEntry({ jixianci: '极'.repeat(100) }, list).entry.jixianci.length, 100);
  assert.ok(logic.validateEntry({ jixianci: '😀'.repeat(100) }, list).entry, 'characters, not UTF-16 units');
  assert.ok(logic.validateEntry({ jixianci: '新', shuoming: '说'.repeat(500) }, list).entry);
  assert.ok(logic.validateEntry({ jixianci: '全网底价 ' }, []).entry);

  const refused = [
    [{ jixianci: '' }, '请填写极限词'],
    [{ jixianci: ' \t\r\n' }, '请填写极限词'],
    [{}, '请填写极限词'],
    [{ jixianci: '极'.repeat(101) }, '极限词最多 100 个字'],
    [{ jixianci: '新', fenlei: 'x'.repeat(501) }, '分类、说明和建议替换各最多 500 个字'],
    [{ jixianci: '新', tihuan: '😀'.repeat(501) }, '分类、说明和建议替换各最多 500 个字'],
    [{ jixianci: '全网底价' }, '“全网底价”已在词库中'],
    [{ jixianci: ' 全网底价 ' }, '“全网底价”已在词库中'],
    [{ jixianci: 'a\uD800b' }, '内容包含无法识别的字符'],
    [{ jixianci: '新', shuoming: '\uDC00' }, '内容包含无法识别的字符']
  ];
  for (const [input, error] of refused) {
    assert.deepEqual(logic.validateEntry(input, list), { error }, JSON.stringify(input));
  }
  // Full-width space is not trimmed, as on the service.
  assert.equal(logic.validateEntry({ jixianci: '\u3000新' }, list).entry.jixianci, '\u3000新');
});

test('stored personal lists survive bad storage and removal is by exact word', () => {
  assert.deepEqual(logic.parseStoredList('[{"jixianci":"a","tihuan":"b"},{"jixianci":""},null,"x",{"fenlei":"c"}]'), [
    { jixianci: 'a', fenlei: '', shuoming: '', tihuan: 'b' }
  ]);
  for (const bad of [null, '', '{', '{"jixianci":"a"}', '3'])
    assert.deepEqual(logic.parseStoredList(bad), [], String(bad));
  const list = [entry('A'), entry('a'), entry('b')];
  assert.deepEqual(
    logic.removeWord(list, 'a').map((e) => e.jixianci),
    ['A', 'b']
  );
  assert.deepEqual(
    logic.removeWord(list, 'c').map((e) => e.jixianci),
    ['A', 'a', 'b']
  );
});

test('a hit is personal only when the personal list alone holds its word', () => {
  const personal = ['全网底价', '最好'];
  const official = ['最好', '第一'];
  const cases = [
    ['全网底价', 'all', 'personal'],
    ['最好', 'all', 'official'],
    ['第一', 'all', 'official'],
    ['未知', 'all', 'official'],
    ['最好', 'my', 'personal'],
    ['全网底价', 'gf', 'official']
  ];
  for (const [word, scope, expected] of cases) {
    assert.equal(logic.entrySource(entry(word), scope, personal, official), expected, word + ' ' + scope);
  }
});

test('the bundled official lists equal the data files', () => {
  // The page's official-lists.js is what the build writes with this generator.
  const generator = require(path.join(__dirname, '..', '..', 'tools', 'web-lists', 'make-official-lists.js'));
  const window = {};
  vm.runInNewContext(generator.officialListsScript(generator.readLists(generator.DATA)), { window });
  const read = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'data', name), 'utf8'));
  // Through JSON, so that objects of the other context compare as plain data.
  const bundled = JSON.parse(JSON.stringify(window.wgOfficialLists));
  assert.deepEqual(Object.keys(bundled).sort(), ['general', 'shortvideo']);
  assert.deepEqual(bundled.general, read('official-general.json'));
  assert.deepEqual(bundled.shortvideo, read('official-shortvideo.json'));
});

test('a clean result is called safe only when the lists were loaded and every image read', () => {
  const cases = [
    // [state the program told, offline page, unread images, notice kind]
    ['ready', false, 0, 'safe'],
    ['ready', false, 2, 'unread'],
    ['failed', false, 0, 'lists'],
    ['failed', false, 3, 'lists'],
    ['loading', false, 0, 'lists'],
    ['none', false, 0, 'lists'],
    ['none', true, 0, 'safe'], // the offline page pushes its own lists
    ['failed', true, 1, 'unread'],
    [undefined, false, 0, 'safe'], // a program that never tells the state
    ['READY', false, 0, 'safe'] // not a state word: never told
  ];
  for (const [told, offline, unread, want] of cases) {
    const state = logic.listState(told);
    const notice = logic.cleanNotice(unread, logic.listsComplete(state, offline));
    assert.equal(notice.kind, want, JSON.stringify([told, offline, unread]));
  }
  assert.equal(logic.cleanNotice(0, false).text, '词库未加载，检测结果不完整');
  assert.equal(logic.cleanNotice(0, true).text, '未发现极限词，可以放心使用。');
  assert.match(logic.cleanNotice(2, true).text, /2 张图片未能识别/);
});

// ---- the variant analysis, decisions, places, boxes and reports ------------

// An analysis answer as the program sends it for `text` (offsets are UTF-16).
const hit = (word, text, start, end, kind, extra) =>
  Object.assign(
    {
      word,
      found: text.slice(start, end),
      start,
      end,
      start16: start,
      end16: end,
      line: 1,
      column: start + 1,
      kind: kind || 'exact',
      reasons: [],
      allowedBy: null,
      fenlei: '',
      shuoming: '',
      tihuan: '',
      source: 'official'
    },
    extra
  );
const analysed = (text, hits, entries) =>
  logic.parseAnalysis(JSON.stringify({ hits, entries: entries || [], count: 0 }), text);

// The program's analysis of a small copy (from wordguard-check on the same text).
const DEMO_TEXT = '这是最 好的产品，最近很火\n國家級品质，ＮＯ．１，销量第一';
const DEMO_ENTRIES = [entry('销量第一', '热销'), entry('最')];
const DEMO_HITS = [
  hit('最好', DEMO_TEXT, 2, 5, 'variant', { reasons: ['separator'], tihuan: '很好' }),
  hit('最', DEMO_TEXT, 9, 10, 'allowed', { allowedBy: '最近' }),
  hit('国家级', DEMO_TEXT, 14, 17, 'variant', { reasons: ['traditional'] }),
  hit('NO.1', DEMO_TEXT, 20, 24, 'variant', { reasons: ['width'] }),
  hit('销量第一', DEMO_TEXT, 25, 29, 'exact', { tihuan: '热销' })
];

test('occurrence types and badges name the variant reasons in Chinese', () => {
  const cases = [
    // kind, reasons, status, allowedBy, type column, badge in the text
    ['exact', [], 'active', '', '精确', ''],
    ['variant', ['width'], 'active', '', '变体：全角', '变体：全角'],
    ['variant', ['traditional', 'lookalike'], 'active', '', '变体：繁体、形近字', '变体：繁体、形近字'],
    ['variant', ['numeral', 'separator'], 'active', '', '变体：数字写法、插入符号', '变体：数字写法、插入符号'],
    ['variant', ['width', 'width'], 'active', '', '变体：全角', '变体：全角'],
    ['variant', [], 'active', '', '变体：其他写法', '变体：其他写法'],
    ['variant', ['separator', 'case'], 'active', '', '变体：插入符号、其他写法', '变体：插入符号、其他写法'],
    ['allowed', ['width'], 'allowed', '最近', '白名单', '可能误报（白名单：最近）'],
    ['variant', ['width'], 'ignored', '', '已忽略', '已忽略'],
    ['exact', [], 'ignored', '', '已忽略', '已忽略']
  ];
  for (const [kind, reasons, status, allowedBy, type, badge] of cases) {
    const occ = { kind, reasons, status, allowedBy };
    assert.equal(logic.occurrenceType(occ), type, JSON.stringify(occ));
    assert.equal(logic.occurrenceBadge(occ), badge, JSON.stringify(occ));
  }
});

test('an analysis answer is read defensively against the shown text', () => {
  const text = 'ab最好cd';
  const parsed = analysed(text, [
    hit('最好', text, 2, 4, 'variant', { reasons: ['width', 7, null], found: '<b>不是原文</b>' }),
    hit('x', text, 0, 1, 'weird', { allowedBy: '不该有' }),
    hit('y', text, 5, 9), // past the end
    hit('z', text, 3, 3), // empty
    Object.assign(hit('w', text, 0, 1), { start16: -1 }),
    Object.assign(hit('w', text, 0, 1), { start16: 0.5 }),
    Object.assign(hit('w', text, 0, 1), { end16: '1' }),
    null,
    'hit',
    3,
    hit('', text, 4, 6, 'allowed', { allowedBy: 'cd', source: 'personal' })
  ]);
  assert.deepEqual(
    parsed.hits.map((h) => [h.word, h.found, h.start, h.end, h.kind, h.allowedBy, h.source]),
    [
      ['x', 'a', 0, 1, 'exact', '', 'official'],
      ['最好', '最好', 2, 4, 'variant', '', 'official'],
      ['cd', 'cd', 4, 6, 'allowed', 'cd', 'personal']
    ]
  );
  assert.deepEqual(parsed.hits[1].reasons, ['width']);
  for (const bad of ['', '{', 'null', '[]', '{"hits":{}}', '{"entries":[]}', '{"error":"text too long"}']) {
    assert.equal(logic.parseAnalysis(bad, text), null, bad);
  }
  assert.equal(parsed.omitted, 0);
  assert.equal(logic.parseAnalysis('{"hits":[],"truncated":true,"omitted":7}', text).omitted, 7);
  assert.equal(logic.parseAnalysis('{"hits":[],"truncated":true,"omitted":"7"}', text).omitted, 0);
  // Offsets count UTF-16 units: a hit after an emoji still lands on its word.
  const emoji = '😀最好';
  assert.deepEqual(
    analysed(emoji, [hit('最好', emoji, 2, 4)]).hits.map((h) => h.found),
    ['最好']
  );
});

// What the seller reads off the cards: each counted word, its places.
const cardsOf = (built) =>
  built.groups
    .filter((g) => g.counted)
    .map((g) => g.word + ':' + g.occurrences.filter((o) => o.status === 'active').length);
// The summary's word and place counts always agree with the cards.
const assertCountsAgree = (built, label) => {
  const counted = built.groups.filter((g) => g.counted);
  assert.equal(built.counts.words, counted.length, label + ' words');
  assert.equal(
    built.counts.active,
    built.groups.reduce((n, g) => n + g.occurrences.filter((o) => o.status === 'active').length, 0),
    label + ' places'
  );
};

test('occurrences: variants are counted, allowed ones and ignored ones are not', () => {
  const analysis = analysed(DEMO_TEXT, DEMO_HITS, DEMO_ENTRIES);
  const built = logic.buildOccurrences(DEMO_TEXT, DEMO_ENTRIES, analysis, new Set());
  // Cards in the order of their first place.
  assert.deepEqual(
    built.groups.map((g) => [g.word, g.fromEntry, g.variantOnly, g.counted]),
    [
      ['最好', false, true, true], // found only as a variant
      ['最', true, false, false], // its one place here is the allowed 最近
      ['国家级', false, true, true],
      ['NO.1', false, true, true],
      ['销量第一', true, false, true]
    ]
  );
  assert.deepEqual(built.counts, { words: 4, active: 4, variants: 3, allowed: 1, ignored: 0 });
  assert.deepEqual(
    built.occurrences.map((o) => o.status),
    ['active', 'allowed', 'active', 'active', 'active']
  );
  assertCountsAgree(built, 'demo');

  // Ignoring is per occurrence and only for the ids given.
  const id = built.occurrences.find((o) => o.word === '销量第一').id;
  const ignored = logic.buildOccurrences(DEMO_TEXT, DEMO_ENTRIES, analysis, new Set([id]));
  assert.deepEqual(ignored.counts, { words: 3, active: 3, variants: 3, allowed: 1, ignored: 1 });
  assert.equal(ignored.groups[4].counted, false);
  assertCountsAgree(ignored, 'ignored');
  // An array of ids works as well as a set; an id of another span does nothing.
  assert.equal(logic.buildOccurrences(DEMO_TEXT, DEMO_ENTRIES, analysis, [id]).counts.ignored, 1);
  assert.equal(logic.buildOccurrences(DEMO_TEXT, DEMO_ENTRIES, analysis, ['0-4:销量第一']).counts.ignored, 0);
});

test('no leftover cards: a word counted only inside a longer place is no card of its own', () => {
  const cases = [
    // name, text, entries (the plain check's words), analysis hits [word, found, kind] or null, cards
    [
      'analysis: 最 inside 最低价',
      '全网最低价，最好',
      ['最', '最低价', '最好'],
      [
        ['最低价', '最低价'],
        ['最好', '最好']
      ],
      ['最低价:1', '最好:1']
    ],
    ['analysis: an entry overlapping a longer hit', '全网最好的产品', ['最好'], [['全网最', '全网最']], ['全网最:1']],
    ['analysis: an entry the analysis did not count (a picture address)', 'p/最好.png', ['最好'], [], []],
    [
      'analysis: a general-list word the plain check does not name',
      '绝对是全网最低价',
      [],
      [
        ['绝对', '绝对'],
        ['最低价', '最低价']
      ],
      ['绝对:1', '最低价:1']
    ],
    ['plain check: 最 inside 最低价', '全网最低价，最好', ['最', '最低价', '最好'], null, ['最低价:1', '最好:1']],
    [
      'plain check: leftmost then longest',
      '第一最好的',
      ['第一', '一最', '最好的', '最好'],
      null,
      ['第一:1', '最好的:1']
    ],
    [
      'plain check: a word the page cannot find is trusted',
      'NO.1 与 no.1',
      ['No.1', '不在文中'],
      null,
      ['No.1:2', '不在文中:0']
    ]
  ];
  for (const [name, text, words, rows, cards] of cases) {
    const hits = rows && rows.map(([word, found]) => hit(word, text, at(text, found), at(text, found) + found.length));
    const built = logic.buildOccurrences(
      text,
      words.map((w) => entry(w)),
      hits ? analysed(text, hits) : null,
      []
    );
    assert.deepEqual(cardsOf(built), cards, name);
    assert.equal(built.groups.length, cards.length, name + ': no muted leftover either');
    assertCountsAgree(built, name);
  }

  // Once the longer place is ignored or allowed, nothing of it is counted.
  const text = '全网最好的产品';
  const hits = [hit('全网最', text, 0, 3)];
  const hitId = logic.buildOccurrences(text, [], analysed(text, hits), []).occurrences[0].id;
  assert.equal(logic.buildOccurrences(text, [entry('最好')], analysed(text, hits), [hitId]).counts.words, 0);
  const allowed = [hit('全网最', text, 0, 3, 'allowed', { allowedBy: '全网最好的产品' })];
  assert.equal(logic.buildOccurrences(text, [entry('最好')], analysed(text, allowed), []).counts.words, 0);

  // A list the program cut short: the plain check's words past its last hit still count.
  const long = '最好 最好 第一';
  const cut = logic.parseAnalysis(
    JSON.stringify({ hits: [hit('最好', long, 0, 2)], truncated: true, omitted: 2 }),
    long
  );
  assert.deepEqual(cardsOf(logic.buildOccurrences(long, [entry('最好'), entry('第一')], cut, [])), [
    '最好:2',
    '第一:1'
  ]);
});

test('short-video copy names the words that come from the general lists', () => {
  const text = '绝对是全网最低价，错过就没机会了！';
  const doc = {
    kind: 'dyks',
    scope: 'all',
    entries: [],
    count: 2,
    hits: [
      hit('绝对', text, 0, 2, 'exact', { lists: 'general' }),
      hit('最低价', text, 5, 8, 'exact', { lists: 'general', field: 'nope', picture: -1 }),
      hit('错过就没机会', text, 9, 15, 'exact', { lists: 'shortvideo' })
    ]
  };
  const parsed = logic.parseAnalysis(JSON.stringify(doc), text);
  assert.equal(parsed.kind, 'dyks');
  assert.deepEqual(
    parsed.hits.map((h) => [h.lists, h.field, h.picture]),
    [
      ['general', '', 0],
      ['general', '', 0],
      ['shortvideo', '', 0]
    ]
  );
  const built = logic.buildOccurrences(text, [], parsed, []);
  assert.deepEqual(
    built.groups.map((g) => [g.word, g.lists, g.counted]),
    [
      ['绝对', 'general', true],
      ['最低价', 'general', true],
      ['错过就没机会', 'shortvideo', true]
    ]
  );
  // Never safe: the result's head says there are hits.
  const view = logic.resultView({
    outcome: null,
    counts: built.counts,
    unread: 0,
    listsComplete: true,
    signedIn: true,
    offline: false
  });
  assert.equal(view.head, 'hits');

  // Where a hit of a record lies: field, picture and line, as sent.
  const rec = logic.parseAnalysis(
    { hits: [hit('最好', 'x最好', 1, 3, 'exact', { field: 'zhutu', picture: 2, pictureLine: 3 })] },
    'x最好'
  );
  assert.deepEqual([rec.hits[0].field, rec.hits[0].picture, rec.hits[0].pictureLine], ['zhutu', 2, 3]);
});

test('an analysis the program refused is told apart from one that cannot be read', () => {
  const cases = [
    ['{"error":"文本过长，无法分析"}', '文本过长，无法分析'],
    [{ error: 'too long' }, 'too long'],
    ['{"error":""}', ''],
    ['{"hits":[],"error":"x"}', ''], // hits are an answer
    ['{', ''],
    ['null', ''],
    ['[]', '']
  ];
  for (const [value, want] of cases) assert.equal(logic.analysisFailure(value), want, JSON.stringify(value));
});

test('marked pieces: active beats ignored beats allowed where marks overlap', () => {
  const marks = [
    { start: 0, end: 4, status: 'allowed' },
    { start: 2, end: 6, status: 'active' },
    { start: 5, end: 8, status: 'ignored' }
  ];
  const pieces = (text, offset) => logic.segmentMarks(text, offset, marks).map((s) => [s.text, s.mark, s.last]);
  assert.deepEqual(pieces('abcdefghij', 0), [
    ['ab', 0, false],
    ['cdef', 1, true],
    ['gh', 2, true],
    ['ij', -1, false]
  ]);
  // A piece of the text further on: marks clipped to it, badges only where a mark ends inside.
  assert.deepEqual(pieces('fghi', 5), [
    ['f', 1, true],
    ['gh', 2, true],
    ['i', -1, false]
  ]);
  assert.deepEqual(pieces('xyz', 100), [['xyz', -1, false]]);
  assert.deepEqual(logic.segmentMarks('', 0, marks), []);
  // The pieces always add up to the text.
  assert.equal(
    logic
      .segmentMarks('abcdefghij', 0, marks)
      .map((s) => s.text)
      .join(''),
    'abcdefghij'
  );
});

test("badges: a variant's follows its span, an allowed place's the whole allow phrase", () => {
  // text, hits, expected rendering: «marked» and [badge of the mark]
  const cases = [
    ['这是最近的', [hit('最', '这是最近的', 2, 3, 'allowed', { allowedBy: '最近' })], '这是«最»近[最]的'],
    ['这是最 近的', [hit('最', '这是最 近的', 2, 3, 'allowed', { allowedBy: '最近' })], '这是«最» 近[最]的'],
    ['最近', [hit('最', '最近', 0, 1, 'allowed', { allowedBy: '最近' })], '«最»近[最]'],
    [
      '第一批第一',
      [hit('第一', '第一批第一', 0, 2, 'allowed', { allowedBy: '第一批' }), hit('第一', '第一批第一', 3, 5)],
      '«第一»批[第一]«第一»'
    ],
    [
      '蕞 * 好！',
      [hit('最好', '蕞 * 好！', 0, 5, 'variant', { reasons: ['lookalike', 'separator'] })],
      '«蕞 * 好»[最好]！'
    ],
    // A phrase the page cannot find in the text (traditional spelling): the badge stays at the hit.
    ['這是最近', [hit('最', '這是最近', 2, 3, 'allowed', { allowedBy: '这是最' })], '這是«最»[最]近'],
    // A phrase ending inside a counted mark: its badge waits for that mark's end.
    [
      '最好的',
      [hit('最', '最好的', 0, 1, 'allowed', { allowedBy: '最好' }), hit('好的', '最好的', 1, 3)],
      '«最»«好的»[最]'
    ]
  ];
  for (const [text, hits, want] of cases) {
    const built = logic.buildOccurrences(text, [], analysed(text, hits), []);
    const marks = built.occurrences;
    const shown = logic
      .segmentMarks(text, 0, marks)
      .map(
        (seg) =>
          (seg.mark === -1 ? seg.text : '«' + seg.text + '»') +
          seg.badges
            .filter((b) => logic.occurrenceBadge(marks[b]))
            .map((b) => '[' + marks[b].word + ']')
            .join('')
      )
      .join('');
    assert.equal(shown, want, text);
  }
  // Offsets are the shown text's: a line further on gets its own badges only.
  const text = '甲\n最近';
  const built = logic.buildOccurrences(
    text,
    [],
    analysed(text, [hit('最', text, 2, 3, 'allowed', { allowedBy: '最近' })]),
    []
  );
  assert.deepEqual(
    logic.segmentMarks('甲', 0, built.occurrences).map((x) => x.badges),
    [[]]
  );
  assert.deepEqual(
    logic.segmentMarks('最近', 2, built.occurrences).map((x) => [x.text, x.badges]),
    [
      ['最', []],
      ['近', [0]]
    ]
  );
});

test('the allow phrase offered for a place is the phrase around it, never the bare word', () => {
  const cases = [
    // text, found (first), phrase offered, alone
    ['这是最近的新品', '最', '最近', false],
    ['第一批货到了', '第一', '第一批', false],
    ['销量第一！', '第一', '量第一', false], // nothing follows: the one before
    ['ＮＯ．１款', 'ＮＯ．１', 'ＮＯ．１款', false],
    ['最', '最', '最', true],
    ['[最]', '最', '最', true], // a picture line's brackets are no letters
    ['😀最好', '最好', '最好', true],
    ['𠀀最好', '最好', '𠀀最好', false] // a letter beyond the BMP is one character
  ];
  for (const [text, found, phrase, alone] of cases) {
    const start = text.indexOf(found);
    assert.deepEqual(logic.proposeAllowPhrase(text, { start, end: start + found.length }), { phrase, alone }, text);
  }
});

// A product record: title, main images, description, its images, SKU text, SKU images.
const RECORD = [
  '标题最好',
  'http://x/m1.png|@@|[主图一]|@@@|http://x/m2.png|@@|[第一行][主图最好]',
  '详情最好',
  'http://x/d1.png|@@|识别失败：图片太大',
  'SKU 最好',
  'http://x/s1.png|@@|[SKU 图最好]'
].join('|||||');
const at = (text, needle, nth) => {
  let i = -1;
  for (let k = 0; k <= (nth || 0); k++) i = text.indexOf(needle, i + 1);
  return i;
};

test('a hit is placed by field and image in links, by image in image checks, by line and column in text', () => {
  const product = logic.recordLayout('lianjie', RECORD);
  const images = 'tu1|@@|[甲]|@@@|tu2|@@|[乙最好]';
  const text = 'a\n😀b最好\r\n最好';
  const cases = [
    // kind, shown, offset, label
    ['lianjie', RECORD, at(RECORD, '最好', 0), '标题'],
    ['lianjie', RECORD, at(RECORD, '主图一'), '主图 1 第 1 行'],
    ['lianjie', RECORD, at(RECORD, '主图最好'), '主图 2 第 2 行'],
    ['lianjie', RECORD, at(RECORD, 'm2.png'), '主图 2'], // a word in the address: no line
    ['lianjie', RECORD, at(RECORD, '详情最好'), '详情'],
    ['lianjie', RECORD, at(RECORD, '图片太大'), '详情图 1'], // a failure text is no line
    ['lianjie', RECORD, at(RECORD, 'SKU 最好'), 'SKU'],
    ['lianjie', RECORD, at(RECORD, 'SKU 图最好'), 'SKU 图 1 第 1 行'],
    ['lianjie', RECORD, at(RECORD, '|||||'), '第 1 行第 5 列'], // a separator: no field
    ['lianjie', '不是记录 最好', 5, '第 1 行第 6 列'],
    ['chuantu', images, at(images, '甲'), '图片 1 第 1 行'],
    ['chuantu', images, at(images, '最好'), '图片 2 第 1 行'],
    ['chuantu', images, at(images, 'tu2'), '图片 2'],
    ['wenan', text, 0, '第 1 行第 1 列'],
    ['wenan', text, 4, '第 2 行第 2 列'], // the emoji is one character
    ['wenan', text, 5, '第 2 行第 3 列'],
    ['dyks', text, 9, '第 3 行第 1 列'], // CR LF ends a line once
    ['dyks', text, 10, '第 3 行第 2 列'],
    ['wenan', text, 8, '第 2 行第 6 列']
  ];
  for (const [kind, shown, offset, label] of cases) {
    const layout = kind === 'lianjie' && shown === RECORD ? product : logic.recordLayout(kind, shown);
    assert.equal(logic.positionOf(layout, shown, offset).label, label, kind + ' @' + offset);
    assert.deepEqual(logic.placeLabels(layout, shown, [offset]), [label], 'one pass, ' + kind + ' @' + offset);
  }
  // The one-pass labels equal the one-at-a-time ones for every offset, in any order.
  for (const [kind, shown] of [
    ['lianjie', RECORD],
    ['wenan', text],
    ['chuantu', images]
  ]) {
    const layout = logic.recordLayout(kind, shown);
    const offsets = [...Array(shown.length).keys()].reverse();
    assert.deepEqual(
      logic.placeLabels(layout, shown, offsets),
      offsets.map((o) => logic.positionOf(layout, shown, o).label),
      kind
    );
  }
  // Image items in record order, the order the program's boxes come in.
  assert.deepEqual(
    product.images.map((x) => [x.field, x.n]),
    [
      ['zhutu', 0],
      ['zhutu', 1],
      ['msimgall', 0],
      ['skuimgall', 0]
    ]
  );
  const place = logic.positionOf(product, RECORD, at(RECORD, '主图最好'));
  assert.deepEqual([place.image, place.line], [1, 1]);
});

test('text boxes are scaled onto the picture as a thumbnail shows it whole', () => {
  const box = (left, top, width, height) => ({ left, top, width, height });
  const round = (r) => r && [r.left, r.top, r.width, r.height].map((n) => Math.round(n * 100) / 100);
  const cases = [
    // box, picture W×H, view w×h, expected [left, top, width, height] in the view
    [box(0, 0, 400, 300), 400, 300, 96, 72, [0, 0, 96, 72]],
    [box(40, 50, 300, 40), 400, 300, 96, 72, [9.6, 12, 72, 9.6]],
    [box(0, 0, 100, 100), 200, 400, 96, 72, [30, 0, 18, 18]], // tall: bars left and right
    [box(0, 0, 100, 100), 800, 200, 96, 72, [0, 24, 12, 12]], // wide: bars above and below
    [box(350, 280, 100, 50), 400, 300, 400, 300, [350, 280, 50, 20]], // clipped to the picture
    [box(-10, -10, 20, 20), 400, 300, 400, 300, [0, 0, 10, 10]],
    [box(500, 0, 10, 10), 400, 300, 96, 72, null], // wholly outside
    [box(0, 0, 10, 10), 0, 300, 96, 72, null], // no picture size
    [box(0, 0, 10, 10), 400, 300, 0, 72, null],
    [null, 400, 300, 96, 72, null]
  ];
  for (const [b, w, h, vw, vh, want] of cases) {
    assert.deepEqual(round(logic.scaleBox(b, w, h, vw, vh)), want, JSON.stringify([b, w, h, vw, vh]));
  }
});

test('text boxes pair with image items in record order, lines by place or by text', () => {
  const layout = logic.recordLayout('lianjie', RECORD);
  const b = (n) => ({ left: n, top: n, width: 10, height: 10 });
  const img = (lines, width, height) => ({
    width: width === undefined ? 100 : width,
    height: height === undefined ? 80 : height,
    lines
  });
  const doc = (images) => JSON.stringify({ kind: 'lianjie', images });

  // One element per image item, the unread one included.
  const all = logic.assignBoxes(
    layout.images,
    logic.parseTextBoxes(
      doc([
        img([{ text: '主图一', box: b(1) }]),
        img([
          { text: '主图最好', box: b(3) },
          { text: '第一行', box: b(2) }
        ]), // lines in another order
        img([]),
        img([{ text: 'SKU 图最好', box: null }])
      ])
    ).images
  );
  // (The unread item's one line is its failure text, which has no box.)
  assert.deepEqual(
    all.map((x) => x && x.lines.map((l) => l && l.left)),
    [[1], [2, 3], [null], [null]]
  );

  // A program that leaves the unread image out is paired with the read ones.
  const read = logic.assignBoxes(
    layout.images,
    logic.parseTextBoxes(
      doc([img([{ text: '主图一', box: b(1) }]), img([{ text: '第一行', box: b(2) }]), img([{ text: '', box: b(4) }])])
    ).images
  );
  assert.deepEqual(
    read.map((x) => x && x.lines.map((l) => l && l.left)),
    [[1], [2, null], null, [4]]
  );

  // Bad documents and bad members: nothing, or an image without boxes.
  for (const bad of ['', '{', 'null', '{"kind":"wenan","images":[]}', '{"kind":"lianjie"}']) {
    assert.equal(logic.parseTextBoxes(bad), null, bad);
  }
  const odd = logic.parseTextBoxes(
    doc([
      img([{ text: '主图一', box: { left: 1, top: 1, width: 0, height: 5 } }]),
      img([{ text: '第一行', box: { left: '1', top: 1, width: 5, height: 5 } }]),
      img([{ text: 'x', box: b(1) }], 0, 80)
    ])
  );
  assert.deepEqual(
    odd.images.map((i) => i.lines.map((l) => l.box)),
    [[null], [null], [null]]
  );
  assert.deepEqual(logic.assignBoxes(layout.images, null), [null, null, null, null]);
});

test('allow phrases follow the personal words rules', () => {
  const list = ['最近'];
  const cases = [
    [' 第一次 ', { phrase: '第一次' }],
    ['极'.repeat(100), { phrase: '极'.repeat(100) }],
    ['😀'.repeat(100), { phrase: '😀'.repeat(100) }],
    ['', { error: '请填写白名单短语' }],
    [' \t\n', { error: '请填写白名单短语' }],
    [null, { error: '请填写白名单短语' }],
    ['极'.repeat(101), { error: '白名单短语最多 100 个字' }],
    [' 最近', { error: '“最近”已在白名单中' }],
    ['a\uD800', { error: '内容包含无法识别的字符' }],
    ['\u3000\u3000', { error: '白名单短语须含可见的文字' }],
    ['\u00a0\u200b\u200d\ufeff\u2060', { error: '白名单短语须含可见的文字' }],
    ['最\u0000近', { error: '白名单短语不能含控制字符' }],
    ['最\u001b近', { error: '白名单短语不能含控制字符' }],
    ['最\u0085近', { error: '白名单短语不能含控制字符' }],
    ['最\u3000新', { phrase: '最\u3000新' }]
  ];
  for (const [input, want] of cases) assert.deepEqual(logic.validatePhrase(input, list), want, String(input));

  assert.deepEqual(logic.parsePhraseList('["最近","",3,null,"最近","第一次"]'), ['最近', '第一次']);
  for (const bad of ['', '{', '{"a":1}', '"最近"', null]) assert.deepEqual(logic.parsePhraseList(bad), [], String(bad));
});

test('CSV fields are quoted as RFC 4180 asks and never start a formula', () => {
  const cases = [
    ['最好', '最好'],
    ['', ''],
    ['a,b', '"a,b"'],
    ['说"最"好', '"说""最""好"'],
    ['一行\n两行', '"一行\n两行"'],
    ['回车\r', '"回车\r"'],
    ['=1+2', "'=1+2"],
    ['+86 123', "'+86 123"],
    ['-5%', "'-5%"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['=HYPERLINK("http://x","点")', '"\'=HYPERLINK(""http://x"",""点"")"'],
    ['1=1', '1=1'],
    // Spreadsheets drop leading white space before they look for a formula,
    // and a leading tab or carriage return starts one by itself.
    [' =1', "' =1"],
    ['  @A1', "'  @A1"],
    ['\u3000=1+2', "'\u3000=1+2"],
    ['\u00a0-2', "'\u00a0-2"],
    ['\t=1', "'\t=1"],
    ['\tplain', "'\tplain"],
    ['\r=1', '"\'\r=1"'],
    ['\n+1', '"\'\n+1"'],
    ['a =1', 'a =1'],
    [null, ''],
    [42, '42']
  ];
  for (const [value, want] of cases) assert.equal(logic.csvCell(value), want, String(value));

  const csv = logic.toCsv([
    {
      word: '=最好',
      found: '=蕞好',
      type: '变体：形近字',
      position: '第 1 行第 1 列',
      fenlei: 'a,b',
      shuoming: '"x"',
      tihuan: '',
      status: '需修改'
    }
  ]);
  assert.equal(
    csv,
    '词,原文,类型,位置,分类,说明,建议替换,状态\r\n' +
      '\'=最好,\'=蕞好,变体：形近字,第 1 行第 1 列,"a,b","""x""",,需修改\r\n'
  );
  assert.notEqual(csv.charCodeAt(0), 0xfeff, 'the program adds the byte order mark');
  assert.equal(logic.toCsv([]), '词,原文,类型,位置,分类,说明,建议替换,状态\r\n');
});

// Everything a report needs for a result, as the page gathers it.
function reportOf(kind, shown, entries, hits, extra) {
  const layout = logic.recordLayout(kind, shown);
  const built = logic.buildOccurrences(
    shown,
    entries,
    hits ? analysed(shown, hits) : null,
    (extra && extra.ignored) || []
  );
  return Object.assign(
    {
      kindLabel: '文案检测',
      checkedAt: '2026-12-16 10:00:00',
      scopeLabel: '全部',
      listsDate: '',
      summary: logic.resultSummary(built.counts),
      notices: [],
      kind,
      shown,
      layout,
      occurrences: built.occurrences,
      rows: logic.reportRows(layout, shown, built),
      imageSrcs: [],
      imageNames: [],
      boxes: null
    },
    extra
  );
}

test('report rows: one per occurrence with the text found, its type, place and status', () => {
  const analysis = reportOf('wenan', DEMO_TEXT, DEMO_ENTRIES, DEMO_HITS);
  assert.deepEqual(
    analysis.rows.map((r) => [r.word, r.found, r.type, r.position, r.tihuan, r.status]),
    [
      ['最好', '最 好', '变体：插入符号', '第 1 行第 3 列', '很好', '需修改'],
      ['最', '最', '白名单', '第 1 行第 10 列', '', '可能误报（白名单：最近）'],
      ['国家级', '國家級', '变体：繁体', '第 2 行第 1 列', '', '需修改'],
      ['NO.1', 'ＮＯ．１', '变体：全角', '第 2 行第 7 列', '', '需修改'],
      ['销量第一', '销量第一', '精确', '第 2 行第 12 列', '热销', '需修改']
    ]
  );
  // A word inside another word's place has no row; one found nowhere still has one.
  const text = '全网最好的产品';
  const r = reportOf('wenan', text, [entry('最好', '很好'), entry('无处')], [hit('全网最', text, 0, 3)]);
  assert.deepEqual(
    r.rows.map((x) => [x.word, x.position, x.status]),
    [['全网最', '第 1 行第 1 列', '需修改']]
  );
  const plain = reportOf('wenan', text, [entry('最好', '很好'), entry('无处')], null);
  assert.deepEqual(
    plain.rows.map((x) => [x.word, x.found, x.position]),
    [
      ['最好', '最好', '第 1 行第 3 列'],
      ['无处', '', '—']
    ]
  );
  const link = reportOf('lianjie', RECORD, [entry('最好')], null);
  assert.deepEqual(
    link.rows.map((x) => x.position),
    ['标题', '主图 2 第 2 行', '详情', 'SKU', 'SKU 图 1 第 1 行']
  );

  // The table keeps set column widths, so narrow columns do not break a character a line.
  const html = logic.hitsTableHtml(analysis.rows);
  assert.match(html, /^<table class="hits"><colgroup>(<col style="width:\d+%">){8}<\/colgroup>/);
  const widths = [...html.matchAll(/width:(\d+)%/g)].map((m) => Number(m[1]));
  assert.equal(
    widths.reduce((a, b) => a + b, 0),
    100
  );
  assert.match(logic.reportHtml(analysis), /table\.hits\{table-layout:fixed\}/);
  assert.match(logic.reportHtml(analysis), /<td>最好<\/td><td>最 好<\/td><td>变体：插入符号<\/td>/);
});

test('the HTML report is self-contained and escapes every text it shows', () => {
  const hostile = '<script>alert(1)</script>"\'&最好<img src=x onerror=alert(2)>';
  const report = reportOf(
    'wenan',
    hostile,
    [entry('最好', '"><script>x</script>', { fenlei: '<b>类</b>', shuoming: 'it\'s "bad"' })],
    null,
    {
      kindLabel: '<i>文案</i>',
      scopeLabel: '"全部"',
      listsDate: '<2026>',
      notices: ['<u>词库未加载</u>']
    }
  );
  const html = logic.reportHtml(report);
  assert.doesNotMatch(html, /<script/i);
  assert.doesNotMatch(html, /<img src=x/i);
  assert.doesNotMatch(html, /<(b|i|u)>/);
  assert.match(
    html,
    /&lt;script&gt;alert\(1\)&lt;\/script&gt;&quot;&#39;&amp;<mark class="k-exact s-active">最好<\/mark>/
  );
  assert.match(html, /&quot;&gt;&lt;script&gt;x&lt;\/script&gt;/);
  assert.match(html, /it&#39;s &quot;bad&quot;/);
  assert.match(html, /<dd>&lt;2026&gt;<\/dd>/);
  assert.match(html, /Content-Security-Policy/);
  assert.doesNotMatch(html, /<link|@import|url\(/, 'no outside style');

  const escapes = [
    ['<>&"\'', '&lt;&gt;&amp;&quot;&#39;'],
    ['普通', '普通'],
    [null, ''],
    [3, '3']
  ];
  for (const [value, want] of escapes) assert.equal(logic.escapeHtml(value), want);
});

test('the HTML report shows pictures with their boxes, only safe addresses, and says what is missing', () => {
  const shown = 'tu1|@@|[全网最好]|@@@|tu2|@@|识别失败：未从图片中识别到文字!|@@@|tu3|@@|[一]';
  const layout = logic.recordLayout('chuantu', shown);
  const boxes = logic.assignBoxes(layout.images, [
    { width: 400, height: 200, lines: [{ text: '全网最好', box: { left: 40, top: 50, width: 200, height: 40 } }] },
    { width: 0, height: 0, lines: [] },
    { width: 100, height: 100, lines: [{ text: '一', box: { left: 0, top: 0, width: 10, height: 10 } }] }
  ]);
  const html = logic.reportHtml(
    reportOf('chuantu', shown, [entry('最好')], null, {
      imageSrcs: ['data:image/png;base64,AAAA', 'javascript:alert(1)', 'https://img.example/a.png?x="1"'],
      imageNames: ['a".png', '', ''],
      boxes,
      notices: logic.reportNotices({
        broken: false,
        listsComplete: false,
        unreadImages: 1,
        analysis: 'none',
        empty: false
      })
    })
  );
  assert.match(html, /<img src="data:image\/png;base64,AAAA" alt="图片 1：a&quot;.png">/);
  assert.match(html, /<img src="https:\/\/img.example\/a.png\?x=&quot;1&quot;"/);
  assert.doesNotMatch(html, /javascript:/);
  // Only the line with a hit gets a box, in percent of the picture.
  assert.equal((html.match(/<span class="box /g) || []).length, 1);
  assert.match(html, /class="box s-active" style="left:10%;top:25%;width:50%;height:20%"/);
  assert.match(html, /词库未加载，检测结果不完整/);
  assert.match(html, /有 1 张图片未能识别/);
  assert.match(html, /没有收到变体分析的结果/);

  const notices = (facts) =>
    logic.reportNotices(
      Object.assign({ broken: false, listsComplete: true, unreadImages: 0, analysis: 'done', empty: false }, facts)
    );
  assert.deepEqual(notices({}), []);
  assert.equal(notices({ broken: true, analysis: 'none' }).length, 1);
  // A refused analysis is named as such, not as one that never came.
  assert.deepEqual(notices({ analysis: 'failed' }), [
    '变体分析未能完成，只列出了与词库完全一致的词（写法变化的词可能未列出）。'
  ]);
  assert.match(notices({ empty: true })[0], /检测内容为空/);
  const empty = logic.reportHtml(
    reportOf('wenan', '', [], [], { summary: '未发现需修改的极限词', notices: notices({ empty: true }) })
  );
  assert.match(empty, /没有命中的词/);
  assert.match(empty, /检测内容为空/);
});

test('the summary counts what still needs changing', () => {
  const cases = [
    [{ words: 0, active: 0, variants: 0, allowed: 0, ignored: 0 }, '未发现需修改的极限词'],
    [{ words: 2, active: 3, variants: 0, allowed: 0, ignored: 0 }, '发现 2 个极限词，共 3 处需修改'],
    [
      { words: 2, active: 3, variants: 1, allowed: 2, ignored: 1 },
      '发现 2 个极限词，共 3 处需修改（其中变体 1 处），2 处可能误报（白名单），1 处已忽略'
    ],
    [{ words: 0, active: 0, variants: 0, allowed: 1, ignored: 0 }, '未发现需修改的极限词，1 处可能误报（白名单）']
  ];
  for (const [counts, want] of cases) assert.equal(logic.resultSummary(counts), want);
});
