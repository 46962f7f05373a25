// The batch tab's pure logic: links from pasted share texts and files, the
// program's batch documents read defensively, the times, the summary and the
// batch report as CSV and HTML.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const logic = require(path.join(__dirname, '..', 'logic.js'));

test('links are found in share texts, trimmed of the punctuation around them, kept once in order', () => {
  const cases = [
    // pasted text, expected links
    ['【淘宝】https://m.tb.cn/h.5abc?tk=Xy12 CZ0001 「保温杯」点击链接直接打开', ['https://m.tb.cn/h.5abc?tk=Xy12']],
    ['【京东】https://u.jd.com/AbC】复制到京东', ['https://u.jd.com/AbC']],
    [
      '看看这个（https://item.example.com/item.htm?id=1）。还有https://b.example.com/2，和https://c.example.com/3、',
      ['https://item.example.com/item.htm?id=1', 'https://b.example.com/2', 'https://c.example.com/3']
    ],
    ['https://v.example.com/abc/ 复制此链接，打开抖音搜索', ['https://v.example.com/abc/']],
    [
      'see https://a.example.com/x. And (https://a.example.com/y), then https://a.example.com/z!?',
      ['https://a.example.com/x', 'https://a.example.com/y', 'https://a.example.com/z']
    ],
    // a bracket the address opened is its own
    [
      'https://wiki.example.com/A_(b) (https://wiki.example.com/C_(d))',
      ['https://wiki.example.com/A_(b)', 'https://wiki.example.com/C_(d)']
    ],
    // one a line, CRLF, CSV cells, repeats (scheme and host ignore case, the path does not)
    [
      'https://a.example.com/1\r\n"https://a.example.com/2",店铺\nHTTPS://A.EXAMPLE.COM/1\nhttps://a.example.com/1\nhttps://a.example.com/P1\nhttps://a.example.com/p1',
      ['https://a.example.com/1', 'https://a.example.com/2', 'https://a.example.com/P1', 'https://a.example.com/p1']
    ],
    [
      'http://127.0.0.1:8765/demo/item/1 http://[::1]:8080/x',
      ['http://127.0.0.1:8765/demo/item/1', 'http://[::1]:8080/x']
    ],
    // an address ends where a Chinese word or a space begins
    ['https://m.example.com/h.abc点击链接', ['https://m.example.com/h.abc']]
  ];
  for (const [text, want] of cases) assert.deepEqual(logic.extractLinks(text), want, text);
});

test('hostile and odd input yields only web addresses with a host', () => {
  const cases = [
    ['javascript:alert(1) data:text/html,<b>x</b> ftp://a.example.com/ file:///etc/passwd', []],
    ['http:// https:/// https://?q=1 https://.example.com https://-a.example.com https://a..b/', []],
    ['https：//全角冒号.example.com https//a.example.com', []],
    [
      '<a href="https://a.example.com/x">x</a> https://b.example.com/"onmouseover="alert(1)',
      ['https://a.example.com/x', 'https://b.example.com/']
    ],
    [
      'https://a.example.com/\u0000x\u200bhttps://b.example.com/\tq',
      ['https://a.example.com/', 'https://b.example.com/']
    ],
    ['https://a.example.com:99999999/x https://a.example.com:8080/ok', ['https://a.example.com:8080/ok']],
    ['', []],
    [null, []],
    [undefined, []],
    [12345, []]
  ];
  for (const [text, want] of cases) assert.deepEqual(logic.extractLinks(text), want, String(text));
  // An address longer than any product link is left out rather than cut.
  const long = 'https://a.example.com/' + 'x'.repeat(5000);
  assert.deepEqual(logic.extractLinks(long + ' https://b.example.com/1'), ['https://b.example.com/1']);
  // Many lines, many repeats: one of each.
  const many = Array.from({ length: 3000 }, (_, i) => 'https://s.example.com/' + (i % 2100)).join('\n');
  const got = logic.extractLinks(many);
  assert.equal(got.length, 2100);
  assert.equal(got[2099], 'https://s.example.com/2099');
});

