// The interface page: drives the program through duroruvude and shows what
// it answers through dizevuz. Everything that comes from the program or the
// service goes into the page as text, never as markup.
(function () {
  'use strict';

  var L = window.wgLogic;
  var OFFICIAL = window.wgOfficialLists || { general: [], shortvideo: [] };
  var OFFLINE = location.protocol === 'file:';
  var STORAGE_PREFIX = 'wordguard.mine.';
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
    lists: 'unknown'        // what the program last said of its word lists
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

  // ---- the program's page object ----------------------------------------

  window.dizevuz = {
    // 0 opens the busy overlay (or changes its text), 1 closes it.
    load: function (n, text) {
      var open = String(n) === '0';
      $('busy-text').textContent = text == null ? '' : String(text);
      $('busy').hidden = !open;
    },
    // The state of the program's word lists: none, loading, ready, failed.
    cikuzt: function (value) {
      setListState(L.listState(value));
    },
    showjxc: function (kind, matches, shown) {
      $('busy').hidden = true;  // a check sends no closing load call
      try {
        showResult(kind == null ? '' : String(kind), L.parseEntries(matches), shown == null ? '' : String(shown));
      } catch (e) {
        showBroken(String(shown == null ? '' : shown));
      }
    }
  };

  // ---- tabs ----------------------------------------------------------------

  function selectTab(name) {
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
    setStatus(statusNode, '已提交检测，请稍候…');
    bridge('jiancejixianci', kind, content, scope);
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

  // Appends `text` (found at `start` of the shown text) with its hits marked;
  // records which merged ranges it showed.
  function appendMarked(parent, text, start, ranges, shownRanges) {
    var local = L.clipRanges(ranges, start, start + text.length);
    local.forEach(function (r) { shownRanges.add(r.index); });
    L.splitSegments(text, local).forEach(function (seg) {
      if (seg.hit) parent.appendChild(el('mark', 'hit', seg.text));
      else parent.appendChild(document.createTextNode(seg.text));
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

  function thumbnail(src, alt) {
    var safe = L.safeImageSrc(src);
    if (!safe) return el('div', 'image-thumb missing', '无预览');
    var img = el('img', 'image-thumb');
    img.alt = alt;
    img.loading = 'lazy';
    img.referrerPolicy = 'no-referrer';
    img.onerror = function () {
      if (img.parentNode) img.parentNode.replaceChild(el('div', 'image-thumb missing', '无法显示'), img);
    };
    img.src = safe;
    return img;
  }

  // One recognised image: thumbnail, then its lines or its failure text.
  function imageItem(item, thumbSrc, alt, caption, ranges, shownRanges) {
    var row = el('div', 'image-item');
    row.appendChild(thumbnail(thumbSrc, alt));
    var textBox = el('div', 'image-text');
    if (caption !== null) {
      var cap = el('div', 'image-address');
      cap.title = item.address;
      appendMarked(cap, item.address, item.addressStart, ranges, shownRanges);
      textBox.appendChild(cap);
    } else {
      textBox.appendChild(el('div', 'image-address', alt));
    }
    if (item.failure) {
      textBox.appendChild(appendMarked(el('div', 'ocr-failure'), item.text, item.textStart, ranges, shownRanges));
    } else if (item.lines.length === 0 || (item.lines.length === 1 && item.lines[0].text === '')) {
      textBox.appendChild(el('div', 'section-empty', '（未识别到文字）'));
    } else {
      item.lines.forEach(function (line) {
        textBox.appendChild(appendMarked(el('div', 'ocr-line'), line.text, line.start, ranges, shownRanges));
      });
    }
    row.appendChild(textBox);
    return row;
  }

  function rawText(body, shown, ranges, shownRanges, note) {
    if (note) body.appendChild(el('p', 'raw-note', note));
    var pre = el('pre', 'result-text');
    pre.id = 'result-text';
    body.appendChild(appendMarked(pre, shown, 0, ranges, shownRanges));
  }

  function renderProduct(body, shown, ranges, shownRanges) {
    var fields = L.parseProductRecord(shown);
    if (!fields) {
      rawText(body, shown, ranges, shownRanges, '商品数据的格式无法识别，下面是原始内容。');
      return;
    }
    fields.forEach(function (f) {
      if (!f.images) {
        var s = recordSection(f.key, f.label, f.text === '' ? '' : Array.from(f.text).length + ' 字');
        if (f.text === '') s.body.appendChild(el('div', 'section-empty', '（无内容）'));
        else s.body.appendChild(appendMarked(el('pre', 'section-text'), f.text, f.start, ranges, shownRanges));
        body.appendChild(s.section);
        return;
      }
      var sec = recordSection(f.key, f.label, f.items.length ? f.items.length + ' 张图片' : '');
      if (f.items.length === 0) sec.body.appendChild(el('div', 'section-empty', '（无图片）'));
      f.items.forEach(function (item, n) {
        sec.body.appendChild(imageItem(item, item.address, f.label + ' ' + (n + 1), '', ranges, shownRanges));
      });
      body.appendChild(sec.section);
    });
  }

  function renderImageList(body, shown, ranges, shownRanges) {
    var items = L.parseImageList(shown);
    var sec = recordSection('images', '图片识别结果', items.length ? items.length + ' 张图片' : '');
    if (items.length === 0) {
      sec.body.appendChild(el('div', 'section-empty', '（没有识别结果）'));
    }
    items.forEach(function (item, n) {
      var picked = state.imageById.get(item.address);
      var name = picked && picked.name ? picked.name : '图片 ' + (n + 1);
      sec.body.appendChild(imageItem(item, picked ? picked.dataUrl : '', name, null, ranges, shownRanges));
    });
    body.appendChild(sec.section);
  }

  function hitItem(entry, shown, source) {
    var li = el('li');
    li.setAttribute('data-word', entry.jixianci);
    li.setAttribute('data-source', source);
    var title = el('div', 'hit-title');
    title.appendChild(el('span', 'hit-word', entry.jixianci || '（空词）'));
    title.appendChild(el('span', 'source source-' + source, source === 'personal' ? '个人' : '官方'));
    var times = entry.jixianci ? L.findRanges(shown, [entry.jixianci]).length : 0;
    title.appendChild(el('span', 'hit-count', times ? '出现 ' + times + ' 处' : ''));
    li.appendChild(title);
    var dl = el('dl', 'hit-fields');
    [['分类', entry.fenlei, ''], ['说明', entry.shuoming, ''], ['建议替换', entry.tihuan, 'tihuan']].forEach(function (row) {
      dl.appendChild(el('dt', '', row[0]));
      dl.appendChild(el('dd', row[2] && row[1] ? row[2] : '', row[1] || '—'));
    });
    li.appendChild(dl);
    return li;
  }

  function startResult(kind, count) {
    state.seq += 1;
    var result = $('result');
    result.setAttribute('data-seq', String(state.seq));
    result.setAttribute('data-kind', kind);
    result.setAttribute('data-count', String(count));
    $('result-placeholder').hidden = true;
    $('result-body').textContent = '';
    $('hit-list').textContent = '';
  }

  function showResult(kind, entries, shown) {
    startResult(kind, entries.length);
    var body = $('result-body');
    var ranges = L.findRanges(shown, entries.map(function (e) { return e.jixianci; }));
    var shownRanges = new Set();

    if (kind === 'lianjie') renderProduct(body, shown, ranges, shownRanges);
    else if (kind === 'chuantu') renderImageList(body, shown, ranges, shownRanges);
    else rawText(body, shown, ranges, shownRanges, '');

    var edition = editionOfKind(kind);
    var personal = wordsOf(state.mine[edition]);
    var scope = state.scopeOf[kind] || 'all';
    var list = $('hit-list');
    entries.forEach(function (entry) {
      var source = L.entrySource(entry, scope, personal, officialWords[edition]);
      list.appendChild(hitItem(entry, shown, source));
    });

    var label = kindName(kind) ? kindName(kind) + '：' : '';
    var count = $('result-count');
    count.classList.toggle('has-hits', entries.length > 0);
    count.classList.toggle('clean', entries.length === 0);
    count.textContent = entries.length
      ? label + '发现 ' + entries.length + ' 个极限词，共 ' + shownRanges.size + ' 处标记'
      : label + '未发现极限词';
    // An image that could not be read may hide a word, and so may a list
    // that is not loaded: such a clean result is not reported as safe.
    var unread = body.querySelectorAll('.ocr-failure').length;
    var complete = L.listsComplete(state.lists, OFFLINE);
    var notice = L.cleanNotice(unread, complete);
    $('no-hits').hidden = entries.length > 0;
    $('no-hits').setAttribute('data-notice', notice.kind);
    $('no-hits').classList.toggle('unread', notice.kind !== 'safe');
    $('no-hits').querySelector('.no-hits-icon').textContent = notice.icon;
    $('no-hits-text').textContent = notice.text;
    $('no-hits-retry').hidden = complete;
    // With hits, the seller still learns that more may be missing.
    $('result-incomplete').hidden = complete || entries.length === 0;
    $('hit-section').hidden = entries.length === 0;

    var replaced = entries.length ? L.replacedTextFor(kind, shown, entries) : '';
    $('replaced-text').value = replaced;
    $('replaced-section').hidden = entries.length === 0;
    $('copy-replaced').disabled = entries.length === 0;
    $('copy-replaced').removeAttribute('data-copied');
    document.querySelector('.result-scroll').scrollTop = 0;

    if (kindName(kind)) setStatus($(kind + '-status'), '检测完成。', 'ok');
  }

  // Last resort when a result could not be laid out: its text, unmarked.
  function showBroken(shown) {
    startResult($('result').getAttribute('data-kind') || '', 0);
    var pre = el('pre', 'result-text', shown);
    pre.id = 'result-text';
    $('result-body').appendChild(pre);
    $('result-count').textContent = '结果无法完整显示';
    $('no-hits').hidden = true;
    $('result-incomplete').hidden = true;
    $('hit-section').hidden = true;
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
    var done = function (how) {
      button.setAttribute('data-copied', how);
      toast(how === 'failed' ? '无法写入剪贴板，请在“替换后文本”中手动复制。' : '已复制替换后的文本。');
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
    ['mine-word', 'mine-fenlei', 'mine-shuoming', 'mine-tihuan', 'mine-add'].forEach(function (id) {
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
      if (/500/.test(msg)) return '分类、说明和建议替换各最多 500 个字。';
      if (/empty/.test(msg)) return '请填写极限词。';
      if (/UTF-8/.test(msg)) return '内容包含无法识别的字符。';
      return '提交的内容有误，请检查后再试。';
    }
    return '操作失败（错误 ' + status + '），请稍后再试。';
  }

  // One personal-list request; resolves to {list, raw} or rejects with a
  // message for #mine-status.
  function wordsRequest(method, path, fields) {
    var url = path;
    var init = { method: method, credentials: 'same-origin', cache: 'no-store' };
    var params = new URLSearchParams(fields);
    if (method === 'GET') url += '?' + params.toString();
    else init.body = params;
    return fetch(url, init).then(function (res) {
      return res.text().then(function (text) {
        var body = null;
        try { body = JSON.parse(text); } catch (e) { body = null; }
        if (!res.ok) throw new Error(serviceError(res.status, body));
        if (!Array.isArray(body)) throw new Error('服务返回的数据无法识别，请稍后再试。');
        return { list: L.parseStoredList(JSON.stringify(body)), raw: text };
      });
    }, function () {
      throw new Error('无法连接服务，请检查网络后再试。');
    });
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
    }).then(function (r) {
      finishMineChange(edition, r.list, r.raw, '已添加“' + entry.jixianci + '”。');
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
    wordsRequest('POST', '/jxc/app/api/words/delete', { edition: edition, loginkey: state.loginKey, jixianci: word })
      .then(function (r) {
        finishMineChange(edition, r.list, r.raw, '已删除“' + word + '”。');
      }, function (err) {
        setStatus(status, err.message, 'error');
        loadMineOnline(edition);
      }).then(function () { state.mineBusy = false; });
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

  function retryLists() {
    if (OFFLINE) return;
    if (!state.signedIn) {
      toast('请先登录，登录后程序会下载你的词库。');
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
    });
    setMineEnabled(true);
    renderMine();
    markReady();
  }

  function signedOut(message) {
    state.signedIn = false;
    $('user-name').textContent = '未登录';
    $('signin-needed').hidden = false;
    setMineEnabled(false);
    renderMine();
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
        return Promise.all(EDITIONS.map(loadMineOnline));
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
      renderMine();
      if (!OFFLINE && state.signedIn) loadMineOnline(mineEdition());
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
  }

  start();
}());
