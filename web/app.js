// The interface page: drives the program through duroruvude and shows what
// it answers through dizevuz. Everything that comes from the program or the
// service goes into the page as text, never as markup. This file wires the
// parts together (each one's functions join the shared page object, see
// page-base.js) and holds the page object, the tabs and the start-up.
(function () {
  'use strict';

  var page = window.wgPageBase.create();
  var W = page.W;
  var L = page.L;
  var OFFICIAL = page.OFFICIAL;
  var OFFLINE = page.OFFLINE;
  var QUIT_MESSAGE = page.QUIT_MESSAGE;
  var EDITIONS = page.EDITIONS;
  var state = page.state;
  var $ = page.node;
  var el = page.el;
  var hasBridge = page.hasBridge;
  var bridge = page.bridge;
  var setStatus = page.setStatus;
  var toast = page.toast;
  var kindName = page.kindName;

  // A part's functions join the page object; a name taken twice is a fault.
  function join(part) {
    Object.keys(part).forEach(function (name) {
      if (Object.prototype.hasOwnProperty.call(page, name)) throw new Error('app.js: ' + name + ' twice');
      page[name] = part[name];
    });
  }
  join(window.wgChecks.create(page));
  join(window.wgResultDraw.create(page));
  join(window.wgResultView.create(page));
  join(window.wgMyWords.create(page));
  join(window.wgAllowPhrases.create(page));
  join({ showTab: showTab });

  // ---- the program's page object ----------------------------------------

  // The program calls these by their wire names (W.pageFunction).
  var pageFunctions = {
    // 0 opens the busy overlay (or changes its text), 1 closes it.
    busy: function (n, text) {
      var open = String(n) === '0';
      $('busy-text').textContent = text == null ? '' : String(text);
      $('busy').hidden = !open;
      $('busy-cancel').hidden = !(open && state.checking);
    },
    // How the check under way ended: checked, partial or failed, and why.
    // It comes just before its showjxc.
    checkOutcome: function (json) {
      var outcome = L.parseOutcome(json == null ? '' : String(json));
      if (!outcome) return;
      var cur = state.current;
      // After its result (an older program's order): the result takes it now.
      if (cur && !cur.outcome && cur.check === state.checkSeq && cur.kind === outcome.kind && !state.checking) {
        cur.outcome = outcome;
        page.renderCurrent(false);
        return;
      }
      state.pendingOutcome = outcome;
    },
    // The analysis of the check under way, sent with its result (after
    // jianceztai, before showjxc): the result is drawn from it.
    checkAnalysis: function (kind, json) {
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
          page.takeAnalysis(cur, arrived);
          page.renderCurrent(false);
        } catch (e) {
          $('result').setAttribute('data-analysis', 'failed');
        }
        return;
      }
      state.pendingAnalysis = arrived;
    },
    // The state of the program's word lists: none, loading, ready, failed.
    libraryState: function (value, date) {
      // The program names the day its lists were downloaded once they are ready.
      if (typeof date === 'string' && /^\d{4}-\d{1,2}-\d{1,2}$/.test(date)) state.listsDate = date;
      setListState(L.listState(value));
    },
    showResult: function (kind, matches, shown) {
      $('busy').hidden = true; // a check sends no closing load call
      state.checking = false;
      page.resetCancel();
      try {
        page.showResult(kind == null ? '' : String(kind), L.parseEntries(matches), shown == null ? '' : String(shown));
      } catch (e) {
        page.showBroken(String(shown == null ? '' : shown), kind == null ? '' : String(kind));
      }
    },
    // The variant analysis of the result on screen: request id, JSON text.
    analysisResult: function (id, json) {
      try {
        page.analysisArrived(id, json);
      } catch (e) {
        if (state.current) $('result').setAttribute('data-analysis', 'failed');
      }
    },
    // The program could not start anything to open a link or a folder.
    openFailed: function (message) {
      toast(message == null ? '' : String(message));
    },
    // Where the recognised lines of an image or link check stand in their pictures.
    textBoxes: function (json) {
      try {
        page.boxesArrived(json);
      } catch (e) {
        // Without boxes the result stays as it is.
      }
    },
    // The answer to a baocun: format, "ok" | "cancel" | "error", path or message.
    // Answers come in the order the reports were handed over.
    reportSaved: function (format, status, text) {
      var owner = saveOwners.length ? saveOwners.shift() : 'single';
      (owner === 'batch' ? batch : reports).saved(
        format == null ? '' : String(format),
        status == null ? '' : String(status),
        text == null ? '' : String(text)
      );
    },
    // The whole-shop check, kept by the program: its state after every change.
    batchStateName: function (json) {
      try {
        batch.stateArrived(json);
      } catch (e) {
        /* the next state replaces it */
      }
    },
    batchPicked: function (json) {
      try {
        batch.imagesArrived(json);
      } catch (e) {
        /* nothing picked */
      }
    },
    batchItemResult: function (id, json) {
      try {
        batch.detailArrived(id, json);
      } catch (e) {
        toast('无法打开这一项的结果。');
      }
    },
    batchReportData: function (json) {
      try {
        batch.reportArrived(json);
      } catch (e) {
        $('panel-piliang').setAttribute('data-export', 'error');
        toast('导出失败：无法生成批量报告。');
      }
    }
  };
  window[W.pageObject] = pageObjectOf(pageFunctions);

  // The page object under the wire names; a name the program does not know
  // is a fault of this file.
  function pageObjectOf(functions) {
    var object = {};
    Object.keys(functions).forEach(function (name) {
      if (!Object.prototype.hasOwnProperty.call(W.pageFunction, name))
        throw new Error('app.js: no page function ' + name);
      object[W.pageFunction[name]] = functions[name];
    });
    return object;
  }

  // Who asked for each save still unanswered: 'single' or 'batch'.
  var saveOwners = [];
  function saveFor(owner) {
    return function () {
      var ok = bridge.apply(null, arguments);
      if (ok && arguments[0] === W.command.saveReport) saveOwners.push(owner);
      return ok;
    };
  }

  // The reports and the enlarged pictures of the result on screen.
  var reports = window.wgReports.create({
    current: function () {
      return state.current;
    },
    kindName: kindName,
    imageSource: page.imageSource,
    listsComplete: function (cur) {
      return L.listsComplete(cur.lists, OFFLINE);
    },
    bridge: saveFor('single'),
    hasBridge: hasBridge,
    toast: toast,
    result: function () {
      return $('result');
    }
  });
  var viewer = window.wgViewer.create({
    current: function () {
      return state.current;
    },
    imageSource: page.imageSource,
    drawBoxes: page.drawBoxes,
    appendMarked: page.appendMarked,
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
    showItem: page.showBatchItem,
    closeItem: page.closeBatchItem,
    scopeLabel: function () {
      return '';
    },
    listsDate: page.currentListsDate,
    listsComplete: function () {
      return L.listsComplete(state.lists, OFFLINE);
    },
    save: function (format, name, content) {
      return saveBatch(W.command.saveReport, format, name, content);
    }
  });

  // ---- tabs ----------------------------------------------------------------

  // Each check tab shows its own last result; the words tab keeps the one of
  // the check tab opened last (its allow phrases act on it); the batch tab
  // shows its items' results when one is opened.
  function selectTab(name) {
    showTab(name);
    if (kindName(name)) page.showStored(name);
    else if (name === 'mine') page.showStored(state.lastCheckTab);
  }

  // Opens a tab's panel, leaving the result view to the caller.
  function showTab(name) {
    state.tab = name;
    if (kindName(name)) state.lastCheckTab = name;
    // The batch tab takes the whole width; its items open in the result view.
    var workspace = document.querySelector('.workspace');
    workspace.classList.toggle('batch', name === 'piliang');
    page.closeBatchItem();
    var tabs = document.querySelectorAll('button.tab');
    for (var i = 0; i < tabs.length; i++) {
      var on = tabs[i].getAttribute('data-tab') === name;
      tabs[i].classList.toggle('active', on);
      tabs[i].setAttribute('aria-selected', on ? 'true' : 'false');
      $('panel-' + tabs[i].getAttribute('data-tab')).hidden = !on;
    }
  }

  // ---- the word lists' state -------------------------------------------------

  function setListState(value) {
    state.lists = value;
    document.body.setAttribute('data-lists', value);
    // A lasting notice only when the lists failed for a signed-in user; while
    // they load, the busy overlay already says so.
    $('lists-failed').hidden = !(value === 'failed' && !OFFLINE);
  }

  function askListState() {
    bridge(W.command.libraryState);
  }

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
    bridge(W.command.retryLibraries);
  }

  // ---- start-up --------------------------------------------------------------

  function markReady() {
    document.body.setAttribute('data-ready', '1');
  }

  function startOffline() {
    $('user-name').textContent = '离线模式';
    $('mode-badge').textContent = '本地页面';
    $('mode-badge').hidden = false;
    bridge(W.command.pageReady, '0', '');
    askListState();
    bridge(W.command.replaceWordList, W.list.officialGeneralMember, JSON.stringify(OFFICIAL.general || []));
    bridge(W.command.replaceWordList, W.list.officialShortVideoMember, JSON.stringify(OFFICIAL.shortvideo || []));
    EDITIONS.forEach(function (edition) {
      state.mine[edition] = page.readStored(edition);
      page.pushMine(edition, JSON.stringify(state.mine[edition]));
      state.allow[edition] = page.readStoredAllow(edition);
      page.pushAllow(edition);
    });
    page.setMineEnabled(true);
    page.renderMine();
    page.renderAllow();
    markReady();
  }

  function signedOut(message) {
    state.signedIn = false;
    $('user-name').textContent = '未登录';
    $('signin-needed').hidden = false;
    page.setMineEnabled(false);
    page.renderMine();
    page.renderAllow();
    bridge(W.command.pageReady, '0', '');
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
        bridge(W.command.pageReady, '0', '');
        location.href = '/jxc/app/login';
      })
      .catch(function () {
        button.disabled = false;
        toast('退出登录失败，请稍后再试。');
      });
  }

  function startOnline() {
    fetch('/jxc/app/api/session', { credentials: 'same-origin', cache: 'no-store' })
      .then(function (res) {
        return res.ok ? res.json() : null;
      })
      .then(
        function (s) {
          var ok =
            s &&
            s.signedIn === true &&
            typeof s.userId === 'string' &&
            s.userId !== '' &&
            typeof s.loginKey === 'string' &&
            s.loginKey !== '';
          if (!ok) {
            signedOut('');
            return null;
          }
          state.signedIn = true;
          state.loginKey = s.loginKey;
          $('user-name').textContent = typeof s.name === 'string' && s.name ? s.name : '用户 ' + s.userId;
          $('sign-out').hidden = false;
          page.setMineEnabled(true);
          bridge(W.command.pageReady, s.userId, s.loginKey);
          askListState();
          page.renderAllow();
          return Promise.all(EDITIONS.map(page.loadMineOnline).concat(EDITIONS.map(page.loadAllowOnline)));
        },
        function () {
          signedOut('无法连接服务，请检查网络后刷新页面。');
          return null;
        }
      )
      .then(markReady, markReady);
  }

  function bind() {
    $('lists-retry').addEventListener('click', retryLists);
    $('no-hits-retry').addEventListener('click', retryLists);
    $('result-incomplete-retry').addEventListener('click', retryLists);
    $('no-hits-signin').addEventListener('click', goSignIn);
    $('result-incomplete-signin').addEventListener('click', goSignIn);
    $('busy-cancel').addEventListener('click', page.cancelCheck);
    var tabs = document.querySelectorAll('button.tab');
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].addEventListener('click', function (ev) {
        selectTab(ev.currentTarget.getAttribute('data-tab'));
      });
    }

    ['wenan', 'dyks'].forEach(function (kind) {
      var area = $(kind + '-text');
      var counter = document.querySelector('.char-count[data-for="' + kind + '-text"]');
      area.addEventListener('input', function () {
        counter.textContent = Array.from(area.value).length + ' 字';
      });
      area.addEventListener('keydown', function (ev) {
        if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
          ev.preventDefault();
          page.checkText(kind);
        }
      });
      $(kind + '-check').addEventListener('click', function () {
        page.checkText(kind);
      });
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
    drop.addEventListener('dragleave', function () {
      drop.classList.remove('dragging');
    });
    drop.addEventListener('drop', function (ev) {
      ev.preventDefault();
      drop.classList.remove('dragging');
      if (ev.dataTransfer) page.addFiles(ev.dataTransfer.files);
    });
    // A file dropped anywhere else must not replace the page.
    document.addEventListener('dragover', function (ev) {
      ev.preventDefault();
    });
    document.addEventListener('drop', function (ev) {
      ev.preventDefault();
    });
    $('chuantu-file').addEventListener('change', function (ev) {
      page.addFiles(ev.target.files);
      ev.target.value = '';
    });
    $('chuantu-list').addEventListener('click', function (ev) {
      var button = ev.target.closest('.chuantu-remove');
      if (button) page.removeImage(button.getAttribute('data-id'));
    });
    $('chuantu-clear').addEventListener('click', function () {
      state.images = [];
      page.renderImages();
      setStatus($('chuantu-status'), '');
    });
    $('chuantu-check').addEventListener('click', page.checkImages);

    $('lianjie-check').addEventListener('click', page.checkLink);
    $('lianjie-url').addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        page.checkLink();
      }
    });

    $('copy-replaced').addEventListener('click', page.copyReplaced);

    $('mine-edition').addEventListener('change', function () {
      setStatus($('mine-status'), '');
      setStatus($('allow-status'), '');
      page.renderMine();
      page.renderAllow();
      if (!OFFLINE && state.signedIn) {
        page.loadMineOnline(page.mineEdition());
        page.loadAllowOnline(page.mineEdition());
      }
    });
    $('allow-add').addEventListener('click', page.addAllow);
    $('allow-phrase').addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        page.addAllow();
      }
    });
    $('allow-list').addEventListener('click', function (ev) {
      var button = ev.target.closest('button.allow-remove');
      if (button) page.removeAllow(button.getAttribute('data-phrase'));
    });

    // Decisions on hits, the enlarged pictures and the reports.
    $('result').addEventListener('click', function (ev) {
      var target = ev.target;
      var button = target.closest('button[data-occ]');
      if (button) {
        var id = button.getAttribute('data-occ');
        if (button.classList.contains('hit-ignore')) page.setIgnored(id, true);
        else if (button.classList.contains('hit-unignore')) page.setIgnored(id, false);
        else if (button.classList.contains('hit-allow')) page.openAllowDialog(id);
        return;
      }
      var thumb = target.closest('.thumb-box');
      if (thumb) {
        viewer.open(Number(thumb.getAttribute('data-image')));
        return;
      }
      var mark = target.closest('mark.hit[data-occ]');
      if (mark) page.revealOccurrence(mark.getAttribute('data-occ'));
    });
    ['html', 'csv', 'pdf'].forEach(function (format) {
      $('export-' + format).addEventListener('click', function () {
        reports.exportAs(format);
      });
    });
    $('allow-dialog-ok').addEventListener('click', page.confirmAllowDialog);
    $('allow-dialog-cancel').addEventListener('click', page.closeAllowDialog);
    $('allow-dialog').addEventListener('click', function (ev) {
      if (ev.target === ev.currentTarget) page.closeAllowDialog();
    });
    $('allow-dialog-phrase').addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        page.confirmAllowDialog();
      }
    });
    document.addEventListener('keydown', function (ev) {
      if (ev.key !== 'Escape') return;
      if (!$('allow-dialog').hidden) page.closeAllowDialog();
      else viewer.close();
    });
    $('mine-add').addEventListener('click', page.addMine);
    ['mine-word', 'mine-fenlei', 'mine-shuoming', 'mine-tihuan'].forEach(function (id) {
      $(id).addEventListener('keydown', function (ev) {
        if (ev.key === 'Enter') {
          ev.preventDefault();
          page.addMine();
        }
      });
    });
    $('mine-list').addEventListener('click', function (ev) {
      var button = ev.target.closest('button.mine-remove');
      if (button) page.removeMine(button.getAttribute('data-word'));
    });

    $('sign-out').addEventListener('click', signOut);
    $('open-devtools').addEventListener('click', function () {
      bridge(W.command.showDevTools);
    });
    $('quit').addEventListener('click', function () {
      if (!bridge(W.command.closeWithMessage, QUIT_MESSAGE)) toast('请直接关闭浏览器窗口。');
    });
    // Outside addresses open in the system browser, not in the program.
    document.addEventListener('click', function (ev) {
      var link = ev.target.closest ? ev.target.closest('a[data-external]') : null;
      if (!link || !hasBridge()) return;
      ev.preventDefault();
      bridge(W.command.openExternal, link.href);
    });
  }

  function start() {
    document.body.setAttribute('data-mode', OFFLINE ? 'offline' : 'online');
    bind();
    selectTab('wenan');
    page.renderImages();
    if (!hasBridge()) $('no-bridge').hidden = false;
    if (OFFLINE) startOffline();
    else startOnline();
    batch.askState();
  }

  start();
})();