test('links from a file are appended after those already pasted, without repeats', () => {
  const have = ['https://a.example.com/1', 'https://a.example.com/2'];
  const more = ['https://A.example.com/2', 'https://a.example.com/3）', 'javascript:x', 'https://a.example.com/1'];
  assert.deepEqual(logic.mergeLinks(have, more), [
    'https://a.example.com/1',
    'https://a.example.com/2',
    'https://a.example.com/3'
  ]);
  assert.equal(logic.MAX_BATCH_LINKS, 2000);
});

test('durations and the progress line read as a seller expects', () => {
  const durations = [
    [0, '0秒'],
    [499, '0秒'],
    [500, '1秒'],
    [45000, '45秒'],
    [60000, '1分00秒'],
    [65000, '1分05秒'],
    [130000, '2分10秒'],
    [3599000, '59分59秒'],
    [3600000, '1小时00分00秒'],
    [3725000, '1小时02分05秒'],
    [-5, '0秒'],
    [NaN, '0秒'],
    [Infinity, '0秒'],
    [null, '0秒'],
    ['60000', '0秒']
  ];
  for (const [ms, want] of durations) assert.equal(logic.formatDuration(ms), want, String(ms));
  const lines = [
    ['running', 65000, 130000, '已用 1分05秒，预计还需 2分10秒'],
    ['running', 5000, null, '已用 5秒，正在估算剩余时间'],
    ['running', 5000, -1, '已用 5秒，正在估算剩余时间'],
    ['paused', 65000, 130000, '已用 1分05秒，已暂停'],
    ['done', 3725000, null, '用时 1小时02分05秒'],
    ['cancelled', 65000, 1000, '用时 1分05秒']
  ];
  for (const [state, elapsed, eta, want] of lines) assert.equal(logic.batchTimeText(state, elapsed, eta), want);
});

test('the batch state is read defensively', () => {
  assert.equal(logic.parseBatchState('not json'), null);
  assert.equal(logic.parseBatchState('[1,2]'), null);
  assert.equal(logic.parseBatchState('null'), null);
  const s = logic.parseBatchState(
    JSON.stringify({
      id: '20261216-225501',
      state: 'exploded',
      total: -3,
      finished: 2.7,
      failed: 'x',
      current: { index: 1, source: 5 },
      elapsedMs: -1,
      etaMs: 'soon',
      resumed: 'yes',
      error: { no: 1 },
      items: [
        {
          id: 1,
          kind: 'chuantu',
          source: 'a.png',
          status: 'done',
          title: 'a.png',
          count: 2,
          worst: '最-类',
          categories: { '最-类': 2, '': 4, bad: -1, nan: 'x', zero: 0 }
        },
        { kind: 'zzz', status: 'strange', count: Infinity, categories: [1] },
        null
      ]
    })
  );
  assert.equal(s.state, 'idle');
  assert.deepEqual(
    [s.total, s.finished, s.failed, s.elapsedMs, s.etaMs, s.resumed, s.error],
    [0, 2, 0, 0, null, false, '']
  );
  assert.deepEqual(s.current, { index: 1, source: '5' });
  assert.deepEqual(s.items[0], {
    id: '1',
    kind: 'chuantu',
    source: 'a.png',
    status: 'done',
    why: '',
    title: 'a.png',
    count: 2,
    places: null,
    variants: 0,
    allowed: 0,
    worst: '最-类',
    categories: [{ name: '最-类', hits: 2 }]
  });
  assert.deepEqual(
    [s.items[1].id, s.items[1].kind, s.items[1].status, s.items[1].count],
    ['#2', 'lianjie', 'waiting', 0]
  );
  assert.equal(s.items[2].id, '#3');
  // What the analysis counts; an item of an earlier version has no places.
  const counted = logic.parseBatchState({
    items: [
      { status: 'done', count: 2, places: 3, variants: 1, allowed: 2 },
      { status: 'done', count: 1, places: -2, variants: 'x', allowed: null },
      { status: 'done', count: 1, places: '3' }
    ]
  }).items;
  assert.deepEqual(
    counted.map((it) => [it.places, it.variants, it.allowed]),
    [
      [3, 1, 2],
      [0, 0, 0],
      [null, 0, 0]
    ]
  );
  // Without a total the items count.
  assert.equal(logic.parseBatchState({ state: 'done', items: [{}, {}] }).total, 2);
  assert.equal(
    logic.parseBatchState({ state: 'running', error: '请先取消当前的批量检测。' }).error,
    '请先取消当前的批量检测。'
  );
});

