// The 批量检测 tab: many product links and images checked one after another
// by the program. The batch lives in the program (it survives a restart), so
// this page only shows the state the program sends (piliangzhuangtai) and
// sends commands; a row opens that item's result in the result view.
(function () {
  'use strict';

  var W = window.wgWire;
  var L = window.wgLogic;
  var FORMAT_NAMES = { html: 'HTML', csv: 'CSV', pdf: 'PDF' };
  var MAX_LINK_FILE_BYTES = 10 * 1024 * 1024;

  // page: {node(id), el(tag, class, text), bridge(...), hasBridge(), toast(text),
  //        setStatus(node, text, kind), showItem(detail, item, ignored),
  //        closeItem(), scopeLabel(), listsDate(), listsComplete(),
  //        save(format, name, content)}
  function create(page) {
    var $ = page.node;
    var el = page.el;

    var batch = null; // the program's last state (parseBatchState)
    var receivedAt = 0; // when it came, to count the time on between messages
    var rows = new Map(); // item id -> {tr, sig}
    var batchId = null; // the batch the table shows
    var images = []; // picked images: {id, name, size}
    var wanted = ''; // the item whose result was asked for
    var ignoredByItem = new Map(); // item id -> the places ignored in its result
    var reportFormats = []; // formats waiting for a piliangbaogao answer
    var ticker = 0;

    // ---- input -------------------------------------------------------------

    function links() {
      return L.extractLinks($('piliang-links').value);
    }

    function busy() {
      return !!batch && (batch.state === 'running' || batch.state === 'paused');
    }

    function updateCount() {
      var n = links().length;
      $('piliang-count').textContent = n + ' 个链接，' + images.length + ' 张图片';
      var tooMany = n > L.MAX_BATCH_LINKS;
      $('piliang-count').classList.toggle('error', tooMany);
      $('piliang-start').disabled = (n === 0 && images.length === 0) || tooMany || busy();
      $('piliang-start').title = busy()
        ? '当前批量检测还没有结束，取消后才能开始新的批量检测'
        : tooMany
          ? '一次最多检测 ' + L.MAX_BATCH_LINKS + ' 个链接'
          : '';
      return n;
    }

    function importFile(file) {
      var status = $('piliang-status');
      if (!file) return;
      if (file.size > MAX_LINK_FILE_BYTES) {
        page.setStatus(status, '文件太大，请选择 10 MB 以内的文本或 CSV 文件。', 'error');
        return;
      }
      var reader = new FileReader();
      reader.onload = function () {
        var area = $('piliang-links');
        var have = L.extractLinks(area.value);
        var found = L.extractLinks(typeof reader.result === 'string' ? reader.result : '');
        var all = L.mergeLinks(have, found);
        var added = all.slice(have.length);
        if (found.length === 0) {
          page.setStatus(status, '文件中没有找到商品链接。', 'error');
          return;
        }
        if (added.length) {
          var text = area.value.replace(/\s+$/, '');
          area.value = (text ? text + '\n' : '') + added.join('\n') + '\n';
        }
        page.setStatus(
          status,
          added.length ? '已从文件导入 ' + added.length + ' 个链接。' : '文件中的链接都已在列表中。',
          'ok'
        );
        updateCount();
      };
      reader.onerror = function () {
        page.setStatus(status, '无法读取这个文件。', 'error');
      };
      reader.readAsText(file);
    }

    function pickImages(mode) {
      if (!page.bridge(W.command.batchPickImages, mode)) {
        page.setStatus($('piliang-status'), '选择图片需要在极限词检测程序中使用。', 'error');
      }
    }

    function imagesArrived(json) {
      var picked = L.parseBatchImages(json == null ? '' : String(json));
      if (picked.length === 0) return; // the dialog was cancelled
      var known = new Set(
        images.map(function (img) {
          return img.id;
        })
      );
      picked.forEach(function (img) {
        if (!known.has(img.id)) images.push(img);
      });
      renderImages();
      page.setStatus($('piliang-status'), '已添加 ' + picked.length + ' 张图片。', 'ok');
    }

    function renderImages() {
      var list = $('piliang-images');
      list.textContent = '';
      var frag = document.createDocumentFragment();
      images.forEach(function (img) {
        var li = el('li');
        li.setAttribute('data-id', img.id);
        var name = el('span', 'piliang-image-name', img.name);
        name.title = img.name;
        li.appendChild(name);
        var remove = el('button', 'piliang-image-remove', '×');
        remove.type = 'button';
        remove.title = '移除这张图片';
        remove.setAttribute('aria-label', '移除 ' + img.name);
        remove.setAttribute('data-id', img.id);
        li.appendChild(remove);
        frag.appendChild(li);
      });
      if (images.length === 0) frag.appendChild(el('li', 'piliang-images-empty', '未选择图片'));
      list.appendChild(frag);
      list.setAttribute('data-count', String(images.length));
      updateCount();
    }

    function start() {
      var status = $('piliang-status');
      if (!page.hasBridge()) {
        page.setStatus(status, '批量检测需要在极限词检测程序中使用。', 'error');
        return;
      }
      if (busy()) {
        page.setStatus(status, '当前批量检测还没有结束，请先取消再开始新的批量检测。', 'error');
        return;
      }
      var list = links();
      if (list.length === 0 && images.length === 0) {
        page.setStatus(status, '请先粘贴商品链接或选择图片。', 'error');
        return;
      }
      if (list.length > L.MAX_BATCH_LINKS) {
        page.setStatus(
          status,
          '一次最多检测 ' + L.MAX_BATCH_LINKS + ' 个链接，现在有 ' + list.length + ' 个。',
          'error'
        );
        return;
      }
      var doc = {
        links: list,
        images: images.map(function (img) {
          return img.id;
        })
      };
      sendWatch();
      if (page.bridge(W.command.batchStart, JSON.stringify(doc))) {
        page.setStatus(status, '已提交批量检测，共 ' + (list.length + images.length) + ' 项。');
      }
    }

    // Whether the product pages are shown while the batch reads them.
    function sendWatch() {
      page.bridge(W.command.batchWatchPages, $('piliang-watch').checked ? '1' : '0');
    }

    function clearInput() {
      $('piliang-links').value = '';
      images = [];
      renderImages();
      page.setStatus($('piliang-status'), '');
    }

    // ---- the program's state ----------------------------------------------

    function stateArrived(json) {
      var s = L.parseBatchState(json == null ? '' : String(json));
      if (!s) return;
      batch = s;
      receivedAt = Date.now();
      if (s.error) page.setStatus($('piliang-status'), s.error, 'error');
      else if (s.state === 'running' && $('piliang-status').textContent.indexOf('已提交') === 0)
        page.setStatus($('piliang-status'), '');
      renderState();
    }

    function renderState() {
      var s = batch;
      var panel = $('panel-piliang');
      panel.setAttribute('data-state', s.state);
      panel.setAttribute('data-total', String(s.total));
      panel.setAttribute('data-finished', String(s.finished));
      panel.setAttribute('data-failed', String(s.failed));
      var has = s.state !== 'idle' || s.items.length > 0;
      $('piliang-progress').hidden = !has;
      $('piliang-resumed').hidden = !(s.resumed && has);
      var bar = $('piliang-bar');
      bar.max = Math.max(s.total, 1);
      bar.value = Math.min(s.finished, s.total);
      $('piliang-ratio').textContent = s.finished + '/' + s.total + (s.failed ? '（失败 ' + s.failed + '）' : '');
      var current = $('piliang-current');
      if (s.state === 'running' && s.current) {
        current.textContent = '正在检测：' + s.current.source;
        current.title = s.current.source;
      } else {
        current.textContent = {
          idle: '',
          running: '正在准备…',
          paused: '已暂停',
          done: '已全部完成',
          cancelled: '已取消'
        }[s.state];
        current.title = '';
      }
      $('piliang-pause').disabled = s.state !== 'running';
      $('piliang-resume').disabled = s.state !== 'paused';
      $('piliang-cancel').disabled = !busy();
      $('piliang-retry').disabled = s.failed === 0 || s.state === 'idle';
      var exportable = s.items.some(function (it) {
        return it.status !== 'waiting' && it.status !== 'running';
      });
      ['html', 'csv', 'pdf'].forEach(function (f) {
        $('piliang-export-' + f).disabled = !exportable;
      });
      renderTime();
      clearInterval(ticker);
      ticker = s.state === 'running' ? setInterval(renderTime, 1000) : 0;
      renderRows();
      updateCount();
    }

    // The program sends the time at each change; between changes it runs on here.
    function renderTime() {
      var s = batch;
      if (!s || s.state === 'idle') {
        $('piliang-time').textContent = '';
        return;
      }
      var since = s.state === 'running' ? Math.max(Date.now() - receivedAt, 0) : 0;
      var eta = s.etaMs == null ? null : Math.max(s.etaMs - since, 0);
      $('piliang-time').textContent = L.batchTimeText(s.state, s.elapsedMs + since, eta);
    }

    function rowSig(it) {
      return [it.status, it.title, it.source, it.count, it.places, it.variants, it.allowed, it.worst, it.why].join(
        '\u0001'
      );
    }

    function fillRow(tr, it, n) {
      tr.textContent = '';
      tr.setAttribute('data-status', it.status);
      tr.classList.toggle('openable', it.status === 'done');
      tr.tabIndex = it.status === 'done' ? 0 : -1;
      tr.appendChild(el('td', 'col-no', String(n)));
      var name = el('td', 'col-name');
      var label = el('div', 'piliang-name', L.batchItemLabel(it));
      name.title = it.source;
      label.classList.toggle('is-image', it.kind === 'chuantu');
      name.appendChild(label);
      if (it.title && it.source && it.kind === 'lianjie') name.appendChild(el('div', 'piliang-source', it.source));
      tr.appendChild(name);
      var done = it.status === 'done';
      // The words counted, and below them the places the analysis counts.
      var hits = el('td', 'col-hits' + (done && it.count > 0 ? ' has-hits' : ''));
      var counted = L.batchHitsText(it);
      hits.appendChild(el('div', 'piliang-words', done ? counted.count : '—'));
      if (done && counted.places) hits.appendChild(el('div', 'piliang-places', counted.places));
      if (done && counted.title) hits.title = counted.title;
      tr.setAttribute('data-count', done ? String(it.count) : '');
      tr.setAttribute('data-places', done && it.places != null ? String(it.places) : '');
      tr.setAttribute('data-variants', done && it.places != null ? String(it.variants) : '');
      tr.appendChild(hits);
      tr.appendChild(el('td', 'col-worst', done ? it.worst || '—' : '—'));
      var status = el('td', 'col-status');
      status.appendChild(el('span', 'piliang-st st-' + it.status, L.itemStatusName(it.status)));
      // A done item with a reason was only partly read: it says what was not.
      if (it.why && (it.status === 'failed' || it.status === 'skipped' || it.status === 'done')) {
        status.appendChild(el('div', 'piliang-why', it.why));
        status.title = it.why;
      }
      tr.appendChild(status);
    }

    // Only rows whose item changed are touched: a state comes after every
    // item, and a batch may hold thousands.
    function renderRows() {
      var s = batch;
      var body = $('piliang-rows');
      if (s.id !== batchId) {
        body.textContent = '';
        rows.clear();
        if (batchId !== null) ignoredByItem.clear();
        batchId = s.id;
      }
      var frag = null;
      var seen = new Set();
      s.items.forEach(function (it, i) {
        seen.add(it.id);
        var row = rows.get(it.id);
        var sig = rowSig(it) + '\u0001' + i;
        if (!row) {
          var tr = el('tr');
          tr.setAttribute('data-item', it.id);
          fillRow(tr, it, i + 1);
          rows.set(it.id, { tr: tr, sig: sig });
          if (!frag) frag = document.createDocumentFragment();
          frag.appendChild(tr);
        } else if (row.sig !== sig) {
          fillRow(row.tr, it, i + 1);
          row.sig = sig;
        }
      });
      if (frag) body.appendChild(frag);
      rows.forEach(function (row, id) {
        if (seen.has(id)) return;
        if (row.tr.parentNode) row.tr.parentNode.removeChild(row.tr);
        rows.delete(id);
      });
      // Rows follow the program's order (normally they never move).
      var next = body.firstChild;
      s.items.forEach(function (it) {
        var tr = rows.get(it.id).tr;
        if (tr === next) next = next.nextSibling;
        else body.insertBefore(tr, next);
      });
      $('piliang-table').setAttribute('data-count', String(s.items.length));
      $('piliang-empty').hidden = s.items.length > 0;
    }

    function itemById(id) {
      if (!batch) return null;
      for (var i = 0; i < batch.items.length; i++) if (batch.items[i].id === id) return batch.items[i];
      return null;
    }

    // ---- commands ----------------------------------------------------------

    function command(name) {
      if (!page.bridge(name)) page.setStatus($('piliang-status'), '批量检测需要在极限词检测程序中使用。', 'error');
    }

    function askCancel() {
      if (!busy()) return;
      $('piliang-confirm').hidden = false;
      $('piliang-confirm-no').focus();
    }

    function closeConfirm() {
      $('piliang-confirm').hidden = true;
    }

    // ---- one item's result ------------------------------------------------

    function openItem(id) {
      var it = itemById(id);
      if (!it) return;
      if (it.status !== 'done') {
        page.toast(
          it.status === 'failed' || it.status === 'skipped'
            ? '这一项没有检测结果' + (it.why ? '：' + it.why : '。')
            : '这一项还没有检测完成。'
        );
        return;
      }
      wanted = id;
      if (!page.bridge(W.command.batchItem, id)) {
        wanted = '';
        page.toast('查看结果需要在极限词检测程序中使用。');
        return;
      }
      $('panel-piliang').setAttribute('data-detail', 'pending');
    }

    function detailArrived(id, json) {
      id = id == null ? '' : String(id);
      if (id === '' || id !== wanted) return; // an answer to an earlier click
      wanted = '';
      var detail = L.parseBatchDetail(json == null ? '' : String(json));
      var it = itemById(id);
      if (!detail || detail.error || !it) {
        $('panel-piliang').setAttribute('data-detail', 'error');
        page.toast('无法打开这一项的结果' + (detail && detail.error ? '：' + detail.error : '。'));
        return;
      }
      if (!ignoredByItem.has(id)) ignoredByItem.set(id, new Set());
      $('panel-piliang').setAttribute('data-detail', id);
      $('piliang-detail-title').textContent = L.batchItemLabel(it);
      $('piliang-detail-title').title = it.source;
      page.showItem(detail, it, ignoredByItem.get(id));
    }

    function back() {
      $('panel-piliang').removeAttribute('data-detail');
      page.closeItem();
      var row = rows.get(lastOpened);
      if (row) row.tr.focus();
    }
    var lastOpened = '';

    // ---- the batch report ---------------------------------------------------

    function exportAs(format) {
      if (!batch || batch.items.length === 0) {
        page.toast('还没有可以导出的批量检测结果。');
        return;
      }
      if (!page.bridge(W.command.batchReport)) {
        page.toast('导出报告需要在极限词检测程序中使用。');
        return;
      }
      reportFormats.push(format);
      $('panel-piliang').setAttribute('data-export', 'pending');
      page.toast('正在准备 ' + FORMAT_NAMES[format] + ' 批量报告…');
    }

    function reportArrived(json) {
      var format = reportFormats.shift();
      if (!format) return;
      var panel = $('panel-piliang');
      var doc = null;
      try {
        doc = JSON.parse(json == null ? '' : String(json));
      } catch (e) {
        doc = null;
      }
      var s = doc && typeof doc === 'object' ? L.parseBatchState(doc.state) : null;
      if (!s) {
        panel.setAttribute('data-export', 'error');
        page.toast('导出失败：程序返回的批量结果无法识别。');
        return;
      }
      var details = new Map();
      (Array.isArray(doc.items) ? doc.items : []).forEach(function (raw) {
        var d = L.parseBatchDetail(raw);
        if (d && d.id !== '') details.set(d.id, d);
      });
      var parts = s.items.map(function (it) {
        var ignored = s.id === batchId ? ignoredByItem.get(it.id) : null;
        return L.batchItemReport(it, details.get(it.id) || null, ignored);
      });
      var content;
      if (format === 'csv') {
        content = L.batchCsv(parts);
      } else {
        var notices = [];
        if (s.state === 'running' || s.state === 'paused')
          notices.unshift('批量检测尚未完成，报告只包含已检测的项目。');
        if (!page.listsComplete()) notices.unshift('词库未加载，检测结果不完整，可能还有未发现的极限词。');
        content = L.batchReportHtml({
          batchId: s.id,
          createdAt: L.formatDateTime(new Date()),
          scopeLabel: page.scopeLabel(),
          listsDate: page.listsDate(),
          notices: notices,
          parts: parts
        });
      }
      if (!page.save(format, 'batch-report.' + format, content)) {
        panel.setAttribute('data-export', 'error');
        page.toast('无法把报告交给程序保存，请稍后再试。');
      }
    }

    function saved(format, status, text) {
      var known = status === 'ok' || status === 'cancel' || status === 'error';
      $('panel-piliang').setAttribute('data-export', known ? status : 'error');
      if (status === 'ok') page.toast('批量 ' + (FORMAT_NAMES[format] || '') + ' 报告已保存：' + text);
      else if (status === 'cancel') page.toast('已取消导出。');
      else page.toast('导出失败：' + (text || '未知错误'));
    }

    // ---- wiring -------------------------------------------------------------

    function bind() {
      var area = $('piliang-links');
      area.addEventListener('input', updateCount);
      $('piliang-import').addEventListener('click', function () {
        $('piliang-file').click();
      });
      $('piliang-file').addEventListener('change', function (ev) {
        importFile(ev.target.files && ev.target.files[0]);
        ev.target.value = '';
      });
      $('piliang-pick-files').addEventListener('click', function () {
        pickImages('files');
      });
      $('piliang-pick-folder').addEventListener('click', function () {
        pickImages('folder');
      });
      $('piliang-images').addEventListener('click', function (ev) {
        var button = ev.target.closest('.piliang-image-remove');
        if (!button) return;
        var id = button.getAttribute('data-id');
        images = images.filter(function (img) {
          return img.id !== id;
        });
        renderImages();
      });
      $('piliang-clear').addEventListener('click', clearInput);
      $('piliang-watch').addEventListener('change', sendWatch);
      $('piliang-start').addEventListener('click', start);
      $('piliang-pause').addEventListener('click', function () {
        command(W.command.batchPause);
      });
      $('piliang-resume').addEventListener('click', function () {
        command(W.command.batchResume);
      });
      $('piliang-retry').addEventListener('click', function () {
        command(W.command.batchRetry);
      });
      $('piliang-cancel').addEventListener('click', askCancel);
      $('piliang-confirm-no').addEventListener('click', closeConfirm);
      $('piliang-confirm-yes').addEventListener('click', function () {
        closeConfirm();
        command(W.command.batchCancel);
      });
      $('piliang-confirm').addEventListener('click', function (ev) {
        if (ev.target === ev.currentTarget) closeConfirm();
      });
      document.addEventListener('keydown', function (ev) {
        if (ev.key === 'Escape' && !$('piliang-confirm').hidden) closeConfirm();
      });
      var body = $('piliang-rows');
      body.addEventListener('click', function (ev) {
        var tr = ev.target.closest('tr[data-item]');
        if (tr) {
          lastOpened = tr.getAttribute('data-item');
          openItem(lastOpened);
        }
      });
      body.addEventListener('keydown', function (ev) {
        if (ev.key !== 'Enter' && ev.key !== ' ') return;
        var tr = ev.target.closest('tr[data-item]');
        if (!tr) return;
        ev.preventDefault();
        lastOpened = tr.getAttribute('data-item');
        openItem(lastOpened);
      });
      $('piliang-back').addEventListener('click', back);
      ['html', 'csv', 'pdf'].forEach(function (f) {
        $('piliang-export-' + f).addEventListener('click', function () {
          exportAs(f);
        });
      });
      renderImages();
    }

    bind();

    return {
      stateArrived: stateArrived,
      imagesArrived: imagesArrived,
      detailArrived: detailArrived,
      reportArrived: reportArrived,
      saved: saved,
      askState: function () {
        page.bridge(W.command.batchState);
      }
    };
  }

  window.wgBatch = { create: create };
})();
