// The state of the word lists and how a check ended, as the page tells it
// the seller. Pure; node tests it.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory(require('./logic-analysis.js'));
  else root.wgLogicOutcome = factory(root.wgLogicAnalysis);
})(typeof self !== 'undefined' ? self : this, function (analysis) {
  'use strict';

  var isOffset = analysis.isOffset;

  // ---- the state of the word lists ------------------------------------------

  var LIST_STATES = ['none', 'loading', 'ready', 'failed'];

  // The program's word for its lists; anything else means it never said.
  function listState(value) {
    var s = String(value);
    return LIST_STATES.indexOf(s) !== -1 ? s : 'unknown';
  }

  // Whether a check ran on loaded lists. The offline page pushes its own
  // lists; a program that never tells the state is taken at its word.
  function listsComplete(state, offline) {
    return offline || state === 'ready' || state === 'unknown';
  }

  // What a result without hits says: never "safe" when the lists or some
  // images were not there to check against.
  function cleanNotice(unreadImages, complete) {
    if (!complete) return { kind: 'lists', icon: '!', text: '词库未加载，检测结果不完整' };
    if (unreadImages > 0) {
      return {
        kind: 'unread',
        icon: '!',
        text: '未发现极限词，但有 ' + unreadImages + ' 张图片未能识别，请人工核对这些图片。'
      };
    }
    return { kind: 'safe', icon: '✓', text: '未发现极限词，可以放心使用。' };
  }

  // ---- how a check ended ---------------------------------------------------

  var OUTCOMES = ['checked', 'partial', 'failed'];
  var SIGN_IN_REASONS = ['signedOut'];
  var RETRY_REASONS = ['listsNotLoaded'];

  // The program's account of how a check ended (dizevuz.jianceztai), or
  // null when it is not one.
  function parseOutcome(json) {
    var doc;
    try {
      doc = typeof json === 'string' ? JSON.parse(json) : json;
    } catch (e) {
      return null;
    }
    if (!doc || typeof doc !== 'object' || OUTCOMES.indexOf(doc.outcome) === -1) return null;
    var text = function (v) {
      return typeof v === 'string' ? v : '';
    };
    var problems = (Array.isArray(doc.problems) ? doc.problems : [])
      .filter(function (p) {
        return p && typeof p === 'object';
      })
      .map(function (p) {
        return {
          reason: text(p.reason),
          text: text(p.text),
          field: text(p.field),
          index: isOffset(p.index) ? p.index : 0,
          subject: text(p.subject)
        };
      });
    return {
      kind: text(doc.kind),
      outcome: doc.outcome,
      title: text(doc.title),
      text: text(doc.text),
      problems: problems
    };
  }

  // What the seller needs to do about a result's problems: sign in, reload
  // the lists, or nothing the page can offer.
  function outcomeAction(problems) {
    for (var i = 0; i < problems.length; i++) {
      if (SIGN_IN_REASONS.indexOf(problems[i].reason) !== -1) return 'signin';
    }
    for (var k = 0; k < problems.length; k++) {
      if (RETRY_REASONS.indexOf(problems[k].reason) !== -1) return 'retry';
    }
    return '';
  }

  // The head line and the notice of a result. `facts`: outcome (parsed, or
  // null from a program that does not say), counts, unread (pictures shown
  // as failed), listsComplete, signedIn, offline, analysisFailed (the
  // program refused the analysis of this result). head is hits, clean (the
  // only green one), partial or failed; never clean unless everything was
  // read and checked with loaded lists.
  function resultView(facts) {
    var counts = facts.counts;
    var summary = resultSummary(counts);
    var outcome = facts.outcome;
    if (outcome && outcome.outcome === 'failed') {
      var why = outcome.text || '未能完成检测';
      return {
        head: 'failed',
        headText: '检测失败：' + why,
        notice: {
          kind: 'failed',
          icon: '✕',
          text: '检测失败：' + why + '。本次检测没有完成，不能说明内容中没有极限词。',
          action: outcomeAction(outcome.problems)
        }
      };
    }
    if (outcome && outcome.outcome === 'partial') {
      return {
        head: 'partial',
        headText: summary + '（部分内容未能检测）',
        notice: {
          kind: 'partial',
          icon: '!',
          text:
            '部分内容未能检测：' + (outcome.text || '有内容未能读取') + '。未检测的部分可能还有极限词，请人工核对。',
          action: outcomeAction(outcome.problems)
        }
      };
    }
    var complete = outcome ? true : facts.listsComplete;
    if (!complete) {
      var signIn = !facts.signedIn && !facts.offline;
      return {
        head: counts.words > 0 ? 'hits' : 'partial',
        headText: summary,
        notice: signIn
          ? { kind: 'signin', icon: '!', text: '尚未登录，词库未加载，检测结果不完整：请先登录。', action: 'signin' }
          : { kind: 'lists', icon: '!', text: '词库未加载，检测结果不完整，可能还有未发现的极限词。', action: 'retry' }
      };
    }
    if (counts.words > 0) return { head: 'hits', headText: summary, notice: null };
    // Only the lists' own spellings were looked for: no ground to call it safe.
    if (facts.analysisFailed) {
      return {
        head: 'partial',
        headText: summary,
        notice: {
          kind: 'analysis',
          icon: '!',
          text: '未发现与词库写法完全一致的极限词，但变体分析未能完成，写法有变化的词可能未发现，请人工核对。',
          action: ''
        }
      };
    }
    var notice = cleanNotice(outcome ? 0 : facts.unread, true);
    notice.action = '';
    return { head: notice.kind === 'safe' ? 'clean' : 'partial', headText: summary, notice: notice };
  }

  // The one line that sums a result up, on the page and in the report.
  function resultSummary(counts) {
    var extra = '';
    if (counts.allowed) extra += '，' + counts.allowed + ' 处可能误报（白名单）';
    if (counts.ignored) extra += '，' + counts.ignored + ' 处已忽略';
    if (counts.words === 0) return '未发现需修改的极限词' + extra;
    return (
      '发现 ' +
      counts.words +
      ' 个极限词，共 ' +
      counts.active +
      ' 处需修改' +
      (counts.variants ? '（其中变体 ' + counts.variants + ' 处）' : '') +
      extra
    );
  }

  return {
    LIST_STATES: LIST_STATES,
    listState: listState,
    listsComplete: listsComplete,
    cleanNotice: cleanNotice,
    OUTCOMES: OUTCOMES,
    SIGN_IN_REASONS: SIGN_IN_REASONS,
    RETRY_REASONS: RETRY_REASONS,
    parseOutcome: parseOutcome,
    outcomeAction: outcomeAction,
    resultView: resultView,
    resultSummary: resultSummary
  };
});