test('picked images and item results are read defensively', () => {
  assert.deepEqual(
    logic.parseBatchImages(
      JSON.stringify({
        images: [
          { id: 'p1', name: 'a.png', size: 10 },
          { id: 'p1', name: 'again.png' },
          { id: '', name: 'x' },
          null,
          'p3',
          { id: 'p2', size: -4 }
        ]
      })
    ),
    [
      { id: 'p1', name: 'a.png', size: 10 },
      { id: 'p2', name: 'p2', size: 0 }
    ]
  );
  assert.deepEqual(logic.parseBatchImages('{"images":[]}'), []);
  assert.deepEqual(logic.parseBatchImages('oops'), []);

  assert.equal(logic.parseBatchDetail('oops'), null);
  assert.deepEqual(logic.parseBatchDetail({ id: '4', error: '结果已过期' }), { id: '4', error: '结果已过期' });
  assert.deepEqual(logic.parseBatchDetail({ id: '4', kind: 'wenan', shown: 'x' }), { id: '4', error: '结果无法识别' });
  const boxes = {
    kind: 'lianjie',
    images: [{ width: 10, height: 10, lines: [{ text: 'a', box: { left: 0, top: 0, width: 5, height: 5 } }] }]
  };
  const d = logic.parseBatchDetail({
    id: 7,
    kind: 'lianjie',
    source: 'https://a.example.com/1',
    entries: [{ jixianci: '最好' }, 'junk'],
    shown: 'x',
    textBoxes: boxes
  });
  assert.deepEqual(
    [d.id, d.kind, d.entries.length, d.entries[0].jixianci, d.textBoxes.images.length],
    ['7', 'lianjie', 2, '最好', 1]
  );
  // Boxes of another kind of check do not belong to this result.
  assert.equal(logic.parseBatchDetail({ id: '7', kind: 'chuantu', shown: '', textBoxes: boxes }).textBoxes, null);
});

// A batch of five: hits in two categories, one failed, one skipped, one waiting.
const ITEMS = [
  {
    id: '1',
    kind: 'lianjie',
    source: 'https://a.example.com/1',
    status: 'done',
    why: '',
    title: '保温杯',
    count: 3,
    worst: '最-类（最高级）',
    categories: [
      { name: '最-类（最高级）', hits: 2 },
      { name: '价格', hits: 1 }
    ]
  },
  {
    id: '2',
    kind: 'chuantu',
    source: 'b.png',
    status: 'done',
    why: '',
    title: 'b.png',
    count: 0,
    worst: '',
    categories: []
  },
  {
    id: '3',
    kind: 'lianjie',
    source: 'https://a.example.com/3',
    status: 'failed',
    why: '页面打不开',
    title: '',
    count: 0,
    worst: '',
    categories: []
  },
  {
    id: '4',
    kind: 'chuantu',
    source: 'c.png',
    status: 'skipped',
    why: '不是图片',
    title: 'c.png',
    count: 0,
    worst: '',
    categories: []
  },
  {
    id: '5',
    kind: 'lianjie',
    source: 'https://a.example.com/5',
    status: 'done',
    why: '',
    title: '水杯',
    count: 2,
    worst: '价格',
    categories: [{ name: '价格', hits: 2 }]
  },
  {
    id: '6',
    kind: 'lianjie',
    source: 'https://a.example.com/6',
    status: 'waiting',
    why: '',
    title: '',
    count: 0,
    worst: '',
    categories: []
  }
];

