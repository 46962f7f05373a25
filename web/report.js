// Reports of the result on screen: HTML, CSV and PDF. The page builds the
// text (logic.js), the program asks where to save it and writes it
// (baocun), and answers with dizevuz.baocunjieguo.
(function () {
  'use strict';

  var W = window.wgWire;
  var L = window.wgLogic;
  var SCOPE_NAMES = { all: '全部词库（官方和我的）', gf: '官方词库', my: '我的词库' };
  var FORMAT_NAMES = { html: 'HTML', csv: 'CSV', pdf: 'PDF' };

  // page: {current(), kindName(kind), imageSource(index), listsComplete(cur),
  //        bridge(...), hasBridge(), toast(text), result()}
  function create(page) {
    // A short-video check also looks in the general lists: its rows say
    // which words came from them.
    function rowsOf(cur, layout, built) {
      var rows = L.reportRows(layout, cur.shown, built);
      if (cur.kind === 'dyks') {
        rows.forEach(function (row) {
          if (row.lists === 'general') row.type += '（通用词库）';
        });
      }
      return rows;
    }

    // Everything a report says about the result on screen.
    function describe(cur) {
      var built = cur.built;
      var layout = cur.layout;
      var unread = layout.images.filter(function (x) {
        return x.item.failure;
      }).length;
      var sources = layout.images.map(function (x, i) {
        return page.imageSource(i);
      });
      return {
        kindLabel: page.kindName(cur.kind) || '检测',
        checkedAt: L.formatDateTime(cur.checkedAt),
        scopeLabel: SCOPE_NAMES[cur.scope] || SCOPE_NAMES.all,
        listsDate: cur.listsDate || '',
        summary: cur.broken
          ? '检测结果无法完整显示'
          : cur.outcome && cur.outcome.outcome === 'failed'
            ? '检测失败：' + (cur.outcome.text || '未能完成检测')
            : L.resultSummary(built.counts),
        notices: L.reportNotices({
          broken: cur.broken,
          outcome: cur.outcome || null,
          listsComplete: page.listsComplete(cur),
          unreadImages: unread,
          // An earlier answer still stands while a new request is pending.
          analysis: cur.analysis ? 'done' : cur.analysisState,
          empty: cur.shown === ''
        }),
        kind: cur.kind,
        shown: cur.shown,
        layout: layout,
        occurrences: built.occurrences,
        rows: rowsOf(cur, layout, built),
        imageSrcs: sources.map(function (s) {
          return s.src;
        }),
        imageNames: sources.map(function (s) {
          return s.name;
        }),
        boxes: cur.boxes
      };
    }

    function exportAs(format) {
      var cur = page.current();
      if (!cur) {
        page.toast('请先完成一次检测，再导出报告。');
        return;
      }
      if (!page.hasBridge()) {
        page.toast('导出报告需要在极限词检测程序中使用。');
        return;
      }
      var report = describe(cur);
      var content = format === 'csv' ? L.toCsv(report.rows) : L.reportHtml(report);
      if (!page.bridge(W.command.saveReport, format, 'report.' + format, content)) {
        page.toast('无法把报告交给程序保存，请稍后再试。');
        return;
      }
      page.result().setAttribute('data-export', 'pending');
      page.toast('正在导出 ' + FORMAT_NAMES[format] + ' 报告…');
    }

    function saved(format, status, text) {
      var name = FORMAT_NAMES[format] || '';
      var known = status === 'ok' || status === 'cancel' || status === 'error';
      page.result().setAttribute('data-export', known ? status : 'error');
      if (status === 'ok') page.toast(name + ' 报告已保存：' + text);
      else if (status === 'cancel') page.toast('已取消导出。');
      else page.toast('导出失败：' + (text || '未知错误'));
    }

    return { exportAs: exportAs, saved: saved, describe: describe };
  }

  window.wgReports = { create: create };
})();
