// The interface page's pure logic: hits, records, replacement text and the
// personal-list rules, and the bundled official lists.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const { logic, entry, hit, analysed, at } = require('./support/logic-fixtures.js');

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
