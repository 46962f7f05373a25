// What the page shows for each way a check can end: the head line (never
// green unless everything was read and checked), the notice and the action
// it offers, and how a picture without text differs from a failed one.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const logic = require(path.join(__dirname, '..', 'logic.js'));

const clean = { words: 0, active: 0, variants: 0, allowed: 0, ignored: 0 };
const twoHits = { words: 2, active: 3, variants: 0, allowed: 0, ignored: 0 };

// The program's account of an ending, as it sends it.
function said(kind, outcome, text, reasons, title) {
  return JSON.stringify({
    kind,
    outcome,
    title: title || '',
    text,
    problems: reasons.map((reason) => ({ reason, text: '', field: '', index: 0, subject: '' })),
    imagesTotal: 0,
    imagesRead: 0
  });
}

test('each ending as the page shows it', () => {
  const cases = [
    // kind, the program's outcome (null: it did not say), counts, unread pictures,
    // the lists' state, signed in → head, head text, notice kind, notice text, action
    [
      'wenan',
      said('wenan', 'checked', '', []),
      clean,
      0,
      'ready',
      true,
      'clean',
      '未发现需修改的极限词',
      'safe',
      '未发现极限词，可以放心使用。',
      ''
    ],
    [
      'dyks',
      said('dyks', 'checked', '', []),
      twoHits,
      0,
      'ready',
      true,
      'hits',
      '发现 2 个极限词，共 3 处需修改',
      null,
      null,
      null
    ],
    [
      'wenan',
      said('wenan', 'failed', '词库未加载，无法检测', ['listsNotLoaded']),
      clean,
      0,
      'failed',
      true,
      'failed',
      '检测失败：词库未加载，无法检测',
      'failed',
      '检测失败：词库未加载，无法检测。本次检测没有完成，不能说明内容中没有极限词。',
      'retry'
    ],
    [
      'dyks',
      said('dyks', 'failed', '尚未登录，词库未加载，请先登录', ['signedOut']),
      clean,
      0,
      'none',
      false,
      'failed',
      '检测失败：尚未登录，词库未加载，请先登录',
      'failed',
      '检测失败：尚未登录，词库未加载，请先登录。本次检测没有完成，不能说明内容中没有极限词。',
      'signin'
    ],
    [
      'wenan',
      said('wenan', 'failed', '已取消检测', ['cancelled']),
      clean,
      0,
      'ready',
      true,
      'failed',
      '检测失败：已取消检测',
      'failed',
      '检测失败：已取消检测。本次检测没有完成，不能说明内容中没有极限词。',
      ''
    ],
    [
      'chuantu',
      said('chuantu', 'failed', '无法连接识别服务', ['ocrUnreachable', 'ocrUnreachable']),
      clean,
      2,
      'ready',
      true,
      'failed',
      '检测失败：无法连接识别服务',
      'failed',
      '检测失败：无法连接识别服务。本次检测没有完成，不能说明内容中没有极限词。',
      ''
    ],
    [
      'chuantu',
      said('chuantu', 'failed', '识别服务繁忙，请稍后再试', ['ocrBusy']),
      clean,
      1,
      'ready',
      true,
      'failed',
      '检测失败：识别服务繁忙，请稍后再试',
      'failed',
      '检测失败：识别服务繁忙，请稍后再试。本次检测没有完成，不能说明内容中没有极限词。',
      ''
    ],
    [
      'chuantu',
      said('chuantu', 'partial', '1 张图片未能识别：本机无法识别图片：图片数据无法解码', ['imageUnreadable']),
      clean,
      1,
      'ready',
      true,
      'partial',
      '未发现需修改的极限词（部分内容未能检测）',
      'partial',
      '部分内容未能检测：1 张图片未能识别：本机无法识别图片：图片数据无法解码。未检测的部分可能还有极限词，请人工核对。',
      ''
    ],
    // Pictures without text were read: a clean, whole check.
    [
      'chuantu',
      said('chuantu', 'checked', '', []),
      clean,
      0,
      'ready',
      true,
      'clean',
      '未发现需修改的极限词',
      'safe',
      '未发现极限词，可以放心使用。',
      ''
    ],
    [
      'lianjie',
      said('lianjie', 'failed', '无法打开商品页面：连接被拒绝', ['pageUnreachable']),
      clean,
      0,
      'ready',
      true,
      'failed',
      '检测失败：无法打开商品页面：连接被拒绝',
      'failed',
      '检测失败：无法打开商品页面：连接被拒绝。本次检测没有完成，不能说明内容中没有极限词。',
      ''
    ],
    [
      'lianjie',
      said('lianjie', 'failed', '商品页面返回错误（HTTP 404）', ['pageHttpStatus']),
      clean,
      0,
      'ready',
      true,
      'failed',
      '检测失败：商品页面返回错误（HTTP 404）',
      'failed',
      '检测失败：商品页面返回错误（HTTP 404）。本次检测没有完成，不能说明内容中没有极限词。',
      ''
    ],
    [
      'lianjie',
      said('lianjie', 'failed', '商品页面在 30 秒内没有加载完成', ['pageTimeout']),
      clean,
      0,
      'ready',
      true,
      'failed',
      '检测失败：商品页面在 30 秒内没有加载完成',
      'failed',
      '检测失败：商品页面在 30 秒内没有加载完成。本次检测没有完成，不能说明内容中没有极限词。',
      ''
    ],
    // Hits in what was read do not hide what was not.
    [
      'lianjie',
      said('lianjie', 'partial', '2 张图片未能识别：无法连接识别服务', ['ocrUnreachable', 'ocrUnreachable']),
      twoHits,
      2,
      'ready',
      true,
      'partial',
      '发现 2 个极限词，共 3 处需修改（部分内容未能检测）',
      'partial',
      '部分内容未能检测：2 张图片未能识别：无法连接识别服务。未检测的部分可能还有极限词，请人工核对。',
      ''
    ],
    // A program that does not say how the check ended: the page's own facts.
    [
      'wenan',
      null,
      clean,
      0,
      'none',
      false,
      'partial',
      '未发现需修改的极限词',
      'signin',
      '尚未登录，词库未加载，检测结果不完整：请先登录。',
      'signin'
    ],
    [
      'wenan',
      null,
      clean,
      0,
      'failed',
      true,
      'partial',
      '未发现需修改的极限词',
      'lists',
      '词库未加载，检测结果不完整，可能还有未发现的极限词。',
      'retry'
    ],
    [
      'chuantu',
      null,
      clean,
      1,
      'ready',
      true,
      'partial',
      '未发现需修改的极限词',
      'unread',
      '未发现极限词，但有 1 张图片未能识别，请人工核对这些图片。',
      ''
    ],
    [
      'wenan',
      null,
      clean,
      0,
      'ready',
      true,
      'clean',
      '未发现需修改的极限词',
      'safe',
      '未发现极限词，可以放心使用。',
      ''
    ]
  ];
  for (const [kind, json, counts, unread, lists, signedIn, head, headText, noticeKind, noticeText, action] of cases) {
    const outcome = json === null ? null : logic.parseOutcome(json);
    const label = kind + ' ' + (outcome ? outcome.outcome + ' ' + outcome.text : 'unsaid ' + lists);
    if (json !== null) assert.ok(outcome, label);
    const view = logic.resultView({
      outcome,
      counts,
      unread,
      listsComplete: logic.listsComplete(logic.listState(lists), false),
      signedIn,
      offline: false
    });
    assert.equal(view.head, head, label);
    assert.equal(view.headText, headText, label);
    if (noticeKind === null) {
      assert.equal(view.notice, null, label);
      continue;
    }
    assert.equal(view.notice.kind, noticeKind, label);
    assert.equal(view.notice.text, noticeText, label);
    assert.equal(view.notice.action, action, label);
  }
});

