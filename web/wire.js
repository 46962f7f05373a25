// The names the page shares with the program, spelled as the program's
// src/common/wire_names.h spells them (web/test/wire.test.js keeps the two
// the same): the bridge function the page calls and its commands, the page
// object the program calls and its functions, check kinds and scopes, and the
// members of entries and lists. The parts use these instead of the literals.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.wgWire = factory();
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  function deepFreeze(object) {
    Object.keys(object).forEach(function (key) {
      if (typeof object[key] === 'object') deepFreeze(object[key]);
    });
    return Object.freeze(object);
  }

  return deepFreeze({
    // The program's function on the page's window: the page calls it.
    mainBridgeFunction: 'duroruvude',
    // The page's object the program calls; its functions are pageFunction.
    pageObject: 'dizevuz',

    // The first argument of a call of the bridge function.
    command: {
      navigate: 'nopen',
      openExternal: 'wopen',
      closeWithMessage: 'guanbi',
      showDevTools: 'showdev',
      pageReady: '加载完成',
      replaceWordList: 'cikujiexi',
      startCheck: 'jiancejixianci',
      ensureOcrToken: 'getbdtonken',
      libraryState: 'cikuzt',
      retryLibraries: 'chongshiciku',
      analyze: 'fenxi',
      saveReport: 'baocun',
      batchPickImages: 'piliangxuantu',
      batchStart: 'piliangkaishi',
      batchPause: 'piliangzanting',
      batchResume: 'piliangjixu',
      batchCancel: 'piliangquxiao',
      batchRetry: 'piliangchongshi',
      batchState: 'piliangzhuangtai',
      batchItem: 'piliangxiangqing',
      batchReport: 'piliangbaogao',
      batchWatchPages: 'piliangguankan',
      cancelCheck: 'quxiaojiance'
    },

    // The page object's functions (members of window[pageObject]).
    pageFunction: {
      busy: 'load',
      showResult: 'showjxc',
      libraryState: 'cikuzt',
      analysisResult: 'fenxijieguo',
      reportSaved: 'baocunjieguo',
      textBoxes: 'wenzikuang',
      checkOutcome: 'jianceztai',
      checkAnalysis: 'jiancefenxi',
      batchPicked: 'piliangtupian',
      batchStateName: 'piliangzhuangtai',
      batchItemResult: 'piliangxiangqing',
      batchReportData: 'piliangbaogao',
      openFailed: 'dakaishibai'
    },

    // Check kinds and scopes.
    check: {
      text: 'wenan',
      images: 'chuantu',
      productLink: 'lianjie',
      shortVideo: 'dyks',
      allLists: 'all',
      officialOnly: 'gf',
      personalOnly: 'my'
    },

    // Members of a word-list entry.
    entry: {
      word: 'jixianci',
      category: 'fenlei',
      explanation: 'shuoming',
      replacement: 'tihuan'
    },

    // The lists' names in cikujiexi and in the service's reply.
    list: {
      officialGeneralMember: 'gfck',
      personalGeneralMember: 'grck',
      officialShortVideoMember: 'gfdyck',
      personalShortVideoMember: 'grdyck',
      allowGeneralMember: 'bmck',
      allowShortVideoMember: 'bmdyck'
    }
  });
});
