// The result view: a check's result drawn from its hits and the variant
// analysis (result-draw.js draws the marked text, hit cards and pictures with
// their text boxes), the seller's decisions on places, a batch item's result,
// and the replaced text.
(function () {
  'use strict';

  // page: the shared page (page-base.js) and showTab
  function create(page) {
    var L = page.L;
    var OFFLINE = page.OFFLINE;
    var state = page.state;
    var officialWords = page.officialWords;
    var $ = page.node;
    var el = page.el;
    var wordsOf = page.wordsOf;
    var hasBridge = page.hasBridge;
    var bridge = page.bridge;
    var setStatus = page.setStatus;
    var toast = page.toast;
    var kindName = page.kindName;
    var editionOfKind = page.editionOfKind;

    // ---- result view -----------------------------------------------------------

    // Puts a result's head attributes on the result view; a result keeps its
    // number when it is shown again (another tab and back).
    function startResult(cur) {
      if (!cur.seq) {
        state.seq += 1;
        cur.seq = state.seq;
      }
      var result = $('result');
      result.setAttribute('data-seq', String(cur.seq));
      result.setAttribute('data-kind', cur.kind);
      $('result-placeholder').hidden = true;
      ['export-html', 'export-csv', 'export-pdf'].forEach(function (id) {
        $(id).disabled = false;
      });
    }

    // The lists' day for reports: as the program said, or the bundled lists offline.
    function currentListsDate() {
      if (state.listsDate) return state.listsDate;
      return OFFLINE ? '内置演示词库' : '';
    }

    // Takes an analysis document for a result: drawn from from now on, or,
    // for a refusal ({"error": ...}), the result stays the plain check's and
    // says that the analysis failed. `arrived`: {kind, json} (json as text or
    // as the parsed document).
    function takeAnalysis(cur, arrived) {
      cur.checkAnalysis = true;
      cur.requestId = '';
      var failure = L.analysisFailure(arrived.json);
      var parsed = failure ? null : L.parseAnalysis(arrived.json, cur.shown);
      if (!parsed) {
        cur.analysisState = 'failed';
        cur.analysisError = failure || '分析结果无法读取';
        return;
      }
      cur.analysis = parsed;
      cur.analysisState = 'done';
    }

    // `batchItem` (optional): {id, name, boxes, ignored, outcome, analysis} of
    // a batch item's result, shown as a check's result is.
    function showResult(kind, entries, shown, batchItem) {
      var cur = {
        kind: kind,
        entries: entries,
        shown: shown,
        scope: state.scopeOf[kind] || 'all',
        checkedAt: new Date(),
        lists: state.lists,
        listsDate: currentListsDate(),
        layout: L.recordLayout(kind, shown),
        analysis: null,
        analysisState: 'none',
        checkAnalysis: false, // the analysis came with the result: no request for it
        analysisError: '', // why the program could not analyse it
        requestId: '',
        ignored: new Set(),
        boxes: null,
        broken: false,
        check: state.checkSeq,
        batchItem: '',
        batchName: '',
        outcome: null,
        seq: 0,
        key: batchItem ? 'piliang' : kind,
        placement: null,
        staleAllow: false
      };
      state.current = cur;
      if (batchItem) {
        // Not the answer to a check: boxes of a check under way stay for it.
        cur.check = -1;
        cur.batchItem = batchItem.id;
        cur.batchName = batchItem.name;
        cur.ignored = batchItem.ignored;
        cur.outcome = batchItem.outcome || null;
        if (batchItem.boxes) cur.boxes = L.assignBoxes(cur.layout.images, batchItem.boxes.images);
        if (batchItem.analysis != null) takeAnalysis(cur, { kind: kind, json: batchItem.analysis });
      } else {
        $('result').removeAttribute('data-batch-item');
        if (state.pendingOutcome && state.pendingOutcome.kind === kind) cur.outcome = state.pendingOutcome;
        state.pendingOutcome = null;
        if (state.pendingBoxes && state.pendingBoxes.kind === kind) {
          cur.boxes = L.assignBoxes(cur.layout.images, state.pendingBoxes.images);
        }
        state.pendingBoxes = null;
        var pending = state.pendingAnalysis;
        state.pendingAnalysis = null;
        if (pending && pending.kind === kind && pending.check === state.checkSeq) takeAnalysis(cur, pending);
        // The answer belongs on the tab that asked.
        if (kindName(kind) && state.tab !== kind) page.showTab(kind);
      }
      state.results[cur.key] = cur;
      startResult(cur);
      renderCurrent(true);
      // Only a program that sends no analysis with its results is asked for one.
      if (!cur.checkAnalysis) requestAnalysis();
      if (!batchItem && kindName(kind)) {
        var ended = cur.outcome ? cur.outcome.outcome : 'checked';
        if (ended === 'failed') setStatus($(kind + '-status'), '检测失败。', 'error');
        else if (ended === 'partial') setStatus($(kind + '-status'), '检测完成，部分内容未能检测。', 'error');
        else setStatus($(kind + '-status'), '检测完成。', 'ok');
      }
    }

    function showBatchItem(detail, item, ignored) {
      showResult(detail.kind, detail.entries, detail.shown, {
        id: item.id,
        name: item.kind === 'chuantu' ? item.title || item.source : '',
        boxes: detail.textBoxes,
        ignored: ignored,
        // The item's analysis, kept with its result by the program.
        analysis: detail.analysis == null ? null : detail.analysis,
        // The batch kept why an item failed; its result is shown in that light.
        outcome:
          item.status === 'failed'
            ? { kind: detail.kind, outcome: 'failed', title: '', text: String(item.why || ''), problems: [] }
            : null
      });
      document.querySelector('.workspace').classList.add('batch-detail');
      $('piliang-detail-bar').hidden = false;
      $('result').setAttribute('data-batch-item', item.id);
    }

    function closeBatchItem() {
      document.querySelector('.workspace').classList.remove('batch-detail');
      $('piliang-detail-bar').hidden = true;
    }

    // Asks the program for the variant analysis of the result on screen; only
    // the answer to the latest request counts.
    function requestAnalysis() {
      var cur = state.current;
      if (!cur || cur.broken || !kindName(cur.kind) || !hasBridge()) return;
      state.nextRequest += 1;
      cur.requestId = 'fx' + state.nextRequest;
      cur.analysisState = 'pending';
      $('result').setAttribute('data-analysis', 'pending');
      if (!bridge(page.W.command.analyze, cur.requestId, cur.kind, cur.shown, cur.scope)) {
        cur.analysisState = cur.analysis ? 'done' : 'none';
        $('result').setAttribute('data-analysis', cur.analysisState);
      }
    }

    // The result a request was made for, on screen or kept on its tab.
    function resultOfRequest(id) {
      if (id === '') return null;
      var keys = Object.keys(state.results);
      for (var i = 0; i < keys.length; i++) {
        var r = state.results[keys[i]];
        if (r && r.requestId === id) return r;
      }
      return null;
    }

    function analysisArrived(id, json) {
      var cur = resultOfRequest(String(id));
      if (!cur) return; // stale
      var parsed = L.parseAnalysis(json == null ? '' : String(json), cur.shown);
      cur.requestId = '';
      if (!parsed) {
        // An earlier analysis still stands; without one the plain check does.
        cur.analysisState = 'failed';
        if (cur === state.current) $('result').setAttribute('data-analysis', 'failed');
        return;
      }
      cur.analysis = parsed;
      cur.analysisState = 'done';
      if (cur === state.current) renderCurrent(false);
    }

    function boxesArrived(json) {
      var parsed = L.parseTextBoxes(json == null ? '' : String(json));
      if (!parsed) return;
      var cur = state.results[parsed.kind];
      // Boxes belong to the check whose result is kept, or to the result
      // still to come.
      if (cur && !cur.broken && cur.kind === parsed.kind && cur.check === state.checkSeq && !cur.boxes) {
        cur.boxes = L.assignBoxes(cur.layout.images, parsed.images);
        if (cur === state.current) renderCurrent(false);
      } else {
        state.pendingBoxes = parsed;
      }
    }

    // The occurrence row of the hit list with this id, if shown.
    function occurrenceRowNode(id) {
      var rows = document.querySelectorAll('#hit-section .occ, #hit-muted-section .occ');
      for (var i = 0; i < rows.length; i++) if (rows[i].getAttribute('data-occ') === id) return rows[i];
      return null;
    }

    // Lays the result on screen out again from state.current: after a new
    // result (fresh), an analysis or boxes (keeping the scroll), or a decision
    // on the occurrence `anchor` (keeping its row where it was on screen, and
    // each word's card in the list it was in).
    function renderCurrent(fresh, anchor) {
      var cur = state.current;
      if (cur.broken) {
        renderBroken(cur);
        return;
      }
      var kind = cur.kind;
      var shown = cur.shown;
      var scroller = document.querySelector('.result-scroll');
      var keep = fresh ? 0 : scroller.scrollTop;
      var anchorRow = anchor ? occurrenceRowNode(anchor) : null;
      var anchorTop = anchorRow ? anchorRow.getBoundingClientRect().top : 0;
      var edition = editionOfKind(kind);
      var personal = wordsOf(state.mine[edition]);
      var built = L.buildOccurrences(shown, cur.entries, cur.analysis, cur.ignored);
      built.groups.forEach(function (g) {
        if (!g.fromAnalysis)
          g.source = L.entrySource({ jixianci: g.word }, cur.scope, personal, officialWords[edition]);
      });
      cur.built = built;
      var counts = built.counts;

      var body = $('result-body');
      body.textContent = '';
      // A product page that never arrived has only empty sections to show;
      // failed pictures stay, each with why it was not read.
      var pageNeverCame = cur.outcome && cur.outcome.outcome === 'failed' && /^\|*$/.test(shown);
      if (kind === 'lianjie' && pageNeverCame) {
        /* nothing read */
      } else if (kind === 'lianjie') page.renderProduct(body, shown, cur.layout);
      else if (kind === 'chuantu') page.renderImageList(body, cur.layout);
      else page.rawText(body, shown, '');
      if (!cur.analysis && cur.analysisState === 'failed' && cur.analysisError) {
        // The seller learns that only the list's own spellings were looked for.
        body.insertBefore(
          el(
            'p',
            'raw-note analysis-failed',
            '变体分析未能完成（' +
              cur.analysisError +
              '），下面只标出与词库写法完全一致的词，写法有变化的词可能未标出。'
          ),
          body.firstChild
        );
      }
      if (cur.analysis && cur.analysis.omitted > 0) {
        // The program lists a bounded number of places; past them only exact spellings are marked.
        body.insertBefore(
          el(
            'p',
            'raw-note analysis-omitted',
            '命中太多，另有 ' + cur.analysis.omitted + ' 处未能逐一列出：其后只标出与词库写法完全一致的词，请分段检测。'
          ),
          body.firstChild
        );
      }

      var places = new Map();
      var labels = L.placeLabels(
        cur.layout,
        shown,
        built.occurrences.map(function (o) {
          return o.start;
        })
      );
      built.occurrences.forEach(function (o, i) {
        places.set(o.id, labels[i]);
      });
      var list = $('hit-list');
      var muted = $('hit-list-muted');
      list.textContent = '';
      muted.textContent = '';
      // A decision changes a card's state, not its place: the card under the
      // cursor stays there.
      var placement = anchor && cur.placement ? cur.placement : new Map();
      built.groups.forEach(function (g) {
        var where = placement.has(g.word) ? placement.get(g.word) : g.counted ? 'list' : 'muted';
        placement.set(g.word, where);
        (where === 'list' ? list : muted).appendChild(page.hitItem(g, places, kind));
      });
      cur.placement = placement;

      var result = $('result');
      result.setAttribute('data-count', String(counts.words));
      result.setAttribute('data-variant-count', String(counts.variants));
      result.setAttribute('data-allowed-count', String(counts.allowed));
      result.setAttribute('data-ignored-count', String(counts.ignored));
      result.setAttribute('data-place-count', String(counts.active));
      result.setAttribute('data-analysis', cur.analysisState);
      result.setAttribute('data-box-count', String(body.querySelectorAll('.ocr-box').length));

      var label = kindName(kind) ? kindName(kind) + '：' : '';
      // An image that could not be read may hide a word, and so may a list
      // that is not loaded: such a result is never reported as safe.
      var view = L.resultView({
        outcome: cur.outcome,
        counts: counts,
        unread: body.querySelectorAll('.ocr-failure').length,
        listsComplete: L.listsComplete(cur.lists, OFFLINE),
        signedIn: state.signedIn,
        offline: OFFLINE,
        analysisFailed: !cur.analysis && cur.analysisState === 'failed'
      });
      var count = $('result-count');
      ['hits', 'clean', 'partial', 'failed'].forEach(function (head) {
        count.classList.toggle(head === 'hits' ? 'has-hits' : head, view.head === head);
      });
      count.textContent = label + view.headText;
      result.setAttribute('data-outcome', view.head);
      var notice = view.notice;
      var alone = notice && counts.words === 0;
      $('no-hits').hidden = !alone;
      if (alone) {
        $('no-hits').setAttribute('data-notice', notice.kind);
        $('no-hits').classList.toggle('unread', notice.kind !== 'safe' && notice.kind !== 'failed');
        $('no-hits').classList.toggle('failed', notice.kind === 'failed');
        $('no-hits').querySelector('.no-hits-icon').textContent = notice.icon;
        $('no-hits-text').textContent = notice.text;
      }
      $('no-hits-retry').hidden = !alone || notice.action !== 'retry';
      $('no-hits-signin').hidden = !alone || notice.action !== 'signin';
      // With hits, the seller still learns that more may be missing.
      var beside = notice && counts.words > 0;
      $('result-incomplete').hidden = !beside;
      if (beside) $('result-incomplete-text').textContent = notice.text;
      $('result-incomplete-retry').hidden = !beside || notice.action !== 'retry';
      $('result-incomplete-signin').hidden = !beside || notice.action !== 'signin';
      $('hit-section').hidden = list.children.length === 0;
      $('hit-muted-section').hidden = muted.children.length === 0;

      showReplaced(kind, shown, built, fresh);
      scroller.scrollTop = keep;
      if (anchorRow) {
        var again = occurrenceRowNode(anchor);
        if (again) scroller.scrollTop += again.getBoundingClientRect().top - anchorTop;
      }
    }

    // The copy with every counted place replaced, and how many places the
    // seller still has to change by hand.
    function showReplaced(kind, shown, built, fresh) {
      var any = built.occurrences.length > 0 || built.counts.words > 0;
      var copy = any ? L.replacedTextFor(kind, shown, built) : { text: '', replaced: 0, left: 0 };
      state.current.copyLeft = copy.left;
      $('replaced-text').value = copy.text;
      $('replaced-section').hidden = !any;
      $('copy-replaced').disabled = !any;
      if (fresh) $('copy-replaced').removeAttribute('data-copied');
      var note = $('replaced-note');
      note.hidden = copy.left === 0;
      note.textContent = copy.left ? leftNote(copy.left) : '';
      $('copy-replaced').setAttribute('data-left', String(copy.left));
    }

    function leftNote(left) {
      return left + ' 处没有建议替换词，已保留原文，请自行修改。';
    }

    function resetResultView() {
      var result = $('result');
      [
        'data-count',
        'data-variant-count',
        'data-allowed-count',
        'data-ignored-count',
        'data-place-count',
        'data-box-count'
      ].forEach(function (name) {
        result.setAttribute(name, '0');
      });
      $('result-body').textContent = '';
      $('hit-list').textContent = '';
      $('hit-list-muted').textContent = '';
      $('no-hits').hidden = true;
      $('result-incomplete').hidden = true;
      $('hit-section').hidden = true;
      $('hit-muted-section').hidden = true;
      $('replaced-section').hidden = true;
      $('replaced-text').value = '';
      $('replaced-note').hidden = true;
      $('copy-replaced').disabled = true;
      $('copy-replaced').removeAttribute('data-copied');
      ['has-hits', 'clean', 'partial', 'failed'].forEach(function (c) {
        $('result-count').classList.remove(c);
      });
    }

    // A tab without a result of its own shows none.
    function showPlaceholder() {
      state.current = null;
      resetResultView();
      var result = $('result');
      result.setAttribute('data-kind', '');
      result.removeAttribute('data-analysis');
      result.removeAttribute('data-outcome');
      result.removeAttribute('data-batch-item');
      $('result-count').textContent = '尚未检测';
      $('result-placeholder').hidden = false;
      ['export-html', 'export-csv', 'export-pdf'].forEach(function (id) {
        $(id).disabled = true;
      });
    }

    // Shows the result kept under `key` (a check kind, or 'piliang'), or the
    // placeholder.
    function showStored(key) {
      var cur = state.results[key] || null;
      if (cur && cur === state.current) return;
      if (!cur) {
        showPlaceholder();
        return;
      }
      state.current = cur;
      if (cur.batchItem) $('result').setAttribute('data-batch-item', cur.batchItem);
      else $('result').removeAttribute('data-batch-item');
      startResult(cur);
      renderCurrent(true);
      // Allow phrases changed while it was away: its marks follow them.
      if (cur.staleAllow) {
        cur.staleAllow = false;
        requestAnalysis();
      }
    }

    // Last resort when a result could not be laid out: its text, unmarked.
    function showBroken(shown, kind) {
      var cur = {
        kind: kind,
        entries: [],
        shown: shown,
        scope: state.scopeOf[kind] || 'all',
        checkedAt: new Date(),
        lists: state.lists,
        listsDate: currentListsDate(),
        layout: L.recordLayout('', ''),
        analysis: null,
        analysisState: 'none',
        checkAnalysis: false,
        requestId: '',
        ignored: new Set(),
        boxes: null,
        broken: true,
        check: state.checkSeq,
        seq: 0,
        key: kind,
        placement: null,
        staleAllow: false,
        built: { occurrences: [], groups: [], counts: { words: 0, active: 0, variants: 0, allowed: 0, ignored: 0 } }
      };
      state.current = cur;
      if (kindName(kind)) state.results[kind] = cur;
      startResult(cur);
      renderBroken(cur);
    }

    function renderBroken(cur) {
      resetResultView();
      var result = $('result');
      result.setAttribute('data-analysis', 'none');
      var pre = el('pre', 'result-text', cur.shown);
      pre.id = 'result-text';
      $('result-body').appendChild(pre);
      $('result-count').textContent = '结果无法完整显示';
      result.setAttribute('data-outcome', 'broken');
    }

    function findOccurrence(id) {
      var marks = page.occurrenceMarks();
      for (var i = 0; i < marks.length; i++) if (marks[i].id === id) return marks[i];
      return null;
    }

    function setIgnored(id, on) {
      var cur = state.current;
      if (!cur || !findOccurrence(id)) return;
      if (on) cur.ignored.add(id);
      else cur.ignored.delete(id);
      renderCurrent(false, id);
      toast(on ? '已忽略这一处（仅本次检测）。' : '已恢复这一处。');
    }

    // A click on a marked word shows its row in the hit list.
    function revealOccurrence(id) {
      var rows = document.querySelectorAll('#hit-section .occ, #hit-muted-section .occ');
      for (var i = 0; i < rows.length; i++) {
        if (rows[i].getAttribute('data-occ') !== id) continue;
        rows[i].scrollIntoView({ block: 'center', behavior: 'smooth' });
        rows[i].classList.remove('flash');
        void rows[i].offsetWidth; // restart the animation
        rows[i].classList.add('flash');
        return;
      }
    }

    // ---- copying the replaced text ---------------------------------------------

    function copyFallback() {
      var area = $('replaced-text');
      area.focus();
      area.select();
      try {
        return document.execCommand('copy');
      } catch (e) {
        return false;
      }
    }

    function copyReplaced() {
      var text = $('replaced-text').value;
      var button = $('copy-replaced');
      $('replaced-section').hidden = false;
      var left = state.current && state.current.copyLeft ? state.current.copyLeft : 0;
      var done = function (how) {
        button.setAttribute('data-copied', how);
        toast(
          how === 'failed'
            ? '无法写入剪贴板，请在“替换后文本”中手动复制。'
            : '已复制替换后的文本。' + (left ? leftNote(left) : '')
        );
      };
      var fallback = function () {
        done(copyFallback() ? 'fallback' : 'failed');
      };
      if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        navigator.clipboard.writeText(text).then(function () {
          done('clipboard');
        }, fallback);
      } else {
        fallback();
      }
    }

    return {
      requestAnalysis: requestAnalysis,
      findOccurrence: findOccurrence,
      renderCurrent: renderCurrent,
      takeAnalysis: takeAnalysis,
      showResult: showResult,
      showBroken: showBroken,
      analysisArrived: analysisArrived,
      boxesArrived: boxesArrived,
      showBatchItem: showBatchItem,
      closeBatchItem: closeBatchItem,
      currentListsDate: currentListsDate,
      showStored: showStored,
      copyReplaced: copyReplaced,
      setIgnored: setIgnored,
      revealOccurrence: revealOccurrence
    };
  }

  window.wgResultView = { create: create };
})();
