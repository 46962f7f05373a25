// The report of a result: its rows, the CSV table and the self-contained
// HTML page. Pure; node tests it.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) {
    module.exports = factory(
      require('./logic-records.js'),
      require('./logic-analysis.js'),
      require('./logic-places.js')
    );
  } else {
    root.wgLogicReport = factory(root.wgLogicRecords, root.wgLogicAnalysis, root.wgLogicPlaces);
  }
})(typeof self !== 'undefined' ? self : this, function (records, analysis, places) {
  'use strict';

  var safeImageSrc = records.safeImageSrc;
  var occurrenceType = analysis.occurrenceType;
  var occurrenceBadge = analysis.occurrenceBadge;
  var occurrenceStatusText = analysis.occurrenceStatusText;
  var segmentMarks = analysis.segmentMarks;
  var placeLabels = places.placeLabels;
  var lineStatuses = places.lineStatuses;
  var scaleBox = places.scaleBox;

  // ---- reports ---------------------------------------------------------------

  // 原文: the text as it stands where the word was found (蕞佳 for 最佳).
  var CSV_HEADER = ['词', '原文', '类型', '位置', '分类', '说明', '建议替换', '状态'];

  function escapeHtml(value) {
    return String(value == null ? '' : value).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  // One CSV field: a leading = + - @ would make a spreadsheet run the cell as
  // a formula, also after the white space it skips, and so would a leading
  // tab or carriage return; such a cell gets an apostrophe. Quotes when the
  // field needs them.
  function csvCell(value) {
    var s = String(value == null ? '' : value);
    if (/^[\t\r]|^\s*[=+\-@]/.test(s)) s = "'" + s;
    return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }

  function reportRowCells(row) {
    return [row.word, row.found, row.type, row.position, row.fenlei, row.shuoming, row.tihuan, row.status];
  }

  function toCsv(rows) {
    return (
      [CSV_HEADER]
        .concat(rows.map(reportRowCells))
        .map(function (cells) {
          return cells.map(csvCell).join(',');
        })
        .join('\r\n') + '\r\n'
    );
  }

  // The report's table: one row per occurrence in text order, each with the
  // text found there, then the counted words the text view could not place.
  function reportRows(layout, shown, built) {
    var places = placeLabels(
      layout,
      shown,
      built.occurrences.map(function (o) {
        return o.start;
      })
    );
    var rows = built.occurrences.map(function (o, i) {
      return {
        word: o.word,
        found: o.found,
        type: occurrenceType(o),
        position: places[i],
        fenlei: o.fenlei,
        shuoming: o.shuoming,
        tihuan: o.tihuan,
        status: occurrenceStatusText(o),
        lists: o.lists || ''
      };
    });
    built.groups.forEach(function (g) {
      if (!g.counted || g.occurrences.length) return;
      rows.push({
        word: g.word,
        found: '',
        type: '精确',
        position: '—',
        fenlei: g.fenlei,
        shuoming: g.shuoming,
        tihuan: g.tihuan,
        status: '需修改'
      });
    });
    return rows;
  }

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function formatDateTime(d) {
    return (
      d.getFullYear() +
      '-' +
      pad2(d.getMonth() + 1) +
      '-' +
      pad2(d.getDate()) +
      ' ' +
      pad2(d.getHours()) +
      ':' +
      pad2(d.getMinutes()) +
      ':' +
      pad2(d.getSeconds())
    );
  }

  // What a report says about a result that is empty, failed or partial.
  function reportNotices(facts) {
    var out = [];
    if (facts.broken) out.push('检测结果无法完整显示，下面是程序返回的原始内容，未能标出命中位置。');
    var ended = facts.outcome;
    if (ended && ended.outcome === 'failed') out.push('检测失败：' + (ended.text || '未能完成检测') + '。');
    if (ended && ended.outcome === 'partial') {
      out.push('部分内容未能检测：' + (ended.text || '有内容未能读取') + '。未检测的部分可能还有极限词，请人工核对。');
    }
    if (!facts.listsComplete) out.push('词库未加载，检测结果不完整，可能还有未发现的极限词。');
    if (facts.unreadImages > 0) out.push('有 ' + facts.unreadImages + ' 张图片未能识别，请人工核对这些图片。');
    if (!facts.broken && facts.analysis === 'failed') {
      out.push('变体分析未能完成，只列出了与词库完全一致的词（写法变化的词可能未列出）。');
    } else if (!facts.broken && facts.analysis !== 'done') {
      out.push('没有收到变体分析的结果，只列出了与词库完全一致的词（写法变化的词可能未列出）。');
    }
    if (facts.empty) out.push('检测内容为空。');
    return out;
  }

  var REPORT_CSS = [
    'body{margin:24px;font-family:"Noto Sans CJK SC","Microsoft YaHei",sans-serif;font-size:14px;color:#1d2b27;line-height:1.6}',
    'h1{font-size:20px;margin:0 0 8px;color:#12604b}h2{font-size:16px;margin:22px 0 8px}h3{font-size:14px;margin:14px 0 6px;color:#55665f}',
    '.meta{display:grid;grid-template-columns:auto 1fr;gap:2px 12px;margin:0 0 10px}.meta dt{color:#8a9a94}.meta dd{margin:0}',
    '.summary{font-weight:600}.notice{padding:6px 10px;border-radius:6px;background:#fff6dc;color:#7a5a00}',
    'pre{white-space:pre-wrap;overflow-wrap:anywhere;font-family:inherit;margin:0;padding:8px 10px;background:#f8faf9;border:1px solid #edf2f0;border-radius:6px}',
    'mark{padding:0 1px;border-radius:3px}mark.s-active{background:#ffe08a;color:#8a2a0b;font-weight:600}mark.k-variant.s-active{background:#ffd0a8}',
    'mark.s-allowed,mark.s-ignored{background:#eceff1;color:#78909c;text-decoration:line-through}',
    '.badge{margin:0 2px;padding:0 5px;border-radius:8px;background:#fbe3d4;color:#9a3b0b;font-size:11px}.badge.s-allowed,.badge.s-ignored{background:#eceff1;color:#607d8b}',
    '.item{display:flex;gap:12px;margin:8px 0;page-break-inside:avoid}.pic{position:relative;flex:none;width:220px;align-self:flex-start}',
    '.pic img{display:block;width:100%;height:auto;border:1px solid #dce5e1;border-radius:4px}.pic .nopic{padding:20px 8px;text-align:center;color:#8a9a94;border:1px solid #dce5e1}',
    '.box{position:absolute;border:2px solid #c0392b;box-sizing:border-box}.box.s-allowed,.box.s-ignored{border-color:#90a4ae;border-style:dashed}',
    '.lines{flex:1;min-width:0}.line{white-space:pre-wrap;overflow-wrap:anywhere}.failure{color:#c0392b}.addr{color:#8a9a94;font-size:11px;overflow-wrap:anywhere}',
    'table{border-collapse:collapse;width:100%;font-size:13px}th,td{border:1px solid #dce5e1;padding:4px 6px;text-align:left;vertical-align:top;overflow-wrap:anywhere}th{background:#f4f7f6}',
    // The hit table's columns keep set widths: on a narrow page (PDF) the
    // automatic layout squeezed the short ones down to a character a line.
    'table.hits{table-layout:fixed}table.hits th{white-space:nowrap;overflow:hidden;text-overflow:clip}',
    'tr.s-allowed td,tr.s-ignored td{color:#78909c}footer{margin-top:24px;color:#8a9a94;font-size:12px}'
  ].join('\n');

  function markedHtml(text, offset, occurrences) {
    return segmentMarks(text, offset, occurrences)
      .map(function (seg) {
        var html = escapeHtml(seg.text);
        if (seg.mark !== -1) {
          var o = occurrences[seg.mark];
          html = '<mark class="k-' + o.kind + ' s-' + o.status + '">' + html + '</mark>';
        }
        seg.badges.forEach(function (b) {
          var badge = occurrenceBadge(occurrences[b]);
          if (badge) html += '<span class="badge s-' + occurrences[b].status + '">' + escapeHtml(badge) + '</span>';
        });
        return html;
      })
      .join('');
  }

  function pct(n) {
    return Math.round(n * 100) / 100 + '%';
  }

  function reportImage(report, index, alt) {
    var src = safeImageSrc((report.imageSrcs || [])[index] || '');
    if (!src) return '<div class="pic"><div class="nopic">无预览</div></div>';
    var html = '<div class="pic"><img src="' + escapeHtml(src) + '" alt="' + escapeHtml(alt) + '">';
    var boxes = (report.boxes || [])[index];
    var item = report.layout.images[index].item;
    if (boxes) {
      lineStatuses(item, report.occurrences).forEach(function (status, k) {
        // Placed in percent of the picture, so the box follows it at any size.
        var b = status ? scaleBox(boxes.lines[k], boxes.width, boxes.height, boxes.width, boxes.height) : null;
        if (!b) return;
        html +=
          '<span class="box s-' +
          status +
          '" style="left:' +
          pct((b.left / boxes.width) * 100) +
          ';top:' +
          pct((b.top / boxes.height) * 100) +
          ';width:' +
          pct((b.width / boxes.width) * 100) +
          ';height:' +
          pct((b.height / boxes.height) * 100) +
          '"></span>';
      });
    }
    return html + '</div>';
  }

  function reportItem(report, index, label, showAddress) {
    var item = report.layout.images[index].item;
    var html =
      '<div class="item">' +
      reportImage(report, index, label) +
      '<div class="lines"><div><b>' +
      escapeHtml(label) +
      '</b></div>';
    if (showAddress && item.address)
      html += '<div class="addr">' + markedHtml(item.address, item.addressStart, report.occurrences) + '</div>';
    if (item.failure) {
      html += '<div class="line failure">' + markedHtml(item.text, item.textStart, report.occurrences) + '</div>';
    } else if (item.lines.length === 0 || (item.lines.length === 1 && item.lines[0].text === '')) {
      html += '<div class="line">（未识别到文字）</div>';
    } else {
      item.lines.forEach(function (l) {
        html += '<div class="line">' + markedHtml(l.text, l.start, report.occurrences) + '</div>';
      });
    }
    return html + '</div></div>';
  }

  function reportContent(report) {
    var layout = report.layout;
    var shown = String(report.shown);
    if (layout.type === 'product') {
      var html = '';
      var index = 0;
      layout.fields.forEach(function (f) {
        html += '<h3>' + escapeHtml(f.label) + '</h3>';
        if (!f.images) {
          html +=
            f.text === '' ? '<p>（无内容）</p>' : '<pre>' + markedHtml(f.text, f.start, report.occurrences) + '</pre>';
          return;
        }
        if (f.items.length === 0) html += '<p>（无图片）</p>';
        f.items.forEach(function (item, n) {
          html += reportItem(report, index, f.label + ' ' + (n + 1), true);
          index += 1;
        });
      });
      return html;
    }
    if (layout.type === 'images') {
      if (layout.items.length === 0) return '<p>（没有识别结果）</p>';
      return layout.items
        .map(function (item, n) {
          var name = (report.imageNames || [])[n] || '图片 ' + (n + 1);
          return reportItem(report, n, '图片 ' + (n + 1) + (name !== '图片 ' + (n + 1) ? '：' + name : ''), false);
        })
        .join('');
    }
    return shown === '' ? '<p>（无内容）</p>' : '<pre>' + markedHtml(shown, 0, report.occurrences) + '</pre>';
  }

  // Each column's share of the hit table, in CSV_HEADER order.
  var COLUMN_WIDTHS = [10, 10, 13, 12, 9, 20, 11, 15];

  // The hit table of a report: one row per report row, the allowed and
  // ignored ones muted.
  function hitsTableHtml(rows) {
    if (rows.length === 0) return '<p>没有命中的词。</p>';
    var html =
      '<table class="hits"><colgroup>' +
      COLUMN_WIDTHS.map(function (w) {
        return '<col style="width:' + w + '%">';
      }).join('') +
      '</colgroup><thead><tr>' +
      CSV_HEADER.map(function (h) {
        return '<th>' + escapeHtml(h) + '</th>';
      }).join('') +
      '</tr></thead><tbody>';
    rows.forEach(function (row) {
      var cls =
        row.status.indexOf('可能误报') === 0
          ? 's-allowed'
          : row.status.indexOf('已忽略') === 0
            ? 's-ignored'
            : 's-active';
      html +=
        '<tr class="' +
        cls +
        '">' +
        reportRowCells(row)
          .map(function (c) {
            return '<td>' + escapeHtml(c) + '</td>';
          })
          .join('') +
        '</tr>';
    });
    return html + '</tbody></table>';
  }

  // The whole report as one self-contained page: inline style, no script,
  // every text escaped. `report`: {kindLabel, checkedAt, scopeLabel,
  // listsDate, summary, notices, kind, shown, layout, occurrences, rows,
  // imageSrcs, imageNames, boxes}.
  function reportHtml(report) {
    var meta = [
      ['检测类型', report.kindLabel],
      ['检测时间', report.checkedAt],
      ['检测范围', report.scopeLabel]
    ];
    if (report.listsDate) meta.push(['词库日期', report.listsDate]);
    var html =
      '<!doctype html>\n<html lang="zh-CN"><head><meta charset="utf-8">' +
      '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src data: http: https:; style-src \'unsafe-inline\'">' +
      '<title>极限词检测报告</title><style>' +
      REPORT_CSS +
      '</style></head><body>' +
      '<h1>极限词检测报告</h1><dl class="meta">';
    meta.forEach(function (m) {
      html += '<dt>' + escapeHtml(m[0]) + '</dt><dd>' + escapeHtml(m[1]) + '</dd>';
    });
    html += '</dl><p class="summary">' + escapeHtml(report.summary) + '</p>';
    (report.notices || []).forEach(function (n) {
      html += '<p class="notice">' + escapeHtml(n) + '</p>';
    });
    html += '<h2>检测内容</h2>' + reportContent(report) + '<h2>命中明细</h2>' + hitsTableHtml(report.rows);
    return html + '<footer>极限词检测 生成于 ' + escapeHtml(report.checkedAt) + '</footer></body></html>\n';
  }

  return {
    CSV_HEADER: CSV_HEADER,
    escapeHtml: escapeHtml,
    csvCell: csvCell,
    reportRowCells: reportRowCells,
    toCsv: toCsv,
    reportRows: reportRows,
    pad2: pad2,
    formatDateTime: formatDateTime,
    reportNotices: reportNotices,
    REPORT_CSS: REPORT_CSS,
    markedHtml: markedHtml,
    pct: pct,
    reportImage: reportImage,
    reportItem: reportItem,
    reportContent: reportContent,
    COLUMN_WIDTHS: COLUMN_WIDTHS,
    hitsTableHtml: hitsTableHtml,
    reportHtml: reportHtml
  };
});