test('the batch summary counts items, items with hits, problems with why, and hits by category', () => {
  const s = logic.batchSummary(ITEMS);
  assert.deepEqual([s.total, s.done, s.withHits, s.hits, s.failed, s.skipped, s.waiting], [6, 3, 2, 5, 1, 1, 1]);
  assert.deepEqual(s.problems, [
    {
      index: 3,
      label: 'https://a.example.com/3',
      source: 'https://a.example.com/3',
      status: '失败',
      why: '页面打不开'
    },
    { index: 4, label: 'c.png', source: 'c.png', status: '已跳过', why: '不是图片' }
  ]);
  assert.deepEqual(s.categories, [
    { name: '价格', hits: 3, items: 2 },
    { name: '最-类（最高级）', hits: 2, items: 1 }
  ]);
  const empty = logic.batchSummary([]);
  assert.deepEqual([empty.total, empty.hits, empty.categories.length], [0, 0, 0]);
});

const PRODUCT = '标题最好的保温杯|||||https://img.example.com/z.jpg|@@|全网最低价|||||详情|||||||||||||||';
const details = {
  1: {
    id: '1',
    kind: 'lianjie',
    source: ITEMS[0].source,
    shown: PRODUCT,
    textBoxes: null,
    entries: [
      { jixianci: '最好', fenlei: '最-类（最高级）', shuoming: '', tihuan: '很好' },
      { jixianci: '最低价', fenlei: '价格', shuoming: '', tihuan: '=HYPERLINK("x")' }
    ]
  },
  2: { id: '2', kind: 'chuantu', source: 'b.png', shown: 'p2|@@|干净的图', entries: [], textBoxes: null },
  5: { id: '5', error: '结果已过期' }
};
const parts = (ignored) =>
  ITEMS.map((it) => logic.batchItemReport(it, details[it.id] || null, it.id === '1' ? ignored : null));

test('the batch CSV has one row per hit with its item, and one row for an item without hits', () => {
  const csv = logic.batchCsv(parts());
  const lines = csv.trimEnd().split('\r\n');
  assert.equal(lines[0], '序号,商品/图片,来源,检测状态,词,原文,类型,位置,分类,说明,建议替换,状态');
  assert.deepEqual(lines.slice(1), [
    '1,保温杯,https://a.example.com/1,已完成,最好,最好,精确,标题,最-类（最高级）,,很好,需修改',
    '1,保温杯,https://a.example.com/1,已完成,最低价,最低价,精确,主图 1 第 1 行,价格,,"\'=HYPERLINK(""x"")",需修改',
    '2,b.png,b.png,已完成,,,,,,,,未发现极限词',
    '3,https://a.example.com/3,https://a.example.com/3,失败：页面打不开,,,,,,,,',
    '4,c.png,c.png,已跳过：不是图片,,,,,,,,',
    '5,水杯,https://a.example.com/5,结果无法读取：结果已过期,,,,,,,,',
    '6,https://a.example.com/6,https://a.example.com/6,等待中,,,,,,,,'
  ]);
  // A title that looks like a formula is made plain too.
  const evil = Object.assign({}, ITEMS[1], { title: '@SUM(A1)', source: '-1+1' });
  assert.equal(
    logic.batchCsv([logic.batchItemReport(evil, null, null)]).split('\r\n')[1],
    "1,'@SUM(A1),'-1+1,结果无法读取,,,,,,,,"
  );
  // A place the seller ignored in the item's result is reported as ignored.
  const ignored = new Set([logic.batchItemReport(ITEMS[0], details[1], null).report.occurrences[0].id]);
  assert.match(logic.batchCsv(parts(ignored)), /最好,最好,已忽略,标题,.*已忽略（仅本次检测）/);
});