test('only a whole check on loaded lists is ever clean', () => {
  const endings = [null, 'checked', 'partial', 'failed'];
  for (const ending of endings) {
    for (const lists of ['ready', 'none', 'failed', 'loading']) {
      for (const unread of [0, 1]) {
        const outcome = ending ? logic.parseOutcome(said('wenan', ending, 'x', [])) : null;
        const view = logic.resultView({
          outcome,
          counts: clean,
          unread,
          listsComplete: logic.listsComplete(logic.listState(lists), false),
          signedIn: true,
          offline: false
        });
        const whole = ending === 'checked' || (ending === null && lists === 'ready' && unread === 0);
        assert.equal(view.head === 'clean', whole, JSON.stringify([ending, lists, unread]));
        if (view.head !== 'clean')
          assert.doesNotMatch(view.headText + (view.notice ? view.notice.text : ''), /放心使用/);
      }
    }
  }
});

test('a result whose analysis failed is never clean, and hits still read as hits', () => {
  const view = (counts, analysisFailed) =>
    logic.resultView({
      outcome: logic.parseOutcome(said('dyks', 'checked', '', [])),
      counts,
      unread: 0,
      listsComplete: true,
      signedIn: true,
      offline: false,
      analysisFailed
    });
  assert.equal(view(clean, false).head, 'clean');
  const failed = view(clean, true);
  assert.equal(failed.head, 'partial');
  assert.equal(failed.notice.kind, 'analysis');
  assert.doesNotMatch(failed.notice.text, /放心使用/);
  assert.deepEqual([view(twoHits, true).head, view(twoHits, true).notice], ['hits', null]);
});

