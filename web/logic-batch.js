// The whole-shop check: links from a share text, the batch's state and
// items as the program tells them, their summary and the batch reports. Pure; node tests it.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) {
    module.exports = factory(
      require('./logic-records.js'),
      require('./logic-analysis.js'),
      require('./logic-places.js'),
      require('./logic-outcome.js'),
      require('./logic-report.js')
    );
  } else {
    root.wgLogicBatch = factory(
      root.wgLogicRecords,
      root.wgLogicAnalysis,
      root.wgLogicPlaces,
      root.wgLogicOutcome,
      root.wgLogicReport
    );
  }
})(typeof self !== 'undefined' ? self : this, function (records, analysis, places, outcome, report) {
  'use strict';

  var parseEntries = records.parseEntries;
  var parseAnalysis = analysis.parseAnalysis;
  var analysisFailure = analysis.analysisFailure;
  var buildOccurrences = analysis.buildOccurrences;
  var recordLayout = places.recordLayout;
  var parseTextBoxes = places.parseTextBoxes;
  var assignBoxes = places.assignBoxes;
  var resultSummary = outcome.resultSummary;
  var CSV_HEADER = report.CSV_HEADER;
  var escapeHtml = report.escapeHtml;
  var csvCell = report.csvCell;
  var reportRowCells = report.reportRowCells;
  var reportRows = report.reportRows;
  var pad2 = report.pad2;
  var REPORT_CSS = report.REPORT_CSS;
  var reportContent = report.reportContent;
  var hitsTableHtml = report.hitsTableHtml;

  // ---- whole-shop checks -----------------------------------------------------

  var MAX_BATCH_LINKS = 2000;
  var MAX_LINK_CHARS = 4096;
  // A link in a share text: the characters an address may hold, ASCII only,
  // so the Chinese words and brackets around it are left out.
  var LINK_RE = /https?:\/\/[A-Za-z0-9\-._~:/?#[\]@!$&'()*+,;=%]+/gi;
  var TRAILING = /[.,;:!?'*]$/;
  var AUTHORITY_RE =
    /^([^@/?#]*@)?([a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*|\[[0-9a-f:.]+\])(:\d{1,5})?$/i;

  function count(s, c) {
    return s.split(c).length - 1;
  }

  // Punctuation that closes a sentence or a bracket around the link is not
  // part of it; a closing bracket stays when the link opened it.
  function trimLink(url) {
    for (;;) {
      var last = url.charAt(url.length - 1);
      if (TRAILING.test(last)) {
        url = url.slice(0, -1);
        continue;
      }
      if (last === ')' && count(url, '(') < count(url, ')')) {
        url = url.slice(0, -1);
        continue;
      }
      if (last === ']' && count(url, '[') < count(url, ']')) {
        url = url.slice(0, -1);
        continue;
      }
      return url;
    }
  }

  function linkHost(url) {
    var m = /^https?:\/\/([^/?#]*)/i.exec(url);
    return m && AUTHORITY_RE.test(m[1]) ? m[1] : '';
  }

  // Two spellings of one address: scheme and host ignore case.
  function linkKey(url) {
    var m = /^(https?:\/\/)([^/?#]*)(.*)$/i.exec(url);
    return m ? m[1].toLowerCase() + m[2].toLowerCase() + m[3] : url;
  }

  // Every web address in pasted text or a file of links (one a line, share
  // texts, CSV cells), trimmed, without repeats, in the order they appear.
  function extractLinks(text) {
    return mergeLinks([], [typeof text === 'string' ? text : '']);
  }

  // The links in `list` followed by those in `more` not seen yet.
  function mergeLinks(list, more) {
    var out = [];
    var seen = new Set();
    list.concat(more).forEach(function (text) {
      (String(text).match(LINK_RE) || []).forEach(function (raw) {
        var url = trimLink(raw);
        if (url.length > MAX_LINK_CHARS || linkHost(url) === '') return;
        var key = linkKey(url);
        if (seen.has(key)) return;
        seen.add(key);
        out.push(url);
      });
    });
    return out;
  }

  // 45秒, 1分05秒, 2小时03分05秒.
  function formatDuration(ms) {
    var s = typeof ms === 'number' && isFinite(ms) && ms > 0 ? Math.round(ms / 1000) : 0;
    var h = Math.floor(s / 3600);
    var m = Math.floor((s % 3600) / 60);
    s %= 60;
    if (h) return h + '小时' + pad2(m) + '分' + pad2(s) + '秒';
    if (m) return m + '分' + pad2(s) + '秒';
    return s + '秒';
  }

  function batchTimeText(batchState, elapsedMs, etaMs) {
    if (batchState === 'done' || batchState === 'cancelled') return '用时 ' + formatDuration(elapsedMs);
    var text = '已用 ' + formatDuration(elapsedMs);
    if (batchState === 'paused') return text + '，已暂停';
    if (typeof etaMs !== 'number' || !isFinite(etaMs) || etaMs < 0) return text + '，正在估算剩余时间';
    return text + '，预计还需 ' + formatDuration(etaMs);
  }

  var BATCH_STATES = ['idle', 'running', 'paused', 'done', 'cancelled'];
  var ITEM_STATUSES = ['waiting', 'running', 'done', 'failed', 'skipped'];
  var ITEM_STATUS_NAMES = { waiting: '等待中', running: '检测中', done: '已完成', failed: '失败', skipped: '已跳过' };

  function count0(v) {
    return typeof v === 'number' && isFinite(v) && v >= 0 ? Math.floor(v) : 0;
  }
  function msOrNull(v) {
    return typeof v === 'number' && isFinite(v) && v >= 0 ? v : null;
  }
  function textOf(v) {
    return typeof v === 'string' ? v : typeof v === 'number' && isFinite(v) ? String(v) : '';
  }

  function parseJson(value) {
    if (typeof value !== 'string') return value;
    try {
      return JSON.parse(value);
    } catch (e) {
      return null;
    }
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function readBatchItem(raw, i) {
    var it = isObject(raw) ? raw : {};
    var categories = [];
    if (isObject(it.categories)) {
      Object.keys(it.categories).forEach(function (name) {
        var n = count0(it.categories[name]);
        if (name !== '' && n > 0) categories.push({ name: name, hits: n });
      });
    }
    var id = textOf(it.id);
    return {
      id: id === '' ? '#' + (i + 1) : id,
      kind: it.kind === 'chuantu' ? 'chuantu' : 'lianjie',
      source: textOf(it.source),
      status: ITEM_STATUSES.indexOf(it.status) === -1 ? 'waiting' : it.status,
      why: textOf(it.why),
      title: textOf(it.title),
      count: count0(it.count),
      // What the item's analysis counts: places to change, of them variants,
      // and allowed places (not counted). null: an item kept by an earlier
      // version, counted from its plain check alone.
      places: typeof it.places === 'number' ? count0(it.places) : null,
      variants: count0(it.variants),
      allowed: count0(it.allowed),
      worst: textOf(it.worst),
      categories: categories
    };
  }

  // The program's batch state, every member checked; null when it cannot be read.
  function parseBatchState(value) {
    var doc = parseJson(value);
    if (!isObject(doc)) return null;
    var items = Array.isArray(doc.items) ? doc.items.map(readBatchItem) : [];
    var cur = isObject(doc.current) ? { index: count0(doc.current.index), source: textOf(doc.current.source) } : null;
    return {
      id: textOf(doc.id),
      state: BATCH_STATES.indexOf(doc.state) === -1 ? 'idle' : doc.state,
      total: typeof doc.total === 'number' ? count0(doc.total) : items.length,
      finished: count0(doc.finished),
      failed: count0(doc.failed),
      current: cur,
      elapsedMs: msOrNull(doc.elapsedMs) || 0,
      etaMs: msOrNull(doc.etaMs),
      resumed: doc.resumed === true,
      error: textOf(doc.error),
      items: items
    };
  }

  // The images the program's dialog picked: ids and names only.
  function parseBatchImages(value) {
    var doc = parseJson(value);
    var list = isObject(doc) && Array.isArray(doc.images) ? doc.images : [];
    var out = [];
    var seen = new Set();
    list.forEach(function (img) {
      if (!isObject(img)) return;
      var id = textOf(img.id);
      if (id === '' || seen.has(id)) return;
      seen.add(id);
      out.push({ id: id, name: textOf(img.name) || id, size: count0(img.size) });
    });
    return out;
  }

  // One finished item's full result, or {id, error}; null when unreadable.
  function parseBatchDetail(value) {
    var doc = parseJson(value);
    if (!isObject(doc)) return null;
    var id = textOf(doc.id);
    if (typeof doc.error === 'string' && doc.error !== '') return { id: id, error: doc.error };
    if (doc.kind !== 'lianjie' && doc.kind !== 'chuantu') return { id: id, error: '结果无法识别' };
    var boxes = doc.textBoxes == null ? null : parseTextBoxes(doc.textBoxes);
    // The analysis stays the program's document (read where it is drawn);
    // an item kept by an earlier version has none.
    var analysis = parseJson(doc.analysis == null ? null : doc.analysis);
    return {
      id: id,
      kind: doc.kind,
      source: textOf(doc.source),
      entries: parseEntries(doc.entries),
      shown: textOf(doc.shown),
      textBoxes: boxes && boxes.kind === doc.kind ? boxes : null,
      analysis: isObject(analysis) ? analysis : null
    };
  }

  function itemStatusName(status) {
    return Object.prototype.hasOwnProperty.call(ITEM_STATUS_NAMES, status) ? ITEM_STATUS_NAMES[status] : '';
  }

  // What a batch row is called: the product's title or the file's name,
  // else its address.
  function batchItemLabel(item) {
    return item.title || item.source || (item.kind === 'chuantu' ? '图片' : '链接');
  }

  // The hits cell of a batch row: the words counted, and below them the
  // places to change (variants among them) and the allowed places, which do
  // not count. An item of an earlier version has only its words.
  function batchHitsText(item) {
    var out = { count: String(item.count), places: '', title: '' };
    if (item.status !== 'done' || item.places == null) return out;
    if (item.places > 0) out.places = item.places + ' 处' + (item.variants ? '（变体 ' + item.variants + '）' : '');
    if (item.allowed > 0) out.places += (out.places ? '，' : '') + '白名单 ' + item.allowed;
    out.title =
      item.count +
      ' 个极限词，' +
      item.places +
      ' 处需修改' +
      (item.variants ? '（其中变体 ' + item.variants + ' 处）' : '') +
      (item.allowed ? '；另有 ' + item.allowed + ' 处可能误报（白名单），不计入' : '');
    return out;
  }

  function batchItemStatusText(item) {
    var name = itemStatusName(item.status);
    if (item.status === 'done' && item.why) return '部分内容未能检测：' + item.why;
    return (item.status === 'failed' || item.status === 'skipped') && item.why ? name + '：' + item.why : name;
  }

  // The numbers at the top of a batch report: items, items with hits, the
  // failed and skipped ones with why, hits by category (most first), and the
  // places to change, variants and allowed places. `counts` (optional): per
  // item, the counts of its report as the seller decided them (ignored
  // places left out); otherwise the program's, and for an item of an earlier
  // version one place a word.
  function batchSummary(items, counts) {
    var s = {
      total: items.length,
      done: 0,
      withHits: 0,
      hits: 0,
      places: 0,
      variants: 0,
      allowed: 0,
      failed: 0,
      skipped: 0,
      waiting: 0,
      problems: [],
      categories: []
    };
    var byName = new Map();
    items.forEach(function (it, i) {
      if (it.status === 'done') s.done += 1;
      else if (it.status === 'failed') s.failed += 1;
      else if (it.status === 'skipped') s.skipped += 1;
      else s.waiting += 1;
      if (it.status === 'failed' || it.status === 'skipped' || (it.status === 'done' && it.why)) {
        var partly = it.status === 'done';
        s.problems.push({
          index: i + 1,
          label: batchItemLabel(it),
          source: it.source,
          status: partly ? '部分内容未能检测' : itemStatusName(it.status),
          why: it.why
        });
      }
      if (it.status !== 'done') return;
      if (it.count > 0) s.withHits += 1;
      s.hits += it.count;
      var c = counts && counts[i];
      if (c) {
        s.places += c.active;
        s.variants += c.variants;
        s.allowed += c.allowed;
      } else {
        s.places += it.places == null ? it.count : it.places;
        s.variants += it.variants;
        s.allowed += it.allowed;
      }
      it.categories.forEach(function (c) {
        var row = byName.get(c.name);
        if (!row) {
          row = { name: c.name, hits: 0, items: 0 };
          byName.set(c.name, row);
          s.categories.push(row);
        }
        row.hits += c.hits;
        row.items += 1;
      });
    });
    s.categories.sort(function (a, b) {
      return b.hits - a.hits || b.items - a.items;
    });
    return s;
  }

  // Everything one item's part of the batch report shows, from its full
  // result. Link items keep their pictures' addresses (the program puts the
  // pictures in when it saves); the page never holds a batch image's data.
  // The item's analysis is its result, as in a single check; an item kept by
  // an earlier version (or whose analysis failed) is shown from its plain
  // check, and `analysis` says so: 'done', 'none' or 'failed' (`analysisError`
  // holds why).
  function batchItemReport(item, detail, ignored) {
    var out = { item: item, detail: detail, rows: [], report: null, analysis: 'none', analysisError: '' };
    if (!detail || detail.error || item.status !== 'done') return out;
    var layout = recordLayout(detail.kind, detail.shown);
    var analysis = null;
    if (detail.analysis) {
      out.analysisError = analysisFailure(detail.analysis);
      analysis = out.analysisError ? null : parseAnalysis(detail.analysis, detail.shown);
      if (!analysis && !out.analysisError) out.analysisError = '结果无法识别';
      out.analysis = analysis ? 'done' : 'failed';
    }
    var built = buildOccurrences(detail.shown, detail.entries, analysis, ignored || null);
    var srcs = layout.images.map(function (x) {
      return detail.kind === 'lianjie' ? x.item.address : '';
    });
    var names = layout.images.map(function () {
      return detail.kind === 'chuantu' && layout.images.length === 1 ? item.title || item.source : '';
    });
    out.rows = reportRows(layout, detail.shown, built);
    out.report = {
      kind: detail.kind,
      shown: detail.shown,
      layout: layout,
      occurrences: built.occurrences,
      counts: built.counts,
      rows: out.rows,
      imageSrcs: srcs,
      imageNames: names,
      boxes: detail.textBoxes ? assignBoxes(layout.images, detail.textBoxes.images) : null
    };
    return out;
  }

  var BATCH_CSV_HEADER = ['序号', '商品/图片', '来源', '检测状态'].concat(CSV_HEADER);

  // The batch as one table: every hit with its item; an item without hits
  // (or not checked) has one row that says why.
  function batchCsv(parts) {
    var lines = [BATCH_CSV_HEADER];
    parts.forEach(function (p, i) {
      var head = [String(i + 1), batchItemLabel(p.item), p.item.source, batchItemStatusText(p.item)];
      if (p.item.status === 'done' && !p.report)
        head[3] = '结果无法读取' + (p.detail && p.detail.error ? '：' + p.detail.error : '');
      // Without its analysis an item lists only the words written as in the lists.
      if (p.report && p.analysis === 'failed') head[3] += '（变体分析失败，只列出与词库完全一致的词）';
      if (p.rows.length === 0) {
        var blank = CSV_HEADER.slice(1).map(function () {
          return '';
        });
        lines.push(
          head.concat(blank, [
            p.item.status === 'done' && p.report
              ? p.item.why
                ? '未发现极限词（部分内容未能检测）'
                : '未发现极限词'
              : ''
          ])
        );
        return;
      }
      p.rows.forEach(function (row) {
        lines.push(head.concat(reportRowCells(row)));
      });
    });
    return (
      lines
        .map(function (cells) {
          return cells.map(csvCell).join(',');
        })
        .join('\r\n') + '\r\n'
    );
  }

  var BATCH_CSS = [
    '.item-sec{margin:18px 0 0;padding-top:8px;border-top:2px solid #dce5e1}.item-sec h2{margin:0 0 4px}',
    '.src{color:#55665f;font-size:12px;overflow-wrap:anywhere}.st-failed,.st-skipped{color:#c0392b}',
    'table.small{width:auto;min-width:50%}'
  ].join('\n');

  // What an item's report says when it is drawn from its plain check alone.
  function batchAnalysisNotice(part) {
    if (part.analysis === 'failed') {
      return '变体分析失败（' + part.analysisError + '），这一项只列出了与词库完全一致的词。';
    }
    if (part.analysis === 'none') return '这一项由旧版本检测并保存，没有变体分析，只列出了与词库完全一致的词。';
    return '';
  }

  // The batch report as one self-contained page, every text escaped.
  // `batch`: {createdAt, listsDate, scopeLabel, batchId, notices, parts: [batchItemReport…]}.
  function batchReportHtml(batch) {
    var parts = batch.parts || [];
    var s = batchSummary(
      parts.map(function (p) {
        return p.item;
      }),
      parts.map(function (p) {
        return p.report ? p.report.counts : null;
      })
    );
    var meta = [
      ['批次', batch.batchId || '—'],
      ['生成时间', batch.createdAt]
    ];
    if (batch.scopeLabel) meta.push(['检测范围', batch.scopeLabel]);
    if (batch.listsDate) meta.push(['词库日期', batch.listsDate]);
    var html =
      '<!doctype html>\n<html lang="zh-CN"><head><meta charset="utf-8">' +
      '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src data: http: https:; style-src \'unsafe-inline\'">' +
      '<title>批量检测报告</title><style>' +
      REPORT_CSS +
      '\n' +
      BATCH_CSS +
      '</style></head><body>' +
      '<h1>批量检测报告</h1><dl class="meta">';
    meta.forEach(function (m) {
      html += '<dt>' + escapeHtml(m[0]) + '</dt><dd>' + escapeHtml(m[1]) + '</dd>';
    });
    html +=
      '</dl><h2>汇总</h2><table class="small"><tbody>' +
      [
        ['检测项目', s.total],
        ['已完成', s.done],
        ['有命中的项目', s.withHits],
        ['命中总数', s.hits],
        ['需修改处数', s.places],
        ['其中变体', s.variants],
        ['可能误报（白名单，不计入）', s.allowed],
        ['失败', s.failed],
        ['已跳过', s.skipped],
        ['未检测', s.waiting]
      ]
        .map(function (r) {
          return '<tr><th>' + escapeHtml(r[0]) + '</th><td>' + escapeHtml(r[1]) + '</td></tr>';
        })
        .join('') +
      '</tbody></table>';
    (batch.notices || []).forEach(function (n) {
      html += '<p class="notice">' + escapeHtml(n) + '</p>';
    });
    html += '<h3>按类别统计</h3>';
    if (s.categories.length === 0) {
      html += '<p>没有命中的类别。</p>';
    } else {
      html +=
        '<table class="small"><thead><tr><th>类别</th><th>命中数</th><th>项目数</th></tr></thead><tbody>' +
        s.categories
          .map(function (c) {
            return '<tr><td>' + escapeHtml(c.name) + '</td><td>' + c.hits + '</td><td>' + c.items + '</td></tr>';
          })
          .join('') +
        '</tbody></table>';
    }
    if (s.problems.length) {
      html +=
        '<h3>失败和跳过的项目</h3><table><thead><tr><th>序号</th><th>商品/图片</th><th>状态</th><th>原因</th></tr></thead><tbody>' +
        s.problems
          .map(function (p) {
            return (
              '<tr><td>' +
              p.index +
              '</td><td>' +
              escapeHtml(p.label) +
              (p.source && p.source !== p.label ? '<div class="src">' + escapeHtml(p.source) + '</div>' : '') +
              '</td><td>' +
              escapeHtml(p.status) +
              '</td><td>' +
              escapeHtml(p.why || '—') +
              '</td></tr>'
            );
          })
          .join('') +
        '</tbody></table>';
    }
    parts.forEach(function (p, i) {
      var it = p.item;
      var label = batchItemLabel(it);
      html += '<section class="item-sec"><h2>' + (i + 1) + '. ' + escapeHtml(label) + '</h2>';
      if (it.source && it.source !== label) html += '<div class="src">' + escapeHtml(it.source) + '</div>';
      html += '<p class="st-' + it.status + '">状态：' + escapeHtml(batchItemStatusText(it)) + '</p>';
      if (!p.report) {
        if (it.status === 'done')
          html +=
            '<p class="notice">结果无法读取' +
            (p.detail && p.detail.error ? '：' + escapeHtml(p.detail.error) : '') +
            '</p>';
        html += '</section>';
        return;
      }
      html += '<p class="summary">' + escapeHtml(resultSummary(p.report.counts)) + '</p>';
      var note = batchAnalysisNotice(p);
      if (note) html += '<p class="notice">' + escapeHtml(note) + '</p>';
      html += hitsTableHtml(p.rows) + '<h3>检测内容</h3>' + reportContent(p.report) + '</section>';
    });
    return html + '<footer>极限词检测 生成于 ' + escapeHtml(batch.createdAt) + '</footer></body></html>\n';
  }

  return {
    MAX_BATCH_LINKS: MAX_BATCH_LINKS,
    MAX_LINK_CHARS: MAX_LINK_CHARS,
    LINK_RE: LINK_RE,
    TRAILING: TRAILING,
    AUTHORITY_RE: AUTHORITY_RE,
    count: count,
    trimLink: trimLink,
    linkHost: linkHost,
    linkKey: linkKey,
    extractLinks: extractLinks,
    mergeLinks: mergeLinks,
    formatDuration: formatDuration,
    batchTimeText: batchTimeText,
    BATCH_STATES: BATCH_STATES,
    ITEM_STATUSES: ITEM_STATUSES,
    ITEM_STATUS_NAMES: ITEM_STATUS_NAMES,
    count0: count0,
    msOrNull: msOrNull,
    textOf: textOf,
    parseJson: parseJson,
    isObject: isObject,
    readBatchItem: readBatchItem,
    parseBatchState: parseBatchState,
    parseBatchImages: parseBatchImages,
    parseBatchDetail: parseBatchDetail,
    itemStatusName: itemStatusName,
    batchItemLabel: batchItemLabel,
    batchHitsText: batchHitsText,
    batchItemStatusText: batchItemStatusText,
    batchSummary: batchSummary,
    batchItemReport: batchItemReport,
    BATCH_CSV_HEADER: BATCH_CSV_HEADER,
    batchCsv: batchCsv,
    BATCH_CSS: BATCH_CSS,
    batchAnalysisNotice: batchAnalysisNotice,
    batchReportHtml: batchReportHtml
  };
});
