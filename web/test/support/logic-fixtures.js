// What the logic tests share: entries, analysis answers as the program sends
// them, a demo copy with its analysis, a product record and a report's data.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');

const logic = require(path.join(__dirname, '..', '..', 'logic.js'));

const entry = (jixianci, tihuan, extra) =>
  Object.assign({ jixianci, fenlei: '', shuoming: '', tihuan: tihuan || '' }, extra);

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

module.exports = {
  logic,
  entry,
  hit,
  analysed,
  DEMO_TEXT,
  DEMO_ENTRIES,
  DEMO_HITS,
  cardsOf,
  assertCountsAgree,
  RECORD,
  at,
  reportOf
};