test('the batch HTML report sums up, shows every item and escapes every text', () => {
  const hostile = ITEMS.map((it) => Object.assign({}, it));
  hostile[0].title = '<script>alert(1)</script>';
  hostile[2].why = '<img src=x onerror=alert(1)>&"';
  hostile[4].categories = [{ name: '<b>价格</b>', hits: 2 }];
  const ps = hostile.map((it) => logic.batchItemReport(it, details[it.id] || null, null));
  const html = logic.batchReportHtml({
    batchId: '20261216-225501',
    createdAt: '2026-12-16 23:00:00',
    listsDate: '2026-12-01',
    notices: ['注意<事项>'],
    parts: ps
  });
  assert.doesNotMatch(html, /<script>|<img src=x|<b>价格/);
  assert.match(html, /&lt;script&gt;alert\(1\)&lt;\/script&gt;/);
  assert.match(html, /&lt;img src=x onerror=alert\(1\)&gt;&amp;&quot;/);
  assert.match(html, /&lt;b&gt;价格&lt;\/b&gt;/);
  assert.match(html, /注意&lt;事项&gt;/);
  assert.match(html, /Content-Security-Policy/);
  // The summary's numbers.
  for (const [label, n] of [
    ['检测项目', 6],
    ['已完成', 3],
    ['有命中的项目', 2],
    ['命中总数', 5],
    ['失败', 1],
    ['已跳过', 1]
  ]) {
    assert.match(html, new RegExp('<th>' + label + '</th><td>' + n + '</td>'), label);
  }
  // Each item has its section, its status and, when checked, its hits and marked text.
  assert.equal((html.match(/<section class="item-sec">/g) || []).length, 6);
  assert.match(html, /<mark class="k-exact s-active">最好<\/mark>/);
  assert.match(html, /<td>最低价<\/td><td>最低价<\/td><td>精确<\/td><td>主图 1 第 1 行<\/td>/);
  // A link's pictures stay remote (the program puts them in); a batch image has none here.
  assert.match(html, /<img src="https:\/\/img.example.com\/z.jpg"/);
  assert.match(html, /b\.png[\s\S]*无预览/);
  assert.match(html, /状态：失败：/);
  assert.match(html, /结果无法读取：结果已过期/);
});

test('a batch item read only in part is done, names what was not read, and never reads as clean', () => {
  const partly = {
    id: '9',
    kind: 'chuantu',
    source: 'd.png',
    status: 'done',
    why: '1 张图片未能识别：无法连接识别服务',
    title: 'd.png',
    count: 0,
    worst: '',
    categories: []
  };
  const s = logic.batchSummary([partly]);
  assert.deepEqual([s.done, s.failed], [1, 0]);
  assert.deepEqual(s.problems, [
    { index: 1, label: 'd.png', source: 'd.png', status: '部分内容未能检测', why: partly.why }
  ]);
  const detail = {
    id: '9',
    kind: 'chuantu',
    source: 'd.png',
    shown: 'p9|@@|识别失败：无法连接识别服务',
    entries: [],
    textBoxes: null
  };
  const row = logic
    .batchCsv([logic.batchItemReport(partly, detail, null)])
    .trimEnd()
    .split('\r\n')[1];
  assert.equal(
    row,
    '1,d.png,d.png,部分内容未能检测：1 张图片未能识别：无法连接识别服务,,,,,,,,未发现极限词（部分内容未能检测）'
  );
});

