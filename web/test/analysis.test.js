// The page's variant analysis: reading the program's answer, occurrences and
// the seller's decisions, marks and badges, the allow phrase offered.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');

const {
  logic,
  entry,
  hit,
  analysed,
  DEMO_TEXT,
  DEMO_ENTRIES,
  DEMO_HITS,
  cardsOf,
  assertCountsAgree,
  at
} = require('./support/logic-fixtures.js');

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
