// 我的词库: the seller's personal word lists, kept by the service when signed
// in and in this browser's storage on the offline page; the program gets
// every change so its checks use it.
(function () {
  'use strict';

  var STORAGE_PREFIX = 'wordguard.mine.';

  // page: the shared page (page-base.js) and nothing more
  function create(page) {
    var L = page.L;
    var OFFLINE = page.OFFLINE;
    var state = page.state;
    var $ = page.node;
    var el = page.el;
    var bridge = page.bridge;
    var setStatus = page.setStatus;
    var listName = page.listName;

    // ---- my words --------------------------------------------------------------

    function mineEdition() {
      return $('mine-edition').value === 'shortvideo' ? 'shortvideo' : 'general';
    }

    function mineAvailable() {
      return OFFLINE || state.signedIn;
    }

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
      ['mine-word', 'mine-fenlei', 'mine-shuoming', 'mine-tihuan', 'mine-add', 'allow-phrase', 'allow-add'].forEach(
        function (id) {
          $(id).disabled = !on;
        }
      );
    }

    function pushMine(edition, jsonText) {
      bridge(page.W.command.replaceWordList, listName(edition), jsonText);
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
      return fetch(url, init).then(
        function (res) {
          return res.text().then(function (text) {
            var body = null;
            try {
              body = JSON.parse(text);
            } catch (e) {
              body = null;
            }
            if (!res.ok) throw new Error(describe(res.status, body));
            if (!Array.isArray(body)) {
              var changed = applyChange && body && typeof body.count === 'number' ? applyChange(body) : null;
              if (!changed) throw new Error('服务返回的数据无法识别，请稍后再试。');
              return { list: changed, raw: JSON.stringify(changed), stale: changed.length !== body.count };
            }
            return { list: parse(JSON.stringify(body)), raw: text };
          });
        },
        function () {
          throw new Error('无法连接服务，请检查网络后再试。');
        }
      );
    }

    function wordsRequest(method, path, fields, applyChange) {
      return listRequest(method, path, fields, L.parseStoredList, serviceError, applyChange);
    }

    function loadMineOnline(edition) {
      return wordsRequest('GET', '/jxc/app/api/words', { edition: edition, loginkey: state.loginKey }).then(
        function (r) {
          state.mine[edition] = r.list;
          if (edition === mineEdition()) renderMine();
        },
        function (err) {
          if (edition === mineEdition()) setStatus($('mine-status'), err.message, 'error');
        }
      );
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
      wordsRequest('GET', '/jxc/app/api/words', { edition: edition, loginkey: state.loginKey }).then(
        function (fresh) {
          finishMineChange(edition, fresh.list, fresh.raw, message);
        },
        function () {}
      );
    }

    function addMine() {
      var status = $('mine-status');
      if (!mineAvailable()) {
        setStatus(status, '登录后可管理我的词库。', 'error');
        return;
      }
      if (state.mineBusy) return;
      var edition = mineEdition();
      var checked = L.validateEntry(
        {
          jixianci: $('mine-word').value,
          fenlei: $('mine-fenlei').value,
          shuoming: $('mine-shuoming').value,
          tihuan: $('mine-tihuan').value
        },
        state.mine[edition]
      );
      if (checked.error) {
        setStatus(status, checked.error, 'error');
        $('mine-word').focus();
        return;
      }
      var entry = checked.entry;
      var clearForm = function () {
        ['mine-word', 'mine-fenlei', 'mine-shuoming', 'mine-tihuan'].forEach(function (id) {
          $(id).value = '';
        });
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
      wordsRequest(
        'POST',
        '/jxc/app/api/words',
        {
          edition: edition,
          loginkey: state.loginKey,
          jixianci: entry.jixianci,
          fenlei: entry.fenlei,
          shuoming: entry.shuoming,
          tihuan: entry.tihuan
        },
        function (body) {
          var added = L.parseStoredList(JSON.stringify([body.added]));
          return added.length === 1 ? state.mine[edition].concat(added) : null;
        }
      )
        .then(
          function (r) {
            finishMineChangeOnline(edition, r, '已添加“' + entry.jixianci + '”。');
            clearForm();
          },
          function (err) {
            setStatus(status, err.message, 'error');
          }
        )
        .then(function () {
          state.mineBusy = false;
        });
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
      wordsRequest(
        'POST',
        '/jxc/app/api/words/delete',
        { edition: edition, loginkey: state.loginKey, jixianci: word },
        function (body) {
          return typeof body.removed === 'string' ? L.removeWord(state.mine[edition], body.removed) : null;
        }
      )
        .then(
          function (r) {
            finishMineChangeOnline(edition, r, '已删除“' + word + '”。');
          },
          function (err) {
            setStatus(status, err.message, 'error');
            loadMineOnline(edition);
          }
        )
        .then(function () {
          state.mineBusy = false;
        });
    }

    return {
      listRequest: listRequest,
      mineEdition: mineEdition,
      mineAvailable: mineAvailable,
      readStored: readStored,
      pushMine: pushMine,
      setMineEnabled: setMineEnabled,
      renderMine: renderMine,
      loadMineOnline: loadMineOnline,
      addMine: addMine,
      removeMine: removeMine
    };
  }

  window.wgMyWords = { create: create };
})();