test('a batch row shows the words counted, the places, the variants and the allowed places apart', () => {
  const item = (extra) => Object.assign({ status: 'done', count: 2, places: null, variants: 0, allowed: 0 }, extra);
  const cases = [
    // item, shown count, places line
    [item({}), '2', ''], // kept by an earlier version: words only
    [item({ places: 3 }), '2', '3 处'],
    [item({ places: 3, variants: 2 }), '2', '3 处（变体 2）'],
    [item({ places: 3, variants: 1, allowed: 2 }), '2', '3 处（变体 1），白名单 2'],
    [item({ count: 0, places: 0, allowed: 1 }), '0', '白名单 1'],
    [item({ count: 0, places: 0 }), '0', ''],
    [item({ status: 'failed', places: 3 }), '2', '']
  ];
  for (const [it, count, places] of cases) {
    const got = logic.batchHitsText(it);
    assert.deepEqual([got.count, got.places], [count, places], JSON.stringify(it));
  }
  assert.equal(
    logic.batchHitsText(item({ places: 3, variants: 1, allowed: 2 })).title,
    '2 个极限词，3 处需修改（其中变体 1 处）；另有 2 处可能误报（白名单），不计入'
  );
});

// A product whose words are disguised, as the program sends it with its
// analysis: 蕞好 in the title, 國家級 and the allowed 最近 in the details,
// and a picture whose second recognised line holds 全網銷量第1.
const SEP = '|||||';
const DISGUISED = [
  '农家土蜂蜜 蕞好的百花蜜',
  'https://img.example.com/f.png|@@|[百花蜜][全網銷量第1]',
  '國家級蜂场直供，最近新采的春蜜。',
  '',
  '',
  ''
].join(SEP);
function hitAt(found, fields) {
  const start = DISGUISED.indexOf(found);
  assert.notEqual(start, -1, found);
  return Object.assign(
    {
      found,
      start16: start,
      end16: start + found.length,
      start,
      end: start + found.length,
      reasons: [],
      allowedBy: '',
      shuoming: '',
      tihuan: '',
      source: 'official',
      lists: 'general'
    },
    fields
  );
}
const ANALYSIS = {
  kind: 'lianjie',
  scope: 'all',
  count: 3,
  entries: [{ jixianci: '最', fenlei: '最-类（最高级）', shuoming: '', tihuan: '' }],
  hits: [
    hitAt('蕞好', {
      word: '最好',
      kind: 'variant',
      reasons: ['lookalike'],
      fenlei: '最-类（最高级）',
      tihuan: '很好',
      field: 'title'
    }),
    hitAt('全網銷量第1', {
      word: '全网销量第一',
      kind: 'variant',
      reasons: ['traditional', 'numeral'],
      fenlei: '一-类（第一/唯一）',
      field: 'zhutu',
      picture: 1,
      pictureLine: 2
    }),
    hitAt('國家級', {
      word: '国家级',
      kind: 'variant',
      reasons: ['traditional'],
      fenlei: '级/极-类（顶级/极致）',
      field: 'mswenben'
    }),
    hitAt('最', { word: '最', kind: 'allowed', allowedBy: '最近', fenlei: '最-类（最高级）', field: 'mswenben' })
  ]
};
const HONEY = {
  id: '11',
  kind: 'lianjie',
  source: 'http://127.0.0.1:8765/demo/item/11',
  status: 'done',
  why: '',
  title: '农家土蜂蜜',
  count: 3,
  places: 3,
  variants: 3,
  allowed: 1,
  worst: '最-类（最高级）',
  categories: [
    { name: '最-类（最高级）', hits: 1 },
    { name: '一-类（第一/唯一）', hits: 1 },
    { name: '级/极-类（顶级/极致）', hits: 1 }
  ]
};
const honeyDetail = (analysis) =>
  logic.parseBatchDetail({
    id: '11',
    kind: 'lianjie',
    source: HONEY.source,
    shown: DISGUISED,
    entries: [{ jixianci: '最', fenlei: '最-类（最高级）', shuoming: '', tihuan: '' }],
    analysis
  });

