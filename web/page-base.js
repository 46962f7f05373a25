// What every part of the interface page shares: the page's state, the
// bridge to the program (duroruvude), and small helpers for the DOM. The
// parts (checks.js, result-draw.js, result-view.js, my-words.js,
// allow-phrases.js) get this object as their `page`; app.js adds each part's
// functions to it, so a part reaches another one's through `page` at the time
// of the call.
(function () {
  'use strict';

  function create() {
    var W = window.wgWire;
    var L = window.wgLogic;
    var OFFICIAL = window.wgOfficialLists || { general: [], shortvideo: [] };
    var OFFLINE = location.protocol === 'file:';
    var QUIT_MESSAGE = '感谢使用，再见！';
    var EDITIONS = ['general', 'shortvideo'];
    var KIND_NAMES = { wenan: '文案检测', dyks: '短视频文案', chuantu: '图片检测', lianjie: '链接检测' };

    var state = {
      signedIn: false,
      loginKey: '',
      mine: { general: [], shortvideo: [] },
      mineBusy: false,
      images: [], // picked images: {id, name, dataUrl}
      imageById: new Map(), // every image sent in a check, for its result
      nextImage: 1,
      scopeOf: {}, // the scope each kind was last checked with
      seq: 0,
      lists: 'unknown', // what the program last said of its word lists
      allow: { general: [], shortvideo: [] }, // the user's allow phrases
      allowBusy: false,
      current: null, // the result on screen (see showResult)
      results: {}, // each check kind's last result, and 'piliang' for a batch item's
      tab: 'wenan', // the tab open
      lastCheckTab: 'wenan', // the check tab opened last: its result stays beside the other tabs
      checkSeq: 0, // checks sent so far
      nextRequest: 0, // analysis requests sent so far
      pendingBoxes: null, // text boxes that came before their result
      pendingOutcome: null, // how the check under way ended, before its result
      pendingAnalysis: null, // the analysis of the check under way, before its result
      checking: false // a single check is under way (it can be cancelled)
    };

    var officialWords = {
      general: wordsOf(OFFICIAL.general),
      shortvideo: wordsOf(OFFICIAL.shortvideo)
    };

    // ---- small helpers -----------------------------------------------------

    function $(id) {
      return document.getElementById(id);
    }

    function el(tag, className, text) {
      var node = document.createElement(tag);
      if (className) node.className = className;
      if (text !== undefined) node.textContent = text;
      return node;
    }

    function wordsOf(list) {
      return Array.isArray(list)
        ? list.map(function (e) {
            return L.memberText(e, 'jixianci');
          })
        : [];
    }

    function hasBridge() {
      return typeof window[W.mainBridgeFunction] === 'function';
    }

    // Every argument goes over as text; without the program nothing happens.
    function bridge() {
      if (!hasBridge()) return false;
      var args = Array.prototype.map.call(arguments, function (a) {
        return String(a);
      });
      try {
        window[W.mainBridgeFunction].apply(window, args);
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
      toastTimer = setTimeout(function () {
        t.hidden = true;
      }, 2600);
    }

    function currentScope() {
      var checked = document.querySelector('input[name="scope"]:checked');
      return checked ? checked.value : 'all';
    }

    function kindName(kind) {
      return Object.prototype.hasOwnProperty.call(KIND_NAMES, kind) ? KIND_NAMES[kind] : '';
    }

    function editionOfKind(kind) {
      return kind === W.check.shortVideo ? 'shortvideo' : 'general';
    }
    function listName(edition) {
      return edition === 'shortvideo' ? W.list.personalShortVideoMember : W.list.personalGeneralMember;
    }
    function allowListName(edition) {
      return edition === 'shortvideo' ? W.list.allowShortVideoMember : W.list.allowGeneralMember;
    }

    return {
      W: W,
      L: L,
      OFFICIAL: OFFICIAL,
      OFFLINE: OFFLINE,
      QUIT_MESSAGE: QUIT_MESSAGE,
      EDITIONS: EDITIONS,
      state: state,
      officialWords: officialWords,
      node: $,
      el: el,
      wordsOf: wordsOf,
      hasBridge: hasBridge,
      bridge: bridge,
      setStatus: setStatus,
      toast: toast,
      currentScope: currentScope,
      kindName: kindName,
      editionOfKind: editionOfKind,
      listName: listName,
      allowListName: allowListName
    };
  }

  window.wgPageBase = { create: create };
})();