test('an account of an ending is read only when it is one', () => {
  const cases = [
    ['', null],
    ['not json', null],
    ['[]', null],
    ['{"outcome":"fine"}', null],
    ['{"outcome":"failed"}', { kind: '', outcome: 'failed', title: '', text: '', problems: [] }],
    [
      '{"kind":"lianjie","outcome":"partial","text":"t","problems":[null,{"reason":"ocrBusy","index":-1,"field":3}]}',
      {
        kind: 'lianjie',
        outcome: 'partial',
        title: '',
        text: 't',
        problems: [{ reason: 'ocrBusy', text: '', field: '', index: 0, subject: '' }]
      }
    ]
  ];
  for (const [json, want] of cases) assert.deepEqual(logic.parseOutcome(json), want, json);
});

test('a picture without text is read, not failed', () => {
  const record = 'p1|@@|图片中没有文字|@@@|p2|@@|识别失败：无法连接识别服务|@@@|p3|@@|[最好]';
  const items = logic.parseImageList(record);
  assert.deepEqual(
    items.map((i) => [i.address, i.failure, i.noText, i.lines.map((l) => l.text)]),
    [
      ['p1', false, true, []],
      ['p2', true, false, ['识别失败：无法连接识别服务']],
      ['p3', false, false, ['最好']]
    ]
  );
  // Its words are not offered for replacement, and neither is a failure.
  assert.equal(
    logic.replacedTextFor('chuantu', record, [{ jixianci: '最好', tihuan: '很好' }]).text,
    '【图片 3】\n很好'
  );
});

test('a report says how the check ended', () => {
  const base = { broken: false, listsComplete: true, unreadImages: 0, analysis: 'done', empty: false };
  const cases = [
    [null, []],
    [said('wenan', 'checked', '', []), []],
    [
      said('lianjie', 'failed', '商品页面返回错误（HTTP 404）', ['pageHttpStatus']),
      ['检测失败：商品页面返回错误（HTTP 404）。']
    ],
    [
      said('chuantu', 'partial', '1 张图片未能识别：无法连接识别服务', ['ocrUnreachable']),
      ['部分内容未能检测：1 张图片未能识别：无法连接识别服务。未检测的部分可能还有极限词，请人工核对。']
    ]
  ];
  for (const [json, want] of cases) {
    const outcome = json === null ? null : logic.parseOutcome(json);
    assert.deepEqual(logic.reportNotices(Object.assign({ outcome }, base)), want, String(json));
  }
});