test('a batch item with its analysis lists every hit: kind with reasons, place, the text found, allowed places muted', () => {
  const detail = honeyDetail(ANALYSIS);
  assert.deepEqual(detail.analysis, ANALYSIS);
  const part = logic.batchItemReport(HONEY, detail, null);
  assert.equal(part.analysis, 'done');
  const rows = logic.batchCsv([part]).trimEnd().split('\r\n').slice(1);
  const head = '1,农家土蜂蜜,http://127.0.0.1:8765/demo/item/11,已完成,';
  assert.deepEqual(rows, [
    head + '最好,蕞好,变体：形近字,标题,最-类（最高级）,,很好,需修改',
    head + '全网销量第一,全網銷量第1,变体：繁体、数字写法,主图 1 第 2 行,一-类（第一/唯一）,,,需修改',
    head + '国家级,國家級,变体：繁体,详情,级/极-类（顶级/极致）,,,需修改',
    head + '最,最,白名单,详情,最-类（最高级）,,,可能误报（白名单：最近）'
  ]);
  // The plain check's 最 (only inside 最近) is no counted word of its own.
  assert.deepEqual(part.report.counts, { words: 3, active: 3, variants: 3, allowed: 1, ignored: 0 });

  const html = logic.batchReportHtml({ batchId: 'b', createdAt: 't', notices: [], parts: [part] });
  assert.match(html, /<tr class="s-allowed"><td>最<\/td><td>最<\/td><td>白名单<\/td>/);
  assert.match(html, /<mark class="k-variant s-active">蕞好<\/mark>/);
  assert.match(
    html,
    /<th>需修改处数<\/th><td>3<\/td>[\s\S]*<th>其中变体<\/th><td>3<\/td>[\s\S]*<th>可能误报（白名单，不计入）<\/th><td>1<\/td>/
  );
  // Nothing sends the seller elsewhere for disguised words.
  assert.doesNotMatch(html, /单项结果|旧版本|变体分析失败/);

  // A place the seller ignored in the item's result stays listed, not counted.
  const ignored = new Set([part.report.occurrences.find((o) => o.word === '国家级').id]);
  const decided = logic.batchItemReport(HONEY, detail, ignored);
  assert.deepEqual([decided.report.counts.active, decided.report.counts.ignored], [2, 1]);
  assert.match(logic.batchCsv([decided]), /国家级,國家級,已忽略,详情,.*已忽略（仅本次检测）/);
  assert.match(logic.batchReportHtml({ parts: [decided] }), /<th>需修改处数<\/th><td>2<\/td>/);
});

test('a batch item without a readable analysis is shown from its plain check and says so', () => {
  const cases = [
    // analysis as stored, what the item's report says
    [undefined, 'none', /这一项由旧版本检测并保存，没有变体分析/],
    [{ error: '文本过长，无法分析' }, 'failed', /变体分析失败（文本过长，无法分析）/],
    ['not json', 'none', /旧版本/],
    [{ hits: 'x' }, 'failed', /变体分析失败（结果无法识别）/]
  ];
  for (const [analysis, state, notice] of cases) {
    const part = logic.batchItemReport(HONEY, honeyDetail(analysis), null);
    assert.equal(part.analysis, state, String(analysis));
    // The plain check found 最 (in 最近): listed as before, exact.
    assert.deepEqual(
      part.rows.map((r) => [r.word, r.type, r.position]),
      [['最', '精确', '详情']]
    );
    assert.match(logic.batchReportHtml({ parts: [part] }), notice);
    assert.equal(/已完成（变体分析失败/.test(logic.batchCsv([part])), state === 'failed');
  }
  // An item of an earlier version counts one place a word in the summary.
  const old = Object.assign({}, HONEY, { places: null, variants: 0, allowed: 0 });
  const s = logic.batchSummary([old, HONEY]);
  assert.deepEqual([s.hits, s.places, s.variants, s.allowed], [6, 6, 3, 1]);
});
