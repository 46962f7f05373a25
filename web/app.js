// The interface page: drives the program through duroruvude and shows what
// it answers through dizevuz. Everything that comes from the program or the
// service goes into the page as text, never as markup.
(function () {
  'use strict';

  var L = window.wgLogic;
  var OFFICIAL = window.wgOfficialLists || { general: [], shortvideo: [] };
  var OFFLINE = location.protocol === 'file:';
  var STORAGE_PREFIX = 'wordguard.mine.';
  var ALLOW_STORAGE_PREFIX = 'wordguard.allow.';
  var QUIT_MESSAGE = '感谢使用，再见！';
  var EDITIONS = ['general', 'shortvideo'];
  var KIND_NAMES = { wenan: '文案检测', dyks: '短视频文案', chuantu: '图片检测', lianjie: '链接检测' };

  var state = {
    signedIn: false,
    loginKey: '',
    mine: { general: [], shortvideo: [] },
    mineBusy: false,
    images: [],             // picked images: {id, name, dataUrl}
    imageById: new Map(),   // every image sent in a check, for its result
    nextImage: 1,
    scopeOf: {},            // the scope each kind was last checked with
    seq: 0,
    lists: 'unknown',       // what the program last said of its word lists
    allow: { general: [], shortvideo: [] },  // the user's allow phrases
    allowBusy: false,
    current: null,          // the result on screen (see showResult)
    results: {},            // each check kind's last result, and 'piliang' for a batch item's
    tab: 'wenan',           // the tab open
    lastCheckTab: 'wenan',  // the check tab opened last: its result stays beside the other tabs
    checkSeq: 0,            // checks sent so far
    nextRequest: 0,         // analysis requests sent so far
    pendingBoxes: null,     // text boxes that came before their result
    pendingOutcome: null,   // how the check under way ended, before its result
    pendingAnalysis: null,  // the analysis of the check under way, before its result
    checking: false         // a single check is under way (it can be cancelled)
  };

  var officialWords = {
    general: wordsOf(OFFICIAL.general),
    shortvideo: wordsOf(OFFICIAL.shortvideo)
  };

  // ---- small helpers -----------------------------------------------------

  function $(id) { return document.getElementById(id); }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function wordsOf(list) {
    return Array.isArray(list) ? list.map(function (e) { return L.memberText(e, 'jixianci'); }) : [];
  }

  function hasBridge() { return typeof window.duroruvude === 'function'; }

  // Every argument goes over as text; without the program nothing happens.
  function bridge() {
    if (!hasBridge()) return false;
    var args = Array.prototype.map.call(arguments, function (a) { return String(a); });
    try {
      window.duroruvude.apply(window, args);
      return true;
    } catch (e) {
      return false;
    }
  }

  function setStatus(node, text, kind) {
    node.textContent = text || '';
    node.classList.toggle('error', kind === 'error');
    node.classList.toggle('ok', kind === 'ok');
  }

  var toastTimer = 0;
  function toast(text) {
    var t = $('toast');
    t.textContent = text;
    t.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { t.hidden = true; }, 2600);
  }

  function currentScope() {
    var checked = document.querySelector('input[name="scope"]:checked');
    return checked ? checked.value : 'all';
  }

  function kindName(kind) {
    return Object.prototype.hasOwnProperty.call(KIND_NAMES, kind) ? KIND_NAMES[kind] : '';
  }

  function editionOfKind(kind) { return kind === 'dyks' ? 'shortvideo' : 'general'; }
  function listName(edition) { return edition === 'shortvideo' ? 'grdyck' : 'grck'; }
  function allowListName(edition) { return edition === 'shortvideo' ? 'bmdyck' : 'bmck'; }

  // ---- the program's page object ----------------------------------------

  window.dizevuz = {
    // 0 opens the busy overlay (or changes its text), 1 closes it.
    load: function (n, text) {
      var open = String(n) === '0';
      $('busy-text').textContent = text == null ? '' : String(text);
      $('busy').hidden = !open;
      $('busy-cancel').hidden = !(open && state.checking);
    },
    // How the check under way ended: checked, partial or failed, and why.
    // It comes just before its showjxc.
    jianceztai: function (json) {
      var outcome = L.parseOutcome(json == null ? '' : String(json));
      if (!outcome) return;
      var cur = state.current;
      // After its result (an older program's order): the result takes it now.
      if (cur && !cur.outcome && cur.check === state.checkSeq && cur.kind === outcome.kind && !state.checking) {
        cur.outcome = outcome;
        renderCurrent(false);
        return;
      }
      state.pendingOutcome = outcome;
    },
    // The analysis of the check under way, sent with its result (after
    // jianceztai, before showjxc): the result is drawn from it.
    jiancefenxi: function (kind, json) {
      var arrived = {
        kind: kind == null ? '' : String(kind),
        json: json == null ? '' : String(json),
        check: state.checkSeq
      };
      var cur = state.current;
      // After its result (an order this page does not expect): taken over
      // the plain check's drawing, and any request for it forgotten.
      if (cur && cur.check === state.checkSeq && cur.kind === arrived.kind && !cur.checkAnalysis && !state.checking) {
        try {
          takeAnalysis(cur, arrived);
          renderCurrent(false);
        } catch (e) {
          $('result').setAttribute('data-analysis', 'failed');
        }
        return;
      }
      state.pendingAnalysis = arrived;
    },
    // The state of the program's word lists: none, loading, ready, failed.
    cikuzt: function (value, date) {
      // The program names the day its lists were downloaded once they are ready.
      if (typeof date === 'string' && /^\d{4}-\d{1,2}-\d{1,2}$/.test(date)) state.listsDate = date;
      setListState(L.listState(value));
    },
    showjxc: function (kind, matches, shown) {
      $('busy').hidden = true;  // a check sends no closing load call
      state.checking = false;
      resetCancel();
      try {
        showResult(kind == null ? '' : String(kind), L.parseEntries(matches), shown == null ? '' : String(shown));
      } catch (e) {
        showBroken(String(shown == null ? '' : shown), kind == null ? '' : String(kind));
      }
    },
    // The variant analysis of the result on screen: request id, JSON text.
    fenxijieguo: function (id, json) {
      try {
        analysisArrived(id, json);
      } catch (e) {
        if (state.current) $('result').setAttribute('data-analysis', 'failed');
      }
    },
    // The program could not start anything to open a link or a folder.
    dakaishibai: function (message) {
      toast(message == null ? '' : String(message));
    },
    // Where the recognised lines of an image or link check stand in their pictures.
    wenzikuang: function (json) {
      try {
        boxesArrived(json);
      } catch (e) {
        // Without boxes the result stays as it is.
      }
    },
    // The answer to a baocun: format, "ok" | "cancel" | "error", path or message.
    // Answers come in the order the reports were handed over.
    baocunjieguo: function (format, status, text) {
      var owner = saveOwners.length ? saveOwners.shift() : 'single';
      (owner === 'batch' ? batch : reports).saved(format == null ? '' : String(format),
        status == null ? '' : String(status), text == null ? '' : String(text));
    },
    // The whole-shop check, kept by the program: its state after every change.
    piliangzhuangtai: function (json) {
      try { batch.stateArrived(json); } catch (e) { /* the next state replaces it */ }
    },
    piliangtupian: function (json) {
      try { batch.imagesArrived(json); } catch (e) { /* nothing picked */ }
    },
    piliangxiangqing: function (id, json) {
      try {
        batch.detailArrived(id, json);
      } catch (e) {
        toast('无法打开这一项的结果。');
      }
    },
    piliangbaogao: function (json) {
      try {
        batch.reportArrived(json);
      } catch (e) {
        $('panel-piliang').setAttribute('data-export', 'error');
        toast('导出失败：无法生成批量报告。');
      }
    }
  };

  // Who asked for each save still unanswered: 'single' or 'batch'.
  var saveOwners = [];
  function saveFor(owner) {
    return function () {
      var ok = bridge.apply(null, arguments);
      if (ok && arguments[0] === 'baocun') saveOwners.push(owner);
      return ok;
    };
  }

  // The reports and the enlarged pictures of the result on screen.
  var reports = window.wgReports.create({
    current: function () { return state.current; },
    kindName: kindName,
    imageSource: imageSource,
    listsComplete: function (cur) { return L.listsComplete(cur.lists, OFFLINE); },
    bridge: saveFor('single'),
    hasBridge: hasBridge,
    toast: toast,
    result: function () { return $('result'); }
  });
  var viewer = window.wgViewer.create({
    current: function () { return state.current; },
    imageSource: imageSource,
    drawBoxes: drawBoxes,
    appendMarked: appendMarked,
    el: el,
    node: $
  });
  var saveBatch = saveFor('batch');
  var batch = window.wgBatch.create({
    node: $,
    el: el,
    bridge: bridge,
    hasBridge: hasBridge,
    toast: toast,
    setStatus: setStatus,
    showItem: showBatchItem,
    closeItem: closeBatchItem,
    scopeLabel: function () { return ''; },
    listsDate: currentListsDate,
    listsComplete: function () { return L.listsComplete(state.lists, OFFLINE); },
    save: function (format, name, content) { return saveBatch('baocun', format, name, content); }
  });

  // ---- tabs ----------------------------------------------------------------

  // Each check tab shows its own last result; the words tab keeps the one of
  // the check tab opened last (its allow phrases act on it); the batch tab
  // shows its items' results when one is opened.
  function selectTab(name) {
    showTab(name);
    if (kindName(name)) showStored(name);
    else if (name === 'mine') showStored(state.lastCheckTab);
  }

  // Opens a tab's panel, leaving the result view to the caller.
  function showTab(name) {
    state.tab = name;
    if (kindName(name)) state.lastCheckTab = name;
    // The batch tab takes the whole width; its items open in the result view.
    var workspace = document.querySelector('.workspace');
    workspace.classList.toggle('batch', name === 'piliang');
    closeBatchItem();
    var tabs = document.querySelectorAll('button.tab');
    for (var i = 0; i < tabs.length; i++) {
      var on = tabs[i].getAttribute('data-tab') === name;
      tabs[i].classList.toggle('active', on);
      tabs[i].setAttribute('aria-selected', on ? 'true' : 'false');
      $('panel-' + tabs[i].getAttribute('data-tab')).hidden = !on;
    }
  }

  // ---- checks ----------------------------------------------------------------

  function sendCheck(kind, content, statusNode) {
    if (!hasBridge()) {
      setStatus(statusNode, '检测需要在极限词检测程序中使用。', 'error');
      return;
    }
    var scope = currentScope();
    state.scopeOf[kind] = scope;
    state.checkSeq += 1;
    state.pendingBoxes = null;
    state.pendingOutcome = null;
    state.pendingAnalysis = null;
    setStatus(statusNode, '已提交检测，请稍候…');
    state.checking = bridge('jiancejixianci', kind, content, scope);
  }

  // Asks the program to stop the check under way; its answer (cancelled)
  // still comes as a result.
  function cancelCheck() {
    if (!state.checking) return;
    var button = $('busy-cancel');
    button.disabled = true;
    button.textContent = '正在取消…';
    bridge('quxiaojiance');
  }

  function resetCancel() {
    var button = $('busy-cancel');
    button.hidden = true;
    button.disabled = false;
    button.textContent = '取消检测';
  }

  function checkText(kind) {
    var text = $(kind + '-text').value;
    var status = $(kind + '-status');
    if (text.trim() === '') {
      setStatus(status, kind === 'dyks' ? '请先输入要检测的短视频文案。' : '请先输入要检测的文案。', 'error');
      $(kind + '-text').focus();
      return;
    }
    sendCheck(kind, text, status);
  }

  function checkImages() {
    var status = $('chuantu-status');
    if (state.images.length === 0) {
      setStatus(status, '请先选择或拖入要检测的图片。', 'error');
      return;
    }
    var pending = state.images.some(function (img) { return img.dataUrl === ''; });
    if (pending) {
      setStatus(status, '图片还在读取中，请稍候再试。', 'error');
      return;
    }
    var payload = state.images.map(function (img) {
      state.imageById.set(img.id, img);
      return { img: img.dataUrl, id: img.id };
    });
    sendCheck('chuantu', JSON.stringify(payload), status);
  }

  function checkLink() {
    var input = $('lianjie-url');
    var status = $('lianjie-status');
    var url = L.productUrl(input.value);
    if (url === '') {
      setStatus(status, input.value.trim() === '' ? '请先粘贴商品链接。'
        : '没有找到有效的商品链接，链接应以 http:// 或 https:// 开头。', 'error');
      input.focus();
      return;
    }
    input.value = url;
    sendCheck('lianjie', url, status);
  }

  // ---- picked images ---------------------------------------------------------

  function addFiles(fileList) {
    var files = Array.prototype.slice.call(fileList || []);
    var skipped = 0;
    files.forEach(function (file) {
      if (!/^image\//i.test(file.type || '')) { skipped++; return; }
      var item = { id: 'tu' + state.nextImage++, name: String(file.name || ''), dataUrl: '' };
      state.images.push(item);
      var reader = new FileReader();
      reader.onload = function () {
        item.dataUrl = typeof reader.result === 'string' ? reader.result : '';
        if (item.dataUrl === '') removeImage(item.id);
        renderImages();
      };
      reader.onerror = function () {
        removeImage(item.id);
        setStatus($('chuantu-status'), '有图片无法读取，已跳过。', 'error');
      };
      reader.readAsDataURL(file);
    });
    setStatus($('chuantu-status'), skipped ? '已跳过 ' + skipped + ' 个不是图片的文件。' : '',
      skipped ? 'error' : undefined);
    renderImages();
  }

  function removeImage(id) {
    state.images = state.images.filter(function (img) { return img.id !== id; });
    renderImages();
  }

  function renderImages() {
    var list = $('chuantu-list');
    list.textContent = '';
    state.images.forEach(function (img) {
      var li = el('li');
      li.setAttribute('data-id', img.id);
      var src = L.safeImageSrc(img.dataUrl);
      if (src) {
        var pic = el('img');
        pic.src = src;
        pic.alt = img.name;
        li.appendChild(pic);
      } else {
        li.appendChild(el('div', 'image-thumb missing', '读取中…'));
      }
      li.appendChild(el('span', 'thumb-name', img.name || img.id));
      var remove = el('button', 'thumb-remove chuantu-remove', '×');
      remove.type = 'button';
      remove.title = '移除这张图片';
      remove.setAttribute('aria-label', '移除 ' + (img.name || img.id));
      remove.setAttribute('data-id', img.id);
      li.appendChild(remove);
      list.appendChild(li);
    });
    list.setAttribute('data-count', String(state.images.length));
    $('chuantu-summary').textContent = state.images.length ? '已选择 ' + state.images.length + ' 张图片' : '未选择图片';
  }

  // ---- result view -----------------------------------------------------------

  // The thumbnail's inner size in the result (app.css .thumb-box less its border).
  var THUMB_W = 94;
  var THUMB_H = 70;
  var ROWS_PER_WORD = 30;  // occurrence rows shown under one word; the report has all

  function occurrenceMarks() {
    var cur = state.current;
    return cur && cur.built ? cur.built.occurrences : [];
  }

  // Appends `text` (found at `start` of the shown text) with its occurrences
  // marked. The labels beside a mark are drawn from data-label by the style
  // sheet, so the result's text reads as the checked text.
  function appendMarked(parent, text, start) {
    var marks = occurrenceMarks();
    L.segmentMarks(text, start, marks).forEach(function (seg) {
      if (seg.mark === -1) {
        parent.appendChild(document.createTextNode(seg.text));
      } else {
        var occ = marks[seg.mark];
        var mark = el('mark', 'hit hit-' + occ.kind + (occ.status === 'ignored' ? ' hit-ignored' : ''), seg.text);
        mark.setAttribute('data-occ', occ.id);
        parent.appendChild(mark);
      }
      // A variant's label follows its span, an allowed place's the whole allow phrase.
      seg.badges.forEach(function (b) {
        var o = marks[b];
        var badge = L.occurrenceBadge(o);
        if (!badge) return;
        var span = el('span', 'hit-badge badge-' + (o.status === 'active' ? 'variant' : o.status));
        span.setAttribute('data-label', badge);
        span.setAttribute('data-occ', o.id);
        span.title = badge;
        parent.appendChild(span);
      });
    });
    return parent;
  }

  function recordSection(field, label, note) {
    var section = el('section', 'record-section');
    section.setAttribute('data-field', field);
    var head = el('h4');
    head.appendChild(el('span', '', label));
    if (note) head.appendChild(el('span', '', note));
    section.appendChild(head);
    var body = el('div', 'section-body');
    section.appendChild(body);
    return { section: section, body: body };
  }

  // Below this width a view (a thumbnail) shows only the lines with a hit.
  var QUIET_BOXES_FROM = 200;

  // The boxes of an image item's lines, in a view of viewW × viewH: those
  // that hold an occurrence as hits, the other recognised lines quietly in
  // a view large enough for them. Returns how many hit boxes it drew.
  function drawBoxes(parent, index, viewW, viewH) {
    var cur = state.current;
    var boxes = cur && cur.boxes ? cur.boxes[index] : null;
    if (!boxes) return 0;
    var drawn = 0;
    var quiet = viewW >= QUIET_BOXES_FROM;
    L.lineStatuses(cur.layout.images[index].item, occurrenceMarks()).forEach(function (status, k) {
      var r = status || quiet ? L.scaleBox(boxes.lines[k], boxes.width, boxes.height, viewW, viewH) : null;
      if (!r) return;
      var box = el('span', status ? 'ocr-box ocr-box-' + status : 'ocr-line-box');
      box.style.left = r.left + 'px';
      box.style.top = r.top + 'px';
      box.style.width = r.width + 'px';
      box.style.height = r.height + 'px';
      parent.appendChild(box);
      if (status) drawn += 1;
    });
    return drawn;
  }

  function thumbnail(src, alt, index) {
    var safe = L.safeImageSrc(src);
    if (!safe) return el('div', 'image-thumb missing', '无预览');
    var box = el('button', 'thumb-box');
    box.type = 'button';
    box.title = '点击查看大图';
    box.setAttribute('data-image', String(index));
    box.setAttribute('aria-label', '查看大图：' + alt);
    var img = el('img', 'image-thumb');
    img.alt = alt;
    img.loading = 'lazy';
    img.referrerPolicy = 'no-referrer';
    img.onerror = function () {
      if (box.parentNode) box.parentNode.replaceChild(el('div', 'image-thumb missing', '无法显示'), box);
    };
    img.src = safe;
    box.appendChild(img);
    drawBoxes(box, index, THUMB_W, THUMB_H);
    return box;
  }

  // One recognised image: thumbnail, then its lines or its failure text.
  function imageItem(item, index, thumbSrc, alt, withAddress) {
    var row = el('div', 'image-item');
    row.setAttribute('data-image', String(index));
    row.appendChild(thumbnail(thumbSrc, alt, index));
    var textBox = el('div', 'image-text');
    if (withAddress) {
      var cap = el('div', 'image-address');
      cap.title = item.address;
      appendMarked(cap, item.address, item.addressStart);
      textBox.appendChild(cap);
    } else {
      textBox.appendChild(el('div', 'image-address', alt));
    }
    if (item.failure) {
      textBox.appendChild(appendMarked(el('div', 'ocr-failure'), item.text, item.textStart));
    } else if (item.noText) {
      textBox.appendChild(el('div', 'ocr-notext', L.NO_TEXT));
    } else if (item.lines.length === 0 || (item.lines.length === 1 && item.lines[0].text === '')) {
      textBox.appendChild(el('div', 'section-empty', '（未识别到文字）'));
    } else {
      item.lines.forEach(function (line) {
        textBox.appendChild(appendMarked(el('div', 'ocr-line'), line.text, line.start));
      });
    }
    row.appendChild(textBox);
    return row;
  }

  function rawText(body, shown, note) {
    if (note) body.appendChild(el('p', 'raw-note', note));
    var pre = el('pre', 'result-text');
    pre.id = 'result-text';
    body.appendChild(appendMarked(pre, shown, 0));
  }

  function renderProduct(body, shown, layout) {
    if (layout.type !== 'product') {
      rawText(body, shown, '商品数据的格式无法识别，下面是原始内容。');
      return;
    }
    var index = 0;
    layout.fields.forEach(function (f) {
      if (!f.images) {
        var s = recordSection(f.key, f.label, f.text === '' ? '' : Array.from(f.text).length + ' 字');
        if (f.text === '') s.body.appendChild(el('div', 'section-empty', '（无内容）'));
        else s.body.appendChild(appendMarked(el('pre', 'section-text'), f.text, f.start));
        body.appendChild(s.section);
        return;
      }
      var sec = recordSection(f.key, f.label, f.items.length ? f.items.length + ' 张图片' : '');
      if (f.items.length === 0) sec.body.appendChild(el('div', 'section-empty', '（无图片）'));
      f.items.forEach(function (item, n) {
        sec.body.appendChild(imageItem(item, index, item.address, f.label + ' ' + (n + 1), true));
        index += 1;
      });
      body.appendChild(sec.section);
    });
  }

  function renderImageList(body, layout) {
    var items = layout.items;
    var sec = recordSection('images', '图片识别结果', items.length ? items.length + ' 张图片' : '');
    if (items.length === 0) {
      sec.body.appendChild(el('div', 'section-empty', '（没有识别结果）'));
    }
    items.forEach(function (item, n) {
      var picked = state.current.batchItem ? null : state.imageById.get(item.address);
      var name = picked && picked.name ? picked.name : (items.length === 1 && state.current.batchName) || '图片 ' + (n + 1);
      sec.body.appendChild(imageItem(item, n, picked ? picked.dataUrl : '', name, false));
    });
    body.appendChild(sec.section);
  }

  // Where a result's image items come from: a link's addresses, or the
  // pictures the user picked.
  function imageSource(index) {
    var cur = state.current;
    var item = cur.layout.images[index].item;
    if (cur.layout.type === 'images') {
      if (cur.batchItem) return { src: '', name: cur.layout.images.length === 1 ? cur.batchName : '' };
      var picked = state.imageById.get(item.address);
      return { src: picked ? picked.dataUrl : '', name: picked && picked.name ? picked.name : '' };
    }
    return { src: item.address, name: '' };
  }

  function occurrenceRow(occ, place) {
    var row = el('div', 'occ occ-' + occ.status);
    row.setAttribute('data-occ', occ.id);
    row.setAttribute('data-status', occ.status);
    row.appendChild(el('span', 'occ-place', place));
    row.appendChild(el('span', 'occ-found', occ.found));
    row.appendChild(el('span', 'occ-kind occ-kind-' + (occ.status === 'active' ? occ.kind : occ.status),
      occ.status === 'allowed' ? L.occurrenceBadge(occ) : L.occurrenceType(occ)));
    var actions = el('span', 'occ-actions');
    if (occ.status !== 'allowed') {
      var ignore = el('button', occ.status === 'ignored' ? 'occ-btn hit-unignore' : 'occ-btn hit-ignore',
        occ.status === 'ignored' ? '恢复' : '忽略此处');
      ignore.type = 'button';
      ignore.setAttribute('data-occ', occ.id);
      ignore.title = occ.status === 'ignored' ? '重新计入这一处' : '只在这次检测中不计这一处';
      actions.appendChild(ignore);
      var allow = el('button', 'occ-btn hit-allow', '加入白名单');
      allow.type = 'button';
      allow.setAttribute('data-occ', occ.id);
      allow.title = '以后不再把这种说法算作违规';
      actions.appendChild(allow);
    }
    row.appendChild(actions);
    return row;
  }

  function hitItem(group, places, kind) {
    var li = el('li', group.counted ? '' : 'hit-muted');
    li.setAttribute('data-word', group.word);
    li.setAttribute('data-source', group.source);
    if (group.lists) li.setAttribute('data-lists', group.lists);
    var title = el('div', 'hit-title');
    title.appendChild(el('span', 'hit-word', group.word || '（空词）'));
    title.appendChild(el('span', 'source source-' + group.source, group.source === 'personal' ? '个人' : '官方'));
    // Short-video copy is checked against the general lists too; say which words came from them.
    if (kind === 'dyks' && group.lists === 'general') {
      var general = el('span', 'source source-general', '通用词库');
      general.title = '这个词来自通用极限词库，短视频文案同样适用';
      title.appendChild(general);
    }
    if (group.variantOnly) title.appendChild(el('span', 'source source-variant', '仅变体'));
    var active = group.occurrences.filter(function (o) { return o.status === 'active'; }).length;
    var times = group.occurrences.length;
    title.appendChild(el('span', 'hit-count', times === 0 ? '' :
      (active === times ? '出现 ' + times + ' 处' : '出现 ' + times + ' 处，需修改 ' + active + ' 处')));
    li.appendChild(title);
    var dl = el('dl', 'hit-fields');
    [['分类', group.fenlei, ''], ['说明', group.shuoming, ''], ['建议替换', group.tihuan, 'tihuan']].forEach(function (row) {
      dl.appendChild(el('dt', '', row[0]));
      dl.appendChild(el('dd', row[2] && row[1] ? row[2] : '', row[1] || '—'));
    });
    li.appendChild(dl);
    if (times) {
      var rows = el('div', 'occ-list');
      group.occurrences.slice(0, ROWS_PER_WORD).forEach(function (occ) {
        rows.appendChild(occurrenceRow(occ, places.get(occ.id) || ''));
      });
      if (times > ROWS_PER_WORD) {
        rows.appendChild(el('div', 'occ-more', '还有 ' + (times - ROWS_PER_WORD) + ' 处未列出，导出报告可查看全部。'));
      }
      li.appendChild(rows);
    }
    return li;
  }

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
    ['export-html', 'export-csv', 'export-pdf'].forEach(function (id) { $(id).disabled = false; });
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
      checkAnalysis: false,   // the analysis came with the result: no request for it
      analysisError: '',      // why the program could not analyse it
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
      if (kindName(kind) && state.tab !== kind) showTab(kind);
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
      outcome: item.status === 'failed'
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
    if (!bridge('fenxi', cur.requestId, cur.kind, cur.shown, cur.scope)) {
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
    if (!cur) return;  // stale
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
      if (!g.fromAnalysis) g.source = L.entrySource({ jixianci: g.word }, cur.scope, personal, officialWords[edition]);
    });
    cur.built = built;
    var counts = built.counts;

    var body = $('result-body');
    body.textContent = '';
    // A product page that never arrived has only empty sections to show;
    // failed pictures stay, each with why it was not read.
    var pageNeverCame = cur.outcome && cur.outcome.outcome === 'failed' && /^\|*$/.test(shown);
    if (kind === 'lianjie' && pageNeverCame) { /* nothing read */ }
    else if (kind === 'lianjie') renderProduct(body, shown, cur.layout);
    else if (kind === 'chuantu') renderImageList(body, cur.layout);
    else rawText(body, shown, '');
    if (!cur.analysis && cur.analysisState === 'failed' && cur.analysisError) {
      // The seller learns that only the list's own spellings were looked for.
      body.insertBefore(el('p', 'raw-note analysis-failed',
        '变体分析未能完成（' + cur.analysisError + '），下面只标出与词库写法完全一致的词，写法有变化的词可能未标出。'), body.firstChild);
    }
    if (cur.analysis && cur.analysis.omitted > 0) {
      // The program lists a bounded number of places; past them only exact spellings are marked.
      body.insertBefore(el('p', 'raw-note analysis-omitted',
        '命中太多，另有 ' + cur.analysis.omitted + ' 处未能逐一列出：其后只标出与词库写法完全一致的词，请分段检测。'), body.firstChild);
    }

    var places = new Map();
    var labels = L.placeLabels(cur.layout, shown, built.occurrences.map(function (o) { return o.start; }));
    built.occurrences.forEach(function (o, i) { places.set(o.id, labels[i]); });
    var list = $('hit-list');
    var muted = $('hit-list-muted');
    list.textContent = '';
    muted.textContent = '';
    // A decision changes a card's state, not its place: the card under the
    // cursor stays there.
    var placement = anchor && cur.placement ? cur.placement : new Map();
    built.groups.forEach(function (g) {
      var where = placement.has(g.word) ? placement.get(g.word) : (g.counted ? 'list' : 'muted');
      placement.set(g.word, where);
      (where === 'list' ? list : muted).appendChild(hitItem(g, places, kind));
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
    ['data-count', 'data-variant-count', 'data-allowed-count', 'data-ignored-count', 'data-place-count', 'data-box-count'].forEach(function (name) {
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
    ['has-hits', 'clean', 'partial', 'failed'].forEach(function (c) { $('result-count').classList.remove(c); });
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
    ['export-html', 'export-csv', 'export-pdf'].forEach(function (id) { $(id).disabled = true; });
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
      kind: kind, entries: [], shown: shown, scope: state.scopeOf[kind] || 'all', checkedAt: new Date(),
      lists: state.lists, listsDate: currentListsDate(), layout: L.recordLayout('', ''), analysis: null, analysisState: 'none',
      checkAnalysis: false, requestId: '', ignored: new Set(), boxes: null, broken: true, check: state.checkSeq,
      seq: 0, key: kind, placement: null, staleAllow: false,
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
    var marks = occurrenceMarks();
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
      void rows[i].offsetWidth;  // restart the animation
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
      toast(how === 'failed' ? '无法写入剪贴板，请在“替换后文本”中手动复制。'
        : '已复制替换后的文本。' + (left ? leftNote(left) : ''));
    };
    var fallback = function () { done(copyFallback() ? 'fallback' : 'failed'); };
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      navigator.clipboard.writeText(text).then(function () { done('clipboard'); }, fallback);
    } else {
      fallback();
    }
  }

  // ---- my words --------------------------------------------------------------

  function mineEdition() { return $('mine-edition').value === 'shortvideo' ? 'shortvideo' : 'general'; }

  function mineAvailable() { return OFFLINE || state.signedIn; }

  function renderMine() {
    var edition = mineEdition();
    var entries = state.mine[edition];
    var list = $('mine-list');
    list.textContent = '';
    list.setAttribute('data-count', String(entries.length));
    if (!mineAvailable()) {
      list.appendChild(el('li', 'mine-empty', '登录后可管理我的词库。'));
      return;
    }
    if (entries.length === 0) {
      list.appendChild(el('li', 'mine-empty', '这个词库还没有词，在上方添加第一个吧。'));
      return;
    }
    entries.forEach(function (e) {
      var li = el('li');
      li.setAttribute('data-word', e.jixianci);
      var box = el('div', 'mine-entry');
      box.appendChild(el('div', 'mine-word', e.jixianci));
      var meta = [];
      if (e.fenlei) meta.push('分类：' + e.fenlei);
      if (e.tihuan) meta.push('建议替换：' + e.tihuan);
      if (e.shuoming) meta.push('说明：' + e.shuoming);
      if (meta.length) box.appendChild(el('div', 'mine-meta', meta.join('　')));
      li.appendChild(box);
      var remove = el('button', 'mine-remove', '删除');
      remove.type = 'button';
      remove.setAttribute('data-word', e.jixianci);
      remove.title = '从词库中删除“' + e.jixianci + '”';
      li.appendChild(remove);
      list.appendChild(li);
    });
  }

  function setMineEnabled(on) {
    ['mine-word', 'mine-fenlei', 'mine-shuoming', 'mine-tihuan', 'mine-add', 'allow-phrase', 'allow-add'].forEach(function (id) {
      $(id).disabled = !on;
    });
  }

  function pushMine(edition, jsonText) {
    bridge('cikujiexi', listName(edition), jsonText);
  }

  function readStored(edition) {
    try {
      return L.parseStoredList(window.localStorage.getItem(STORAGE_PREFIX + edition));
    } catch (e) {
      return [];
    }
  }

  function writeStored(edition, list) {
    try {
      window.localStorage.setItem(STORAGE_PREFIX + edition, JSON.stringify(list));
      return true;
    } catch (e) {
      return false;
    }
  }

  // The service's refusals in words a seller understands.
  function serviceError(status, body) {
    var msg = body && typeof body.error === 'string' ? body.error : '';
    if (status === 409) return '这个词已在词库中。';
    if (status === 401) return '登录已失效，请重新登录后再试。';
    if (status === 404) return '这个词已不在词库中。';
    if (status === 400) {
      if (/longer than 100/.test(msg)) return '极限词最多 100 个字。';
      if (/the most it may hold/.test(msg)) return '我的词库最多 2000 个词，请先删除不用的词。';
      if (/500/.test(msg)) return '分类、说明和建议替换各最多 500 个字。';
      if (/empty/.test(msg)) return '请填写极限词。';
      if (/UTF-8/.test(msg)) return '内容包含无法识别的字符。';
      return '提交的内容有误，请检查后再试。';
    }
    return '操作失败（错误 ' + status + '），请稍后再试。';
  }

  // One request to the service's list API; resolves to {list, raw} or
  // rejects with a message (from `describe`) for a status line. A change may
  // be answered with what changed and the list's new size instead of the
  // whole list: `applyChange` gives the list with it applied, and `stale`
  // says when the size shows that the list changed elsewhere too.
  function listRequest(method, path, fields, parse, describe, applyChange) {
    var url = path;
    var init = { method: method, credentials: 'same-origin', cache: 'no-store' };
    var params = new URLSearchParams(fields);
    if (method === 'GET') url += '?' + params.toString();
    else init.body = params;
    return fetch(url, init).then(function (res) {
      return res.text().then(function (text) {
        var body = null;
        try { body = JSON.parse(text); } catch (e) { body = null; }
        if (!res.ok) throw new Error(describe(res.status, body));
        if (!Array.isArray(body)) {
          var changed = applyChange && body && typeof body.count === 'number' ? applyChange(body) : null;
          if (!changed) throw new Error('服务返回的数据无法识别，请稍后再试。');
          return { list: changed, raw: JSON.stringify(changed), stale: changed.length !== body.count };
        }
        return { list: parse(JSON.stringify(body)), raw: text };
      });
    }, function () {
      throw new Error('无法连接服务，请检查网络后再试。');
    });
  }

  function wordsRequest(method, path, fields, applyChange) {
    return listRequest(method, path, fields, L.parseStoredList, serviceError, applyChange);
  }

  function loadMineOnline(edition) {
    return wordsRequest('GET', '/jxc/app/api/words', { edition: edition, loginkey: state.loginKey })
      .then(function (r) {
        state.mine[edition] = r.list;
        if (edition === mineEdition()) renderMine();
      }, function (err) {
        if (edition === mineEdition()) setStatus($('mine-status'), err.message, 'error');
      });
  }

  function finishMineChange(edition, list, rawText, message) {
    state.mine[edition] = list;
    pushMine(edition, rawText);
    if (edition === mineEdition()) renderMine();
    setStatus($('mine-status'), message, 'ok');
  }

  // After a change answered without the whole list: the list is read again
  // when it was also changed elsewhere (another window, another device).
  function finishMineChangeOnline(edition, r, message) {
    finishMineChange(edition, r.list, r.raw, message);
    if (!r.stale) return;
    wordsRequest('GET', '/jxc/app/api/words', { edition: edition, loginkey: state.loginKey })
      .then(function (fresh) { finishMineChange(edition, fresh.list, fresh.raw, message); }, function () {});
  }

  function addMine() {
    var status = $('mine-status');
    if (!mineAvailable()) {
      setStatus(status, '登录后可管理我的词库。', 'error');
      return;
    }
    if (state.mineBusy) return;
    var edition = mineEdition();
    var checked = L.validateEntry({
      jixianci: $('mine-word').value,
      fenlei: $('mine-fenlei').value,
      shuoming: $('mine-shuoming').value,
      tihuan: $('mine-tihuan').value
    }, state.mine[edition]);
    if (checked.error) {
      setStatus(status, checked.error, 'error');
      $('mine-word').focus();
      return;
    }
    var entry = checked.entry;
    var clearForm = function () {
      ['mine-word', 'mine-fenlei', 'mine-shuoming', 'mine-tihuan'].forEach(function (id) { $(id).value = ''; });
      $('mine-word').focus();
    };
    if (OFFLINE) {
      var list = state.mine[edition].concat([entry]);
      if (!writeStored(edition, list)) {
        setStatus(status, '无法保存到本地存储，请检查磁盘空间后再试。', 'error');
        return;
      }
      finishMineChange(edition, list, JSON.stringify(list), '已添加“' + entry.jixianci + '”。');
      clearForm();
      return;
    }
    state.mineBusy = true;
    setStatus(status, '正在保存…');
    wordsRequest('POST', '/jxc/app/api/words', {
      edition: edition, loginkey: state.loginKey, jixianci: entry.jixianci,
      fenlei: entry.fenlei, shuoming: entry.shuoming, tihuan: entry.tihuan
    }, function (body) {
      var added = L.parseStoredList(JSON.stringify([body.added]));
      return added.length === 1 ? state.mine[edition].concat(added) : null;
    }).then(function (r) {
      finishMineChangeOnline(edition, r, '已添加“' + entry.jixianci + '”。');
      clearForm();
    }, function (err) {
      setStatus(status, err.message, 'error');
    }).then(function () { state.mineBusy = false; });
  }

  function removeMine(word) {
    var status = $('mine-status');
    if (!mineAvailable() || state.mineBusy) return;
    var edition = mineEdition();
    if (OFFLINE) {
      var list = L.removeWord(state.mine[edition], word);
      if (!writeStored(edition, list)) {
        setStatus(status, '无法保存到本地存储。', 'error');
        return;
      }
      finishMineChange(edition, list, JSON.stringify(list), '已删除“' + word + '”。');
      return;
    }
    state.mineBusy = true;
    setStatus(status, '正在删除…');
    wordsRequest('POST', '/jxc/app/api/words/delete', { edition: edition, loginkey: state.loginKey, jixianci: word },
      function (body) { return typeof body.removed === 'string' ? L.removeWord(state.mine[edition], body.removed) : null; })
      .then(function (r) {
        finishMineChangeOnline(edition, r, '已删除“' + word + '”。');
      }, function (err) {
        setStatus(status, err.message, 'error');
        loadMineOnline(edition);
      }).then(function () { state.mineBusy = false; });
  }

  // ---- allow phrases ---------------------------------------------------------

  // The service's refusals of an allow phrase in words a seller understands.
  function allowError(status, body) {
    var msg = body && typeof body.error === 'string' ? body.error : '';
    if (status === 409) return '这个短语已在白名单中。';
    if (status === 401) return '登录已失效，请重新登录后再试。';
    if (status === 404) return '这个短语已不在白名单中。';
    if (status === 400) {
      if (/longer than 100/.test(msg)) return '白名单短语最多 100 个字。';
      if (/empty/.test(msg)) return '请填写白名单短语。';
      if (/UTF-8/.test(msg)) return '内容包含无法识别的字符。';
      return '提交的内容有误，请检查后再试。';
    }
    return '操作失败（错误 ' + status + '），请稍后再试。';
  }

  function allowRequest(method, path, fields) {
    return listRequest(method, path, fields, L.parsePhraseList, allowError);
  }

  // The program applies the user's allow phrases itself; it gets the whole
  // list after every load and change.
  function pushAllow(edition) {
    bridge('cikujiexi', allowListName(edition), JSON.stringify(state.allow[edition]));
  }

  function readStoredAllow(edition) {
    try {
      return L.parsePhraseList(window.localStorage.getItem(ALLOW_STORAGE_PREFIX + edition) || '');
    } catch (e) {
      return [];
    }
  }

  function writeStoredAllow(edition, list) {
    try {
      window.localStorage.setItem(ALLOW_STORAGE_PREFIX + edition, JSON.stringify(list));
      return true;
    } catch (e) {
      return false;
    }
  }

  function renderAllow() {
    var edition = mineEdition();
    var phrases = state.allow[edition];
    var list = $('allow-list');
    list.textContent = '';
    list.setAttribute('data-count', String(phrases.length));
    if (!mineAvailable()) {
      list.appendChild(el('li', 'mine-empty', '登录后可管理白名单。'));
      return;
    }
    if (phrases.length === 0) {
      list.appendChild(el('li', 'mine-empty', '白名单还是空的。'));
      return;
    }
    phrases.forEach(function (phrase) {
      var li = el('li');
      li.setAttribute('data-phrase', phrase);
      li.appendChild(el('span', 'allow-phrase-text', phrase));
      var remove = el('button', 'mine-remove allow-remove', '删除');
      remove.type = 'button';
      remove.setAttribute('data-phrase', phrase);
      remove.title = '从白名单中删除“' + phrase + '”';
      li.appendChild(remove);
      list.appendChild(li);
    });
  }

  function loadAllowOnline(edition) {
    // A service without allow lists answers 404 to the read.
    var describe = function (status, body) {
      return status === 404 ? '暂时无法读取白名单，请稍后再试。' : allowError(status, body);
    };
    return listRequest('GET', '/jxc/app/api/allow', { edition: edition, loginkey: state.loginKey },
      L.parsePhraseList, describe)
      .then(function (r) {
        state.allow[edition] = r.list;
        pushAllow(edition);
        if (edition === mineEdition()) renderAllow();
      }, function (err) {
        if (edition === mineEdition()) setStatus($('allow-status'), err.message, 'error');
      });
  }

  // A changed list: kept, handed to the program, and the result on screen of
  // that edition analysed again so that its marks follow.
  function finishAllowChange(edition, list) {
    state.allow[edition] = list;
    pushAllow(edition);
    if (edition === mineEdition()) renderAllow();
    var cur = state.current;
    if (cur && !cur.broken && editionOfKind(cur.kind) === edition) requestAnalysis();
    // The results kept on other tabs follow when they are shown again.
    Object.keys(state.results).forEach(function (key) {
      var r = state.results[key];
      if (r && r !== cur && !r.broken && editionOfKind(r.kind) === edition) r.staleAllow = true;
    });
  }

  // Adds a checked phrase to an edition's list; resolves to '' or rejects
  // with a message.
  function saveAllowPhrase(edition, phrase) {
    if (OFFLINE) {
      var list = state.allow[edition].concat([phrase]);
      if (!writeStoredAllow(edition, list)) {
        return Promise.reject(new Error('无法保存到本地存储，请检查磁盘空间后再试。'));
      }
      finishAllowChange(edition, list);
      return Promise.resolve('');
    }
    state.allowBusy = true;
    return allowRequest('POST', '/jxc/app/api/allow', { edition: edition, loginkey: state.loginKey, phrase: phrase })
      .then(function (r) {
        state.allowBusy = false;
        finishAllowChange(edition, r.list);
        return '';
      }, function (err) {
        state.allowBusy = false;
        throw err;
      });
  }

  function addAllow() {
    var status = $('allow-status');
    if (!mineAvailable()) {
      setStatus(status, '登录后可管理白名单。', 'error');
      return;
    }
    if (state.allowBusy) return;
    var edition = mineEdition();
    var checked = L.validatePhrase($('allow-phrase').value, state.allow[edition]);
    if (checked.error) {
      setStatus(status, checked.error, 'error');
      $('allow-phrase').focus();
      return;
    }
    if (!OFFLINE) setStatus(status, '正在保存…');
    saveAllowPhrase(edition, checked.phrase).then(function () {
      setStatus(status, '已加入白名单：“' + checked.phrase + '”。', 'ok');
      $('allow-phrase').value = '';
      $('allow-phrase').focus();
    }, function (err) {
      setStatus(status, err.message, 'error');
    });
  }

  function removeAllow(phrase) {
    var status = $('allow-status');
    if (!mineAvailable() || state.allowBusy) return;
    var edition = mineEdition();
    if (OFFLINE) {
      var list = state.allow[edition].filter(function (p) { return p !== phrase; });
      if (!writeStoredAllow(edition, list)) {
        setStatus(status, '无法保存到本地存储。', 'error');
        return;
      }
      finishAllowChange(edition, list);
      setStatus(status, '已从白名单删除“' + phrase + '”。', 'ok');
      return;
    }
    state.allowBusy = true;
    setStatus(status, '正在删除…');
    allowRequest('POST', '/jxc/app/api/allow/delete', { edition: edition, loginkey: state.loginKey, phrase: phrase })
      .then(function (r) {
        finishAllowChange(edition, r.list);
        setStatus(status, '已从白名单删除“' + phrase + '”。', 'ok');
      }, function (err) {
        setStatus(status, err.message, 'error');
        loadAllowOnline(edition);
      }).then(function () { state.allowBusy = false; });
  }

  // ---- the allow dialog of a hit ---------------------------------------------

  var allowTarget = null;  // {edition, found} of the open dialog

  // A few characters around an occurrence, within its line, for the dialog.
  function occurrenceContext(shown, occ) {
    var stop = /[\n\[\]|]/;
    var a = occ.start;
    var b = occ.end;
    while (a > 0 && occ.start - a < 12 && !stop.test(shown.charAt(a - 1))) a -= 1;
    while (b < shown.length && b - occ.end < 12 && !stop.test(shown.charAt(b))) b += 1;
    return { before: shown.slice(a, occ.start), found: shown.slice(occ.start, occ.end), after: shown.slice(occ.end, b) };
  }

  function openAllowDialog(id) {
    var cur = state.current;
    var occ = findOccurrence(id);
    if (!cur || !occ) return;
    if (!mineAvailable()) {
      toast('登录后可使用白名单。');
      return;
    }
    var edition = editionOfKind(cur.kind);
    allowTarget = { edition: edition };
    var ctx = occurrenceContext(cur.shown, occ);
    var box = $('allow-dialog-context');
    box.textContent = '';
    box.appendChild(document.createTextNode(ctx.before));
    box.appendChild(el('mark', 'hit', ctx.found));
    box.appendChild(document.createTextNode(ctx.after));
    $('allow-dialog-edition').textContent = edition === 'shortvideo' ? '短视频词库的白名单' : '通用词库的白名单';
    // The phrase around the place, not the bare word, which would be allowed everywhere.
    var proposal = L.proposeAllowPhrase(cur.shown, occ);
    $('allow-dialog-phrase').value = proposal.phrase;
    setStatus($('allow-dialog-status'), proposal.alone
      ? '这里只有这个词本身：加入后它在所有文案中都只算可能误报，请补上前后的字。' : '');
    $('allow-dialog').hidden = false;
    $('allow-dialog-phrase').focus();
    $('allow-dialog-phrase').select();
  }

  function closeAllowDialog() {
    $('allow-dialog').hidden = true;
    allowTarget = null;
  }

  function confirmAllowDialog() {
    if (!allowTarget || state.allowBusy) return;
    var edition = allowTarget.edition;
    var status = $('allow-dialog-status');
    var checked = L.validatePhrase($('allow-dialog-phrase').value, []);
    if (checked.error) {
      setStatus(status, checked.error, 'error');
      return;
    }
    var phrase = checked.phrase;
    if (state.allow[edition].indexOf(phrase) !== -1) {
      // Already there: the program may not have it yet, so hand it over again.
      pushAllow(edition);
      requestAnalysis();
      closeAllowDialog();
      toast('“' + phrase + '”已在白名单中，已重新分析。');
      return;
    }
    if (!OFFLINE) setStatus(status, '正在保存…');
    saveAllowPhrase(edition, phrase).then(function () {
      closeAllowDialog();
      toast('已加入白名单：“' + phrase + '”。');
    }, function (err) {
      setStatus(status, err.message, 'error');
    });
  }

  // ---- the word lists' state -------------------------------------------------

  function setListState(value) {
    state.lists = value;
    document.body.setAttribute('data-lists', value);
    // A lasting notice only when the lists failed for a signed-in user; while
    // they load, the busy overlay already says so.
    $('lists-failed').hidden = !(value === 'failed' && !OFFLINE);
  }

  function askListState() { bridge('cikuzt'); }

  // The sign-in form; the lists come with signing in.
  function goSignIn() {
    location.href = $('signin-link').href;
  }

  function retryLists() {
    if (OFFLINE) return;
    if (!state.signedIn) {
      // Reloading cannot help anybody signed out: take them to sign in.
      toast('请先登录，登录后程序会下载你的词库。');
      goSignIn();
      return;
    }
    setListState('loading');
    toast('正在重新加载词库…');
    bridge('chongshiciku');
  }

  // ---- start-up --------------------------------------------------------------

  function markReady() { document.body.setAttribute('data-ready', '1'); }

  function startOffline() {
    $('user-name').textContent = '离线模式';
    $('mode-badge').textContent = '本地页面';
    $('mode-badge').hidden = false;
    bridge('加载完成', '0', '');
    askListState();
    bridge('cikujiexi', 'gfck', JSON.stringify(OFFICIAL.general || []));
    bridge('cikujiexi', 'gfdyck', JSON.stringify(OFFICIAL.shortvideo || []));
    EDITIONS.forEach(function (edition) {
      state.mine[edition] = readStored(edition);
      pushMine(edition, JSON.stringify(state.mine[edition]));
      state.allow[edition] = readStoredAllow(edition);
      pushAllow(edition);
    });
    setMineEnabled(true);
    renderMine();
    renderAllow();
    markReady();
  }

  function signedOut(message) {
    state.signedIn = false;
    $('user-name').textContent = '未登录';
    $('signin-needed').hidden = false;
    setMineEnabled(false);
    renderMine();
    renderAllow();
    bridge('加载完成', '0', '');
    askListState();
    if (message) toast(message);
  }

  // Sign-out changes state, so it is a POST (the service refuses one that
  // another site's page sends); the program learns of it before the page
  // leaves for the sign-in form.
  function signOut() {
    var button = $('sign-out');
    if (button.disabled) return;
    button.disabled = true;
    fetch('/jxc/app/logout', { method: 'POST', credentials: 'same-origin', cache: 'no-store', redirect: 'manual' })
      .then(function (res) {
        if (!res.ok && res.type !== 'opaqueredirect') throw new Error('sign-out failed: ' + res.status);
        bridge('加载完成', '0', '');
        location.href = '/jxc/app/login';
      })
      .catch(function () {
        button.disabled = false;
        toast('退出登录失败，请稍后再试。');
      });
  }

  function startOnline() {
    fetch('/jxc/app/api/session', { credentials: 'same-origin', cache: 'no-store' })
      .then(function (res) { return res.ok ? res.json() : null; })
      .then(function (s) {
        var ok = s && s.signedIn === true && typeof s.userId === 'string' && s.userId !== '' &&
          typeof s.loginKey === 'string' && s.loginKey !== '';
        if (!ok) {
          signedOut('');
          return null;
        }
        state.signedIn = true;
        state.loginKey = s.loginKey;
        $('user-name').textContent = typeof s.name === 'string' && s.name ? s.name : '用户 ' + s.userId;
        $('sign-out').hidden = false;
        setMineEnabled(true);
        bridge('加载完成', s.userId, s.loginKey);
        askListState();
        renderAllow();
        return Promise.all(EDITIONS.map(loadMineOnline).concat(EDITIONS.map(loadAllowOnline)));
      }, function () {
        signedOut('无法连接服务，请检查网络后刷新页面。');
        return null;
      })
      .then(markReady, markReady);
  }

  function bind() {
    $('lists-retry').addEventListener('click', retryLists);
    $('no-hits-retry').addEventListener('click', retryLists);
    $('result-incomplete-retry').addEventListener('click', retryLists);
    $('no-hits-signin').addEventListener('click', goSignIn);
    $('result-incomplete-signin').addEventListener('click', goSignIn);
    $('busy-cancel').addEventListener('click', cancelCheck);
    var tabs = document.querySelectorAll('button.tab');
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].addEventListener('click', function (ev) { selectTab(ev.currentTarget.getAttribute('data-tab')); });
    }

    ['wenan', 'dyks'].forEach(function (kind) {
      var area = $(kind + '-text');
      var counter = document.querySelector('.char-count[data-for="' + kind + '-text"]');
      area.addEventListener('input', function () {
        counter.textContent = Array.from(area.value).length + ' 字';
      });
      area.addEventListener('keydown', function (ev) {
        if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) { ev.preventDefault(); checkText(kind); }
      });
      $(kind + '-check').addEventListener('click', function () { checkText(kind); });
      $(kind + '-clear').addEventListener('click', function () {
        area.value = '';
        counter.textContent = '0 字';
        setStatus($(kind + '-status'), '');
        area.focus();
      });
    });

    var drop = $('chuantu-drop');
    drop.addEventListener('dragover', function (ev) {
      ev.preventDefault();
      if (ev.dataTransfer) ev.dataTransfer.dropEffect = 'copy';
      drop.classList.add('dragging');
    });
    drop.addEventListener('dragleave', function () { drop.classList.remove('dragging'); });
    drop.addEventListener('drop', function (ev) {
      ev.preventDefault();
      drop.classList.remove('dragging');
      if (ev.dataTransfer) addFiles(ev.dataTransfer.files);
    });
    // A file dropped anywhere else must not replace the page.
    document.addEventListener('dragover', function (ev) { ev.preventDefault(); });
    document.addEventListener('drop', function (ev) { ev.preventDefault(); });
    $('chuantu-file').addEventListener('change', function (ev) {
      addFiles(ev.target.files);
      ev.target.value = '';
    });
    $('chuantu-list').addEventListener('click', function (ev) {
      var button = ev.target.closest('.chuantu-remove');
      if (button) removeImage(button.getAttribute('data-id'));
    });
    $('chuantu-clear').addEventListener('click', function () {
      state.images = [];
      renderImages();
      setStatus($('chuantu-status'), '');
    });
    $('chuantu-check').addEventListener('click', checkImages);

    $('lianjie-check').addEventListener('click', checkLink);
    $('lianjie-url').addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') { ev.preventDefault(); checkLink(); }
    });

    $('copy-replaced').addEventListener('click', copyReplaced);

    $('mine-edition').addEventListener('change', function () {
      setStatus($('mine-status'), '');
      setStatus($('allow-status'), '');
      renderMine();
      renderAllow();
      if (!OFFLINE && state.signedIn) {
        loadMineOnline(mineEdition());
        loadAllowOnline(mineEdition());
      }
    });
    $('allow-add').addEventListener('click', addAllow);
    $('allow-phrase').addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') { ev.preventDefault(); addAllow(); }
    });
    $('allow-list').addEventListener('click', function (ev) {
      var button = ev.target.closest('button.allow-remove');
      if (button) removeAllow(button.getAttribute('data-phrase'));
    });

    // Decisions on hits, the enlarged pictures and the reports.
    $('result').addEventListener('click', function (ev) {
      var target = ev.target;
      var button = target.closest('button[data-occ]');
      if (button) {
        var id = button.getAttribute('data-occ');
        if (button.classList.contains('hit-ignore')) setIgnored(id, true);
        else if (button.classList.contains('hit-unignore')) setIgnored(id, false);
        else if (button.classList.contains('hit-allow')) openAllowDialog(id);
        return;
      }
      var thumb = target.closest('.thumb-box');
      if (thumb) {
        viewer.open(Number(thumb.getAttribute('data-image')));
        return;
      }
      var mark = target.closest('mark.hit[data-occ]');
      if (mark) revealOccurrence(mark.getAttribute('data-occ'));
    });
    ['html', 'csv', 'pdf'].forEach(function (format) {
      $('export-' + format).addEventListener('click', function () { reports.exportAs(format); });
    });
    $('allow-dialog-ok').addEventListener('click', confirmAllowDialog);
    $('allow-dialog-cancel').addEventListener('click', closeAllowDialog);
    $('allow-dialog').addEventListener('click', function (ev) {
      if (ev.target === ev.currentTarget) closeAllowDialog();
    });
    $('allow-dialog-phrase').addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') { ev.preventDefault(); confirmAllowDialog(); }
    });
    document.addEventListener('keydown', function (ev) {
      if (ev.key !== 'Escape') return;
      if (!$('allow-dialog').hidden) closeAllowDialog();
      else viewer.close();
    });
    $('mine-add').addEventListener('click', addMine);
    ['mine-word', 'mine-fenlei', 'mine-shuoming', 'mine-tihuan'].forEach(function (id) {
      $(id).addEventListener('keydown', function (ev) {
        if (ev.key === 'Enter') { ev.preventDefault(); addMine(); }
      });
    });
    $('mine-list').addEventListener('click', function (ev) {
      var button = ev.target.closest('button.mine-remove');
      if (button) removeMine(button.getAttribute('data-word'));
    });

    $('sign-out').addEventListener('click', signOut);
    $('open-devtools').addEventListener('click', function () { bridge('showdev'); });
    $('quit').addEventListener('click', function () {
      if (!bridge('guanbi', QUIT_MESSAGE)) toast('请直接关闭浏览器窗口。');
    });
    // Outside addresses open in the system browser, not in the program.
    document.addEventListener('click', function (ev) {
      var link = ev.target.closest ? ev.target.closest('a[data-external]') : null;
      if (!link || !hasBridge()) return;
      ev.preventDefault();
      bridge('wopen', link.href);
    });
  }

  function start() {
    document.body.setAttribute('data-mode', OFFLINE ? 'offline' : 'online');
    bind();
    selectTab('wenan');
    renderImages();
    if (!hasBridge()) $('no-bridge').hidden = false;
    if (OFFLINE) startOffline();
    else startOnline();
    batch.askState();
  }

  start();
}());
