// Allow phrases: texts in which a hit is a false alarm (白名单), kept like the
// personal words, and the dialog that proposes one from a hit in the result.
(function () {
  'use strict';

  var ALLOW_STORAGE_PREFIX = 'wordguard.allow.';

  // page: the shared page (page-base.js) and listRequest, mineEdition, mineAvailable, requestAnalysis, findOccurrence
  function create(page) {
    var L = page.L;
    var OFFLINE = page.OFFLINE;
    var state = page.state;
    var $ = page.node;
    var el = page.el;
    var bridge = page.bridge;
    var setStatus = page.setStatus;
    var toast = page.toast;
    var editionOfKind = page.editionOfKind;
    var allowListName = page.allowListName;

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
      return page.listRequest(method, path, fields, L.parsePhraseList, allowError);
    }

    // The program applies the user's allow phrases itself; it gets the whole
    // list after every load and change.
    function pushAllow(edition) {
      bridge(page.W.command.replaceWordList, allowListName(edition), JSON.stringify(state.allow[edition]));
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
      var edition = page.mineEdition();
      var phrases = state.allow[edition];
      var list = $('allow-list');
      list.textContent = '';
      list.setAttribute('data-count', String(phrases.length));
      if (!page.mineAvailable()) {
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
      return page
        .listRequest(
          'GET',
          '/jxc/app/api/allow',
          { edition: edition, loginkey: state.loginKey },
          L.parsePhraseList,
          describe
        )
        .then(
          function (r) {
            state.allow[edition] = r.list;
            pushAllow(edition);
            if (edition === page.mineEdition()) renderAllow();
          },
          function (err) {
            if (edition === page.mineEdition()) setStatus($('allow-status'), err.message, 'error');
          }
        );
    }

    // A changed list: kept, handed to the program, and the result on screen of
    // that edition analysed again so that its marks follow.
    function finishAllowChange(edition, list) {
      state.allow[edition] = list;
      pushAllow(edition);
      if (edition === page.mineEdition()) renderAllow();
      var cur = state.current;
      if (cur && !cur.broken && editionOfKind(cur.kind) === edition) page.requestAnalysis();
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
      return allowRequest('POST', '/jxc/app/api/allow', {
        edition: edition,
        loginkey: state.loginKey,
        phrase: phrase
      }).then(
        function (r) {
          state.allowBusy = false;
          finishAllowChange(edition, r.list);
          return '';
        },
        function (err) {
          state.allowBusy = false;
          throw err;
        }
      );
    }

    function addAllow() {
      var status = $('allow-status');
      if (!page.mineAvailable()) {
        setStatus(status, '登录后可管理白名单。', 'error');
        return;
      }
      if (state.allowBusy) return;
      var edition = page.mineEdition();
      var checked = L.validatePhrase($('allow-phrase').value, state.allow[edition]);
      if (checked.error) {
        setStatus(status, checked.error, 'error');
        $('allow-phrase').focus();
        return;
      }
      if (!OFFLINE) setStatus(status, '正在保存…');
      saveAllowPhrase(edition, checked.phrase).then(
        function () {
          setStatus(status, '已加入白名单：“' + checked.phrase + '”。', 'ok');
          $('allow-phrase').value = '';
          $('allow-phrase').focus();
        },
        function (err) {
          setStatus(status, err.message, 'error');
        }
      );
    }

    function removeAllow(phrase) {
      var status = $('allow-status');
      if (!page.mineAvailable() || state.allowBusy) return;
      var edition = page.mineEdition();
      if (OFFLINE) {
        var list = state.allow[edition].filter(function (p) {
          return p !== phrase;
        });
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
        .then(
          function (r) {
            finishAllowChange(edition, r.list);
            setStatus(status, '已从白名单删除“' + phrase + '”。', 'ok');
          },
          function (err) {
            setStatus(status, err.message, 'error');
            loadAllowOnline(edition);
          }
        )
        .then(function () {
          state.allowBusy = false;
        });
    }

    // ---- the allow dialog of a hit ---------------------------------------------

    var allowTarget = null; // {edition, found} of the open dialog

    // A few characters around an occurrence, within its line, for the dialog.
    function occurrenceContext(shown, occ) {
      var stop = /[\n[\]|]/;
      var a = occ.start;
      var b = occ.end;
      while (a > 0 && occ.start - a < 12 && !stop.test(shown.charAt(a - 1))) a -= 1;
      while (b < shown.length && b - occ.end < 12 && !stop.test(shown.charAt(b))) b += 1;
      return {
        before: shown.slice(a, occ.start),
        found: shown.slice(occ.start, occ.end),
        after: shown.slice(occ.end, b)
      };
    }

    function openAllowDialog(id) {
      var cur = state.current;
      var occ = page.findOccurrence(id);
      if (!cur || !occ) return;
      if (!page.mineAvailable()) {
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
      setStatus(
        $('allow-dialog-status'),
        proposal.alone ? '这里只有这个词本身：加入后它在所有文案中都只算可能误报，请补上前后的字。' : ''
      );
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
        page.requestAnalysis();
        closeAllowDialog();
        toast('“' + phrase + '”已在白名单中，已重新分析。');
        return;
      }
      if (!OFFLINE) setStatus(status, '正在保存…');
      saveAllowPhrase(edition, phrase).then(
        function () {
          closeAllowDialog();
          toast('已加入白名单：“' + phrase + '”。');
        },
        function (err) {
          setStatus(status, err.message, 'error');
        }
      );
    }

    return {
      readStoredAllow: readStoredAllow,
      pushAllow: pushAllow,
      renderAllow: renderAllow,
      loadAllowOnline: loadAllowOnline,
      addAllow: addAllow,
      removeAllow: removeAllow,
      openAllowDialog: openAllowDialog,
      confirmAllowDialog: confirmAllowDialog,
      closeAllowDialog: closeAllowDialog
    };
  }

  window.wgAllowPhrases = { create: create };
})();
