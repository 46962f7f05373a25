// Where hits stand (fields, pictures, lines), text boxes, the allow-phrase
// rules and the reports (CSV, HTML, summary).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');

const {
  logic,
  entry,
  hit,
  DEMO_TEXT,
  DEMO_ENTRIES,
  DEMO_HITS,
  RECORD,
  at,
  reportOf
} = require('./support/logic-fixtures.js');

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
