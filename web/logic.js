// The interface page's pure logic, one object for the page and the tests,
// assembled from its parts: logic-records.js (entries, hits, records,
// personal lists), logic-analysis.js (the variant analysis, replacement,
// allow phrases), logic-places.js (places and text boxes), logic-outcome.js
// (list state, how a check ended), logic-report.js (reports) and
// logic-batch.js (whole-shop checks). No DOM in any of them, so node can test
// them; the page loads the parts before this file.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) {
    module.exports = factory([
      require('./logic-records.js'),
      require('./logic-analysis.js'),
      require('./logic-places.js'),
      require('./logic-outcome.js'),
      require('./logic-report.js'),
      require('./logic-batch.js')
    ]);
  } else {
    root.wgLogic = factory([
      root.wgLogicRecords,
      root.wgLogicAnalysis,
      root.wgLogicPlaces,
      root.wgLogicOutcome,
      root.wgLogicReport,
      root.wgLogicBatch
    ]);
  }
})(typeof self !== 'undefined' ? self : this, function (parts) {
  'use strict';

  // What the page and the tests use; the parts' other members stay among them.
  var PUBLIC = [
    'listState',
    'listsComplete',
    'cleanNotice',
    'parseOutcome',
    'resultView',
    'NO_TEXT',
    'RECORD_SEP',
    'ITEM_SEP',
    'PART_SEP',
    'PRODUCT_FIELDS',
    'memberText',
    'readEntry',
    'parseEntries',
    'foldAscii',
    'findRanges',
    'clipRanges',
    'splitSegments',
    'isFailureText',
    'isNoText',
    'splitRecognised',
    'parseImageItems',
    'parseProductRecord',
    'parseImageList',
    'replacedTextFor',
    'safeImageSrc',
    'productUrl',
    'validateEntry',
    'parseStoredList',
    'removeWord',
    'entrySource',
    'reasonLabels',
    'occurrenceType',
    'occurrenceBadge',
    'occurrenceStatusText',
    'parseAnalysis',
    'analysisFailure',
    'phraseSpan',
    'buildOccurrences',
    'segmentMarks',
    'textPosition',
    'recordLayout',
    'positionOf',
    'lineStatuses',
    'parseTextBoxes',
    'assignBoxes',
    'scaleBox',
    'validatePhrase',
    'proposeAllowPhrase',
    'parsePhraseList',
    'escapeHtml',
    'csvCell',
    'toCsv',
    'reportRows',
    'formatDateTime',
    'placeLabels',
    'resultSummary',
    'reportNotices',
    'reportHtml',
    'hitsTableHtml',
    'MAX_BATCH_LINKS',
    'extractLinks',
    'mergeLinks',
    'formatDuration',
    'batchTimeText',
    'parseBatchState',
    'parseBatchImages',
    'parseBatchDetail',
    'itemStatusName',
    'batchItemLabel',
    'batchItemStatusText',
    'batchSummary',
    'batchItemReport',
    'batchHitsText',
    'batchCsv',
    'batchReportHtml'
  ];

  var logic = {};
  PUBLIC.forEach(function (name) {
    var part = parts.filter(function (p) {
      return Object.prototype.hasOwnProperty.call(p, name);
    })[0];
    if (!part) throw new Error('logic.js: no part defines ' + name);
    logic[name] = part[name];
  });
  return logic;
});
