// The page's pure logic, part one: the members of list entries, finding
// hits, the records the program returns, addresses and the personal-list
// rules. Positions and lengths are UTF-16 code units, as everywhere in JavaScript.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.wgLogicRecords = factory();
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  var RECORD_SEP = '|||||';
  var ITEM_SEP = '|@@@|';
  var PART_SEP = '|@@|';
  var FAILURE_PREFIX = '识别失败';
  // A picture that was read and holds no text: not a failure.
  var NO_TEXT = '图片中没有文字';
  var MAX_WORD_CHARS = 100;
  var MAX_MEMBER_CHARS = 500;
  var MEMBERS = ['jixianci', 'fenlei', 'shuoming', 'tihuan'];

  // The six fields of a product record, in record order.
  var PRODUCT_FIELDS = [
    { key: 'title', label: '标题', images: false },
    { key: 'zhutu', label: '主图', images: true },
    { key: 'mswenben', label: '详情文字', images: false },
    { key: 'msimgall', label: '详情图片', images: true },
    { key: 'skutxt', label: 'SKU 文字', images: false },
    { key: 'skuimgall', label: 'SKU 图片', images: true }
  ];

  // ---- entries -----------------------------------------------------------

  function memberText(entry, name) {
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return '';
    var v = entry[name];
    if (typeof v === 'string') return v;
    if (typeof v === 'number' && isFinite(v)) return String(v);
    if (typeof v === 'boolean') return v ? 'true' : 'false';
    return '';
  }

  function readEntry(entry) {
    var out = {};
    for (var i = 0; i < MEMBERS.length; i++) out[MEMBERS[i]] = memberText(entry, MEMBERS[i]);
    return out;
  }

  // The matched entries of a result call; anything but a JSON array is none.
  function parseEntries(value) {
    var list = value;
    if (typeof value === 'string') {
      try {
        list = JSON.parse(value);
      } catch (e) {
        return [];
      }
    }
    if (!Array.isArray(list)) return [];
    return list.map(readEntry);
  }

  // ---- finding hits ------------------------------------------------------

  // The program's matcher folds ASCII letters only; every other character,
  // full-width letters included, compares exactly. Folding keeps the length.
  function foldAscii(text) {
    return String(text).replace(/[A-Z]+/g, function (s) {
      return s.toLowerCase();
    });
  }

  function uniqueWords(words) {
    var seen = new Set();
    var out = [];
    for (var i = 0; i < words.length; i++) {
      var w = typeof words[i] === 'string' ? words[i] : '';
      if (w === '') continue;
      var key = foldAscii(w);
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(key);
    }
    return out;
  }

  // Every occurrence of every word, overlapping ones included, merged into
  // sorted ranges {start, end} (end exclusive); touching ranges merge too.
  function findRanges(text, words) {
    text = String(text);
    var hay = foldAscii(text);
    var keys = uniqueWords(words || []);
    var raw = [];
    for (var i = 0; i < keys.length; i++) {
      var w = keys[i];
      var at = hay.indexOf(w);
      while (at !== -1) {
        raw.push({ start: at, end: at + w.length });
        at = hay.indexOf(w, at + 1);
      }
    }
    raw.sort(function (a, b) {
      return a.start - b.start || b.end - a.end;
    });
    var merged = [];
    for (var k = 0; k < raw.length; k++) {
      var last = merged[merged.length - 1];
      if (last && raw[k].start <= last.end) {
        if (raw[k].end > last.end) last.end = raw[k].end;
      } else {
        merged.push({ start: raw[k].start, end: raw[k].end });
      }
    }
    return merged;
  }

  // The part of `ranges` that lies in [start, end), relative to start.
  function clipRanges(ranges, start, end) {
    var out = [];
    for (var i = 0; i < ranges.length; i++) {
      var s = Math.max(ranges[i].start, start);
      var e = Math.min(ranges[i].end, end);
      if (s < e) out.push({ start: s - start, end: e - start, index: i });
    }
    return out;
  }

  // The text cut into plain and hit pieces, in order, covering all of it.
  function splitSegments(text, ranges) {
    text = String(text);
    var out = [];
    var pos = 0;
    for (var i = 0; i < ranges.length; i++) {
      var s = Math.max(ranges[i].start, pos);
      var e = Math.min(ranges[i].end, text.length);
      if (s >= e) continue;
      if (s > pos) out.push({ text: text.slice(pos, s), hit: false });
      out.push({ text: text.slice(s, e), hit: true });
      pos = e;
    }
    if (pos < text.length) out.push({ text: text.slice(pos), hit: false });
    return out;
  }

  // ---- records -----------------------------------------------------------

  function isFailureText(text) {
    return typeof text === 'string' && text.indexOf(FAILURE_PREFIX) === 0;
  }

  function isNoText(text) {
    return text === NO_TEXT;
  }

  // Pieces of `text` between separators, each with its offset.
  function splitWithOffsets(text, sep, offset) {
    var out = [];
    var pos = 0;
    for (;;) {
      var at = text.indexOf(sep, pos);
      if (at === -1) break;
      out.push({ text: text.slice(pos, at), start: offset + pos });
      pos = at + sep.length;
    }
    out.push({ text: text.slice(pos), start: offset + pos });
    return out;
  }

  // Recognised text is one "[line]" per line. Anything else (a failure text,
  // text outside brackets) stays one line of its own.
  function splitRecognised(text, offset) {
    text = String(text);
    offset = offset || 0;
    if (text.length < 2 || text.charAt(0) !== '[' || text.charAt(text.length - 1) !== ']') {
      return { bracketed: false, lines: text === '' ? [] : [{ text: text, start: offset }] };
    }
    var inner = text.slice(1, -1);
    var parts = splitWithOffsets(inner, '][', offset + 1);
    return { bracketed: true, lines: parts };
  }

  function parseImageItems(text, offset) {
    offset = offset || 0;
    if (text === '') return [];
    return splitWithOffsets(text, ITEM_SEP, offset).map(function (piece) {
      var at = piece.text.indexOf(PART_SEP);
      if (at === -1) {
        // No address part: keep the whole item as text.
        return {
          address: '',
          addressStart: piece.start,
          text: piece.text,
          textStart: piece.start,
          failure: isFailureText(piece.text),
          malformed: true,
          lines: splitRecognised(piece.text, piece.start).lines
        };
      }
      var recognised = piece.text.slice(at + PART_SEP.length);
      var textStart = piece.start + at + PART_SEP.length;
      var failure = isFailureText(recognised);
      var noText = isNoText(recognised);
      return {
        address: piece.text.slice(0, at),
        addressStart: piece.start,
        text: recognised,
        textStart: textStart,
        failure: failure,
        noText: noText,
        malformed: false,
        lines: failure
          ? [{ text: recognised, start: textStart }]
          : noText
            ? []
            : splitRecognised(recognised, textStart).lines
      };
    });
  }

  // A link check's record: six fields, or null when it has not exactly five
  // separators (the caller then shows the raw text).
  function parseProductRecord(text) {
    text = String(text);
    var parts = splitWithOffsets(text, RECORD_SEP, 0);
    if (parts.length !== PRODUCT_FIELDS.length) return null;
    return PRODUCT_FIELDS.map(function (f, i) {
      var field = { key: f.key, label: f.label, images: f.images, text: parts[i].text, start: parts[i].start };
      if (f.images) field.items = parseImageItems(parts[i].text, parts[i].start);
      return field;
    });
  }

  // An image check's record: items "id|@@|recognised text".
  function parseImageList(text) {
    return parseImageItems(String(text), 0);
  }

  // ---- addresses ---------------------------------------------------------

  // Thumbnails load only inline data or web addresses.
  function safeImageSrc(src) {
    if (typeof src !== 'string') return '';
    var s = src.trim();
    return /^(data:image\/|https?:\/\/)/i.test(s) ? s : '';
  }

  // The product address in what the user pasted: the first web address, or
  // a bare host-and-path given https. Empty when there is none.
  function productUrl(input) {
    var s = typeof input === 'string' ? input.trim() : '';
    if (s === '') return '';
    var m = /https?:\/\/[^\s<>"'，。；！？、（）【】《》「」]+/i.exec(s);
    if (m) return m[0];
    if (/^[a-z0-9-]+(\.[a-z0-9-]+)+(:\d+)?([/?#]\S*)?$/i.test(s)) return 'https://' + s;
    return '';
  }

  // ---- personal lists ----------------------------------------------------

  function trimSpace(s) {
    return s.replace(/^[ \t\r\n]+|[ \t\r\n]+$/g, '');
  }

  function codePoints(s) {
    return Array.from(s).length;
  }

  function hasLoneSurrogate(s) {
    return /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);
  }

  // The same rules as the service: the word trimmed, 1 to 100 characters,
  // the other members at most 500, no word twice in one list.
  function validateEntry(input, list) {
    var e = {
      jixianci: trimSpace(memberText(input, 'jixianci')),
      fenlei: memberText(input, 'fenlei'),
      shuoming: memberText(input, 'shuoming'),
      tihuan: memberText(input, 'tihuan')
    };
    for (var i = 0; i < MEMBERS.length; i++) {
      if (hasLoneSurrogate(e[MEMBERS[i]])) return { error: '内容包含无法识别的字符' };
    }
    if (e.jixianci === '') return { error: '请填写极限词' };
    if (codePoints(e.jixianci) > MAX_WORD_CHARS) return { error: '极限词最多 100 个字' };
    if (
      codePoints(e.fenlei) > MAX_MEMBER_CHARS ||
      codePoints(e.shuoming) > MAX_MEMBER_CHARS ||
      codePoints(e.tihuan) > MAX_MEMBER_CHARS
    ) {
      return { error: '分类、说明和建议替换各最多 500 个字' };
    }
    var existing = list || [];
    for (var k = 0; k < existing.length; k++) {
      if (memberText(existing[k], 'jixianci') === e.jixianci) return { error: '“' + e.jixianci + '”已在词库中' };
    }
    return { entry: e };
  }

  // A stored list: the entries that are objects with a word, as full entries.
  function parseStoredList(text) {
    if (typeof text !== 'string' || text === '') return [];
    var list;
    try {
      list = JSON.parse(text);
    } catch (e) {
      return [];
    }
    if (!Array.isArray(list)) return [];
    return list.map(readEntry).filter(function (e) {
      return e.jixianci !== '';
    });
  }

  function removeWord(list, word) {
    return list.filter(function (e) {
      return memberText(e, 'jixianci') !== word;
    });
  }

  // Whether a matched entry came from the official or the personal list. The
  // official pass runs first, so with both lists in play a word on both is
  // official; one only on the personal list is personal.
  function entrySource(entry, scope, personalWords, officialWords) {
    if (scope === 'gf') return 'official';
    if (scope === 'my') return 'personal';
    var word = memberText(entry, 'jixianci');
    var inPersonal = personalWords.indexOf(word) !== -1;
    var inOfficial = officialWords.indexOf(word) !== -1;
    return inPersonal && !inOfficial ? 'personal' : 'official';
  }

  return {
    RECORD_SEP: RECORD_SEP,
    ITEM_SEP: ITEM_SEP,
    PART_SEP: PART_SEP,
    FAILURE_PREFIX: FAILURE_PREFIX,
    NO_TEXT: NO_TEXT,
    MAX_WORD_CHARS: MAX_WORD_CHARS,
    MAX_MEMBER_CHARS: MAX_MEMBER_CHARS,
    MEMBERS: MEMBERS,
    PRODUCT_FIELDS: PRODUCT_FIELDS,
    memberText: memberText,
    readEntry: readEntry,
    parseEntries: parseEntries,
    foldAscii: foldAscii,
    uniqueWords: uniqueWords,
    findRanges: findRanges,
    clipRanges: clipRanges,
    splitSegments: splitSegments,
    isFailureText: isFailureText,
    isNoText: isNoText,
    splitWithOffsets: splitWithOffsets,
    splitRecognised: splitRecognised,
    parseImageItems: parseImageItems,
    parseProductRecord: parseProductRecord,
    parseImageList: parseImageList,
    safeImageSrc: safeImageSrc,
    productUrl: productUrl,
    trimSpace: trimSpace,
    codePoints: codePoints,
    hasLoneSurrogate: hasLoneSurrogate,
    validateEntry: validateEntry,
    parseStoredList: parseStoredList,
    removeWord: removeWord,
    entrySource: entrySource
  };
});
