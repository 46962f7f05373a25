// The interface page's pure logic: highlight ranges, record parsing,
// replacement text and personal-list rules; the variant analysis's
// occurrences with the seller's decisions, their places, the text boxes of
// pictures, allow phrases and the reports. No DOM here, so node can test it.
// Positions and lengths are UTF-16 code units, as everywhere in JavaScript.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.wgLogic = factory();
}(typeof self !== 'undefined' ? self : this, function () {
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
      try { list = JSON.parse(value); } catch (e) { return []; }
    }
    if (!Array.isArray(list)) return [];
    return list.map(readEntry);
  }

  // ---- finding hits ------------------------------------------------------

  // The program's matcher folds ASCII letters only; every other character,
  // full-width letters included, compares exactly. Folding keeps the length.
  function foldAscii(text) {
    return String(text).replace(/[A-Z]+/g, function (s) { return s.toLowerCase(); });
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
    raw.sort(function (a, b) { return a.start - b.start || b.end - a.end; });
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

  // ---- replacement -------------------------------------------------------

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
          address: '', addressStart: piece.start, text: piece.text, textStart: piece.start,
          failure: isFailureText(piece.text), malformed: true,
          lines: splitRecognised(piece.text, piece.start).lines
        };
      }
      var recognised = piece.text.slice(at + PART_SEP.length);
      var textStart = piece.start + at + PART_SEP.length;
      var failure = isFailureText(recognised);
      var noText = isNoText(recognised);
      return {
        address: piece.text.slice(0, at), addressStart: piece.start,
        text: recognised, textStart: textStart, failure: failure, noText: noText, malformed: false,
        lines: failure ? [{ text: recognised, start: textStart }]
          : noText ? [] : splitRecognised(recognised, textStart).lines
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

  // `text` (found at `offset` of the shown text) with each counted
  // occurrence inside it replaced by its entry's suggestion, over the whole
  // span found (noise characters included). Ignored and allowed places stay;
  // so does a place whose entry suggests nothing, counted in `left`. Where
  // counted places overlap, the earlier (then the longer) one wins.
  function replaceOccurrences(text, offset, occurrences) {
    text = String(text);
    var end = offset + text.length;
    var counted = occurrences.filter(function (o) {
      return o.status === 'active' && o.start >= offset && o.end <= end && o.end > o.start;
    });
    var out = '';
    var pos = 0;
    var replaced = 0;
    var left = 0;
    leftmostLongest(counted).kept.forEach(function (o) {
      var s = o.start - offset;
      var tihuan = typeof o.tihuan === 'string' ? o.tihuan : '';
      if (tihuan === '') {
        left += 1;
        return;
      }
      out += text.slice(pos, s) + tihuan;
      pos = o.end - offset;
      replaced += 1;
    });
    return { text: out + text.slice(pos), replaced: replaced, left: left };
  }

  // What the copy button copies for a result: {text, replaced, left}. A link
  // check gives its text fields, an image check its pictures' lines, each as
  // a block of its own. `built` is buildOccurrences's answer (the seller's
  // decisions in it); a list of entries stands for the plain check alone.
  function replacedTextFor(kind, shown, built) {
    shown = String(shown);
    if (Array.isArray(built)) built = buildOccurrences(shown, built, null, null);
    var occurrences = built && Array.isArray(built.occurrences) ? built.occurrences : [];
    var total = { replaced: 0, left: 0 };
    function piece(text, offset) {
      var r = replaceOccurrences(text, offset, occurrences);
      total.replaced += r.replaced;
      total.left += r.left;
      return r.text;
    }
    var text;
    var fields = kind === 'lianjie' ? parseProductRecord(shown) : null;
    if (fields) {
      var parts = [];
      fields.forEach(function (f) {
        if (f.images || f.text === '') return;
        parts.push('【' + f.label + '】\n' + piece(f.text, f.start));
      });
      text = parts.join('\n\n');
    } else if (kind === 'chuantu') {
      var blocks = [];
      parseImageList(shown).forEach(function (item, n) {
        if (item.failure || item.lines.length === 0) return;
        var lines = item.lines.map(function (l) { return piece(l.text, l.start); });
        blocks.push('【图片 ' + (n + 1) + '】\n' + lines.join('\n'));
      });
      text = blocks.join('\n\n');
    } else {
      text = piece(shown, 0);
    }
    return { text: text, replaced: total.replaced, left: total.left };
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
    if (codePoints(e.fenlei) > MAX_MEMBER_CHARS || codePoints(e.shuoming) > MAX_MEMBER_CHARS ||
        codePoints(e.tihuan) > MAX_MEMBER_CHARS) {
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
    try { list = JSON.parse(text); } catch (e) { return []; }
    if (!Array.isArray(list)) return [];
    return list.map(readEntry).filter(function (e) { return e.jixianci !== ''; });
  }

  function removeWord(list, word) {
    return list.filter(function (e) { return memberText(e, 'jixianci') !== word; });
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

  // ---- the state of the word lists ------------------------------------------

  var LIST_STATES = ['none', 'loading', 'ready', 'failed'];

  // The program's word for its lists; anything else means it never said.
  function listState(value) {
    var s = String(value);
    return LIST_STATES.indexOf(s) !== -1 ? s : 'unknown';
  }

  // Whether a check ran on loaded lists. The offline page pushes its own
  // lists; a program that never tells the state is taken at its word.
  function listsComplete(state, offline) {
    return offline || state === 'ready' || state === 'unknown';
  }

  // What a result without hits says: never "safe" when the lists or some
  // images were not there to check against.
  function cleanNotice(unreadImages, complete) {
    if (!complete) return { kind: 'lists', icon: '!', text: '词库未加载，检测结果不完整' };
    if (unreadImages > 0) {
      return {
        kind: 'unread',
        icon: '!',
        text: '未发现极限词，但有 ' + unreadImages + ' 张图片未能识别，请人工核对这些图片。'
      };
    }
    return { kind: 'safe', icon: '✓', text: '未发现极限词，可以放心使用。' };
  }

  // ---- how a check ended ---------------------------------------------------

  var OUTCOMES = ['checked', 'partial', 'failed'];
  var SIGN_IN_REASONS = ['signedOut'];
  var RETRY_REASONS = ['listsNotLoaded'];

  // The program's account of how a check ended (dizevuz.jianceztai), or
  // null when it is not one.
  function parseOutcome(json) {
    var doc;
    try { doc = typeof json === 'string' ? JSON.parse(json) : json; } catch (e) { return null; }
    if (!doc || typeof doc !== 'object' || OUTCOMES.indexOf(doc.outcome) === -1) return null;
    var text = function (v) { return typeof v === 'string' ? v : ''; };
    var problems = (Array.isArray(doc.problems) ? doc.problems : []).filter(function (p) {
      return p && typeof p === 'object';
    }).map(function (p) {
      return {
        reason: text(p.reason), text: text(p.text), field: text(p.field),
        index: isOffset(p.index) ? p.index : 0, subject: text(p.subject)
      };
    });
    return { kind: text(doc.kind), outcome: doc.outcome, title: text(doc.title), text: text(doc.text), problems: problems };
  }

  // What the seller needs to do about a result's problems: sign in, reload
  // the lists, or nothing the page can offer.
  function outcomeAction(problems) {
    for (var i = 0; i < problems.length; i++) {
      if (SIGN_IN_REASONS.indexOf(problems[i].reason) !== -1) return 'signin';
    }
    for (var k = 0; k < problems.length; k++) {
      if (RETRY_REASONS.indexOf(problems[k].reason) !== -1) return 'retry';
    }
    return '';
  }

  // The head line and the notice of a result. `facts`: outcome (parsed, or
  // null from a program that does not say), counts, unread (pictures shown
  // as failed), listsComplete, signedIn, offline, analysisFailed (the
  // program refused the analysis of this result). head is hits, clean (the
  // only green one), partial or failed; never clean unless everything was
  // read and checked with loaded lists.
  function resultView(facts) {
    var counts = facts.counts;
    var summary = resultSummary(counts);
    var outcome = facts.outcome;
    if (outcome && outcome.outcome === 'failed') {
      var why = outcome.text || '未能完成检测';
      return {
        head: 'failed', headText: '检测失败：' + why,
        notice: { kind: 'failed', icon: '✕', text: '检测失败：' + why + '。本次检测没有完成，不能说明内容中没有极限词。', action: outcomeAction(outcome.problems) }
      };
    }
    if (outcome && outcome.outcome === 'partial') {
      return {
        head: 'partial', headText: summary + '（部分内容未能检测）',
        notice: {
          kind: 'partial', icon: '!',
          text: '部分内容未能检测：' + (outcome.text || '有内容未能读取') + '。未检测的部分可能还有极限词，请人工核对。',
          action: outcomeAction(outcome.problems)
        }
      };
    }
    var complete = outcome ? true : facts.listsComplete;
    if (!complete) {
      var signIn = !facts.signedIn && !facts.offline;
      return {
        head: counts.words > 0 ? 'hits' : 'partial', headText: summary,
        notice: signIn
          ? { kind: 'signin', icon: '!', text: '尚未登录，词库未加载，检测结果不完整：请先登录。', action: 'signin' }
          : { kind: 'lists', icon: '!', text: '词库未加载，检测结果不完整，可能还有未发现的极限词。', action: 'retry' }
      };
    }
    if (counts.words > 0) return { head: 'hits', headText: summary, notice: null };
    // Only the lists' own spellings were looked for: no ground to call it safe.
    if (facts.analysisFailed) {
      return {
        head: 'partial', headText: summary,
        notice: { kind: 'analysis', icon: '!', text: '未发现与词库写法完全一致的极限词，但变体分析未能完成，写法有变化的词可能未发现，请人工核对。', action: '' }
      };
    }
    var notice = cleanNotice(outcome ? 0 : facts.unread, true);
    notice.action = '';
    return { head: notice.kind === 'safe' ? 'clean' : 'partial', headText: summary, notice: notice };
  }

  // ---- the variant analysis ------------------------------------------------

  // The analysis names why a disguised occurrence still counts; a seller reads
  // them in these words. The order is the analysis's own.
  var REASON_LABELS = {
    width: '全角', traditional: '繁体', lookalike: '形近字', numeral: '数字写法', separator: '插入符号'
  };
  var STATUS_RANK = { allowed: 1, ignored: 2, active: 3 };

  function isOffset(n) {
    return typeof n === 'number' && isFinite(n) && Math.floor(n) === n && n >= 0;
  }

  // Chinese names of an occurrence's reasons; one unknown to this page still
  // says that the writing differs.
  function reasonLabels(reasons) {
    var out = [];
    var other = false;
    (Array.isArray(reasons) ? reasons : []).forEach(function (r) {
      if (Object.prototype.hasOwnProperty.call(REASON_LABELS, r)) {
        if (out.indexOf(REASON_LABELS[r]) === -1) out.push(REASON_LABELS[r]);
      } else {
        other = true;
      }
    });
    if (other || out.length === 0) out.push('其他写法');
    return out;
  }

  // What an occurrence is: 精确, 变体：…, 白名单 or 已忽略.
  function occurrenceType(occ) {
    if (occ.status === 'allowed') return '白名单';
    if (occ.status === 'ignored') return '已忽略';
    return occ.kind === 'variant' ? '变体：' + reasonLabels(occ.reasons).join('、') : '精确';
  }

  // The label shown beside an occurrence in the text; '' for a plain hit.
  function occurrenceBadge(occ) {
    if (occ.status === 'allowed') return '可能误报（白名单：' + occ.allowedBy + '）';
    if (occ.status === 'ignored') return '已忽略';
    return occ.kind === 'variant' ? '变体：' + reasonLabels(occ.reasons).join('、') : '';
  }

  function occurrenceStatusText(occ) {
    if (occ.status === 'allowed') return '可能误报（白名单：' + occ.allowedBy + '）';
    if (occ.status === 'ignored') return '已忽略（仅本次检测）';
    return '需修改';
  }

  // The list edition a hit's entry came from: a short-video check also looks
  // in the general lists.
  var LIST_EDITIONS = ['general', 'shortvideo'];
  // The record fields a hit of an image or link check can lie in.
  var HIT_FIELDS = ['title', 'zhutu', 'mswenben', 'msimgall', 'skutxt', 'skuimgall', 'images'];

  function parseDocument(value) {
    if (typeof value !== 'string') return value;
    try { return JSON.parse(value); } catch (e) { return null; }
  }

  // An analysis answer for `text`, or null when it cannot be read. Hits whose
  // offsets do not lie in the text are dropped: they could not be shown.
  function parseAnalysis(value, text) {
    var doc = parseDocument(value);
    text = String(text);
    if (doc === null || typeof doc !== 'object' || !Array.isArray(doc.hits)) return null;
    var hits = [];
    doc.hits.forEach(function (h) {
      if (h === null || typeof h !== 'object') return;
      var s = h.start16;
      var e = h.end16;
      if (!isOffset(s) || !isOffset(e) || e <= s || e > text.length) return;
      var kind = h.kind === 'variant' || h.kind === 'allowed' ? h.kind : 'exact';
      var word = memberText(h, 'word');
      hits.push({
        word: word !== '' ? word : text.slice(s, e),
        found: text.slice(s, e),
        start: s,
        end: e,
        kind: kind,
        reasons: Array.isArray(h.reasons) ? h.reasons.filter(function (r) { return typeof r === 'string'; }) : [],
        allowedBy: kind === 'allowed' ? memberText(h, 'allowedBy') : '',
        fenlei: memberText(h, 'fenlei'),
        shuoming: memberText(h, 'shuoming'),
        tihuan: memberText(h, 'tihuan'),
        source: h.source === 'personal' ? 'personal' : 'official',
        lists: LIST_EDITIONS.indexOf(h.lists) !== -1 ? h.lists : '',
        field: HIT_FIELDS.indexOf(h.field) !== -1 ? h.field : '',
        picture: isOffset(h.picture) && h.picture > 0 ? h.picture : 0,
        pictureLine: isOffset(h.pictureLine) && h.pictureLine > 0 ? h.pictureLine : 0
      });
    });
    hits.sort(function (a, b) { return a.start - b.start || a.end - b.end; });
    // The program lists a bounded number of hits; `omitted` says how many more there were.
    var omitted = doc.truncated === true && isOffset(doc.omitted) ? doc.omitted : 0;
    return {
      hits: hits, entries: parseEntries(Array.isArray(doc.entries) ? doc.entries : []), omitted: omitted,
      kind: typeof doc.kind === 'string' ? doc.kind : ''
    };
  }

  // Why the program could not analyse a text ({"error": "..."}), or ''
  // when the answer is no such refusal.
  function analysisFailure(value) {
    var doc = parseDocument(value);
    if (doc === null || typeof doc !== 'object' || Array.isArray(doc.hits)) return '';
    return typeof doc.error === 'string' && doc.error !== '' ? doc.error : '';
  }

  function occurrenceId(word, start, end) {
    return start + '-' + end + ':' + word;
  }

  // Non-overlapping occurrences of one word, ASCII letters folded as the
  // plain check does.
  function wordOccurrences(text, word) {
    var out = [];
    if (word === '') return out;
    var hay = foldAscii(text);
    var key = foldAscii(word);
    var at = hay.indexOf(key);
    while (at !== -1) {
      out.push({ start: at, end: at + key.length });
      at = hay.indexOf(key, at + key.length);
    }
    return out;
  }

  // Of spans that may overlap, those a left-to-right walk keeps: at each
  // place the longest one starting there, the next one only after it ends.
  // The others come back as `dropped`.
  function leftmostLongest(spans) {
    var order = spans.slice().sort(function (a, b) { return a.start - b.start || b.end - a.end; });
    var kept = [];
    var dropped = [];
    var end = -1;
    order.forEach(function (s) {
      if (s.start >= end) {
        kept.push(s);
        end = s.end;
      } else {
        dropped.push(s);
      }
    });
    return { kept: kept, dropped: dropped };
  }

  function isIgnored(ignored, id) {
    if (!ignored) return false;
    return typeof ignored.has === 'function' ? ignored.has(id) : ignored.indexOf(id) !== -1;
  }

  // A normalised character for comparing an allow phrase with the text it
  // was matched in: full-width forms folded, ASCII letters folded.
  function comparable(c) {
    return foldAscii(c.normalize ? c.normalize('NFKC') : c);
  }

  var NOISE = /^[\s\u3000\u00a0\u200b-\u200d\ufeff!-\/:-@\[-`{-~\u2000-\u206f\u3001-\u3003\u3008-\u3011\u3014-\u301f\uff01-\uff0f\uff1a-\uff20\uff3b-\uff40\uff5b-\uff65·•*]$/;

  // Where the allow phrase that covers [start, end) stands in the text: the
  // phrase written as it is, else with noise characters between its
  // characters or other widths. null when it cannot be told (a traditional
  // or look-alike spelling): the caller keeps to the hit.
  // `folded` (optional): the text's foldAscii, for many calls on one text.
  function phraseSpan(text, start, end, phrase, folded) {
    if (phrase === '') return null;
    var hay = folded || foldAscii(text);
    var key = foldAscii(phrase);
    for (var a = Math.max(0, end - key.length); a <= start; a++) {
      if (hay.startsWith(key, a)) return { start: a, end: a + key.length };
    }
    var want = Array.from(phrase).map(comparable).filter(function (c) { return !NOISE.test(c); });
    if (want.length === 0) return null;
    var reach = Math.max(0, start - 4 * phrase.length);
    for (var from = reach; from <= start; from++) {
      var pos = from;
      var k = 0;
      while (pos < text.length && k < want.length) {
        var cp = text.codePointAt(pos);
        var ch = String.fromCodePoint(cp);
        var c = comparable(ch);
        if (c === want[k]) k += 1;
        else if (k === 0 || !NOISE.test(ch) || ch === '\n') break;
        pos += ch.length;
      }
      if (k === want.length && pos >= end) return { start: from, end: pos };
    }
    return null;
  }

  // Every occurrence of a result, each with its status (active, allowed or
  // ignored), grouped by word, the groups in the order of their first place.
  // With an analysis the occurrences are its hits, and the plain check's
  // entries add only what lies past a list the program cut short. Without
  // one the entries' words are searched as the plain check matches them, a
  // left-to-right walk taking the longest word at each place. A word found
  // only inside another word's place is no group of its own; an entry the
  // page cannot find at all is trusted and stays counted.
  function buildOccurrences(shown, entries, analysis, ignored) {
    shown = String(shown);
    entries = (entries || []).map(readEntry);
    var hits = analysis && Array.isArray(analysis.hits) ? analysis.hits : null;
    var groups = [];
    var byWord = new Map();
    var occurrences = [];
    var entryByWord = new Map();
    entries.forEach(function (e) {
      if (e.jixianci !== '' && !entryByWord.has(e.jixianci)) entryByWord.set(e.jixianci, e);
    });

    function groupOf(word, fields) {
      var g = byWord.get(word);
      if (g) return g;
      g = {
        word: word, fenlei: fields.fenlei, shuoming: fields.shuoming, tihuan: fields.tihuan,
        source: fields.source || '', lists: fields.lists || '', fromEntry: entryByWord.has(word),
        fromAnalysis: !!hits, variantOnly: false, occurrences: [], counted: false
      };
      groups.push(g);
      byWord.set(word, g);
      return g;
    }

    function add(word, fields, span, kind, extra) {
      var id = occurrenceId(word, span.start, span.end);
      var occ = {
        id: id, word: word, found: shown.slice(span.start, span.end), start: span.start, end: span.end,
        kind: kind, reasons: extra.reasons || [], allowedBy: extra.allowedBy || '',
        fenlei: fields.fenlei, shuoming: fields.shuoming, tihuan: fields.tihuan,
        source: fields.source || '', lists: fields.lists || '',
        status: kind === 'allowed' ? 'allowed' : (isIgnored(ignored, id) ? 'ignored' : 'active'),
        badgeAt: span.end
      };
      if (kind === 'allowed') {
        if (folded === null) folded = foldAscii(shown);
        var phrase = phraseSpan(shown, span.start, span.end, occ.allowedBy, folded);
        if (phrase) occ.badgeAt = Math.max(phrase.end, span.end);
      }
      groupOf(word, fields).occurrences.push(occ);
      occurrences.push(occ);
    }

    var folded = null;
    var unfound = [];
    if (hits) {
      hits.forEach(function (h) { add(h.word, h, h, h.kind, h); });
      // Hits past the program's bound are not listed; the plain check still
      // names their words, found after the last listed hit.
      if (analysis.omitted > 0) {
        var after = hits.length ? hits[hits.length - 1].end : 0;
        var spans = [];
        entryByWord.forEach(function (e, word) {
          wordOccurrences(shown, word).forEach(function (r) {
            if (r.start >= after) spans.push({ start: r.start, end: r.end, word: word });
          });
        });
        leftmostLongest(spans).kept.forEach(function (r) {
          add(r.word, entryByWord.get(r.word), r, 'exact', {});
        });
      }
    } else {
      var all = [];
      entryByWord.forEach(function (e, word) {
        var found = wordOccurrences(shown, word);
        if (found.length === 0) unfound.push(e);
        found.forEach(function (r) { all.push({ start: r.start, end: r.end, word: word }); });
      });
      leftmostLongest(all).kept.forEach(function (r) {
        add(r.word, entryByWord.get(r.word), r, 'exact', {});
      });
    }

    occurrences.sort(function (a, b) { return a.start - b.start || a.end - b.end; });
    groups.forEach(function (g) { g.occurrences.sort(function (a, b) { return a.start - b.start; }); });
    groups.sort(function (a, b) { return a.occurrences[0].start - b.occurrences[0].start; });
    // The plain check found these; the page cannot say where.
    unfound.forEach(function (e) { groupOf(e.jixianci, e); });

    var counts = { words: 0, active: 0, variants: 0, allowed: 0, ignored: 0 };
    occurrences.forEach(function (o) {
      if (o.status === 'active') {
        counts.active += 1;
        if (o.kind === 'variant') counts.variants += 1;
      } else {
        counts[o.status] += 1;
      }
    });
    groups.forEach(function (g) {
      var active = g.occurrences.some(function (o) { return o.status === 'active'; });
      g.counted = active || g.occurrences.length === 0;
      g.variantOnly = g.occurrences.length > 0 && g.occurrences.every(function (o) { return o.kind === 'variant'; });
      if (g.counted) counts.words += 1;
    });
    return { occurrences: occurrences, groups: groups, counts: counts };
  }

  // `text` (found at `offset` of the shown text) cut into pieces, each with
  // the index of the mark that owns it or -1. Where marks overlap, an active
  // one wins over an ignored one, and that over an allowed one; `last` says a
  // piece ends its mark. `badges` lists the marks whose label follows the
  // piece: at the mark's `badgeAt` (its end unless told otherwise, the end of
  // its allow phrase for an allowed one), or where the mark holding that
  // place ends.
  function segmentMarks(text, offset, marks) {
    text = String(text);
    offset = offset || 0;
    var n = text.length;
    if (n === 0) return [];
    var owner = null;
    var rank = null;
    var badgeEnds = [];
    for (var i = 0; i < marks.length; i++) {
      var at = (isOffset(marks[i].badgeAt) ? marks[i].badgeAt : marks[i].end) - offset;
      if (at >= 1 && at <= n) badgeEnds.push({ mark: i, at: at });
      var s = Math.max(marks[i].start - offset, 0);
      var e = Math.min(marks[i].end - offset, n);
      if (s >= e) continue;
      if (!owner) {
        owner = new Int32Array(n).fill(-1);
        rank = new Int8Array(n);
      }
      var r = STATUS_RANK[marks[i].status] || 3;
      for (var k = s; k < e; k++) {
        if (owner[k] === -1 || r > rank[k]) { owner[k] = i; rank[k] = r; }
      }
    }
    if (!owner && badgeEnds.length === 0) return [{ text: text, mark: -1, last: false, badges: [] }];
    if (!owner) owner = new Int32Array(n).fill(-1);
    // A badge in plain text cuts it there; inside another mark it waits for that mark's end.
    var cuts = new Set();
    badgeEnds.forEach(function (b) {
      if (b.at < n && owner[b.at - 1] === -1 && owner[b.at] === -1) cuts.add(b.at);
    });
    var out = [];
    var from = 0;
    for (var p = 1; p <= n; p++) {
      if (p < n && owner[p] === owner[from] && !cuts.has(p)) continue;
      var m = owner[from];
      out.push({ text: text.slice(from, p), mark: m, last: m !== -1 && marks[m].end - offset === p, badges: [], from: from, to: p });
      from = p;
    }
    // Both in text order: one walk pairs each badge with its piece.
    badgeEnds.sort(function (a, b) { return a.at - b.at || a.mark - b.mark; });
    var q = 0;
    badgeEnds.forEach(function (b) {
      while (out[q].to < b.at) q += 1;
      out[q].badges.push(b.mark);
    });
    out.forEach(function (piece) { delete piece.from; delete piece.to; });
    return out;
  }

  // ---- places in a result ----------------------------------------------------

  var PLACE_NAMES = {
    title: '标题', zhutu: '主图', mswenben: '详情', msimgall: '详情图', skutxt: 'SKU', skuimgall: 'SKU 图'
  };

  // 1-based line and column (in characters) of a UTF-16 offset.
  function textPosition(text, offset) {
    text = String(text);
    offset = Math.max(0, Math.min(offset, text.length));
    var line = 1;
    var lineStart = 0;
    for (var i = 0; i < offset; i++) {
      if (text.charCodeAt(i) === 10) { line += 1; lineStart = i + 1; }
    }
    return { line: line, column: codePoints(text.slice(lineStart, offset)) + 1 };
  }

  // How a result's text is laid out: a product record's fields, an image
  // check's items, or plain text. `images` lists every image item in record
  // order, the order the program reports their text boxes in.
  function recordLayout(kind, shown) {
    shown = String(shown);
    var images = [];
    if (kind === 'lianjie') {
      var fields = parseProductRecord(shown);
      if (fields) {
        fields.forEach(function (f) {
          if (f.images) f.items.forEach(function (item, n) { images.push({ field: f.key, item: item, n: n }); });
        });
        return { type: 'product', fields: fields, images: images };
      }
    } else if (kind === 'chuantu') {
      var items = parseImageList(shown);
      items.forEach(function (item, n) { images.push({ field: '', item: item, n: n }); });
      return { type: 'images', items: items, images: images };
    }
    return { type: 'text', images: images };
  }

  function itemEnd(item) { return item.textStart + item.text.length; }

  // The image item or product field a UTF-16 offset of the shown text lies
  // in: {label, image, line}, with image the index into layout.images (or
  // -1) and line the index of the recognised line (or -1); null elsewhere.
  function placeIn(layout, offset) {
    var i;
    for (i = 0; i < layout.images.length; i++) {
      var img = layout.images[i];
      if (offset >= img.item.addressStart && offset < itemEnd(img.item)) {
        var line = -1;
        img.item.lines.forEach(function (l, k) {
          if (offset >= l.start && offset < l.start + l.text.length) line = k;
        });
        var label = layout.type === 'images' ? '图片 ' + (img.n + 1) : PLACE_NAMES[img.field] + ' ' + (img.n + 1);
        // A picture's recognised lines are named; its address and a failure text are not lines.
        if (line !== -1 && !img.item.failure && !img.item.malformed) label += ' 第 ' + (line + 1) + ' 行';
        return { label: label, image: i, line: line };
      }
    }
    if (layout.type === 'product') {
      for (i = 0; i < layout.fields.length; i++) {
        var f = layout.fields[i];
        if (!f.images && offset >= f.start && offset < f.start + f.text.length) {
          return { label: PLACE_NAMES[f.key], image: -1, line: -1 };
        }
      }
    }
    return null;
  }

  function lineColumnLabel(line, column) {
    return '第 ' + line + ' 行第 ' + column + ' 列';
  }

  // Where an offset lies, as placeIn; plain text (and anything outside the
  // record's parts) by line and column.
  function positionOf(layout, shown, offset) {
    var place = placeIn(layout, offset);
    if (place) return place;
    var p = textPosition(shown, offset);
    return { label: lineColumnLabel(p.line, p.column), image: -1, line: -1 };
  }

  // The place labels of many offsets at once (any order): a text's line and
  // column are counted in one pass, not from the start for each offset.
  function placeLabels(layout, shown, offsets) {
    shown = String(shown);
    var labels = new Array(offsets.length);
    var pending = [];
    offsets.forEach(function (off, i) {
      var place = placeIn(layout, off);
      if (place) labels[i] = place.label;
      else pending.push(i);
    });
    pending.sort(function (a, b) { return offsets[a] - offsets[b]; });
    var pos = 0;
    var line = 1;
    var column = 1;
    pending.forEach(function (i) {
      var target = Math.max(0, Math.min(offsets[i], shown.length));
      for (; pos < target; pos++) {
        var c = shown.charCodeAt(pos);
        if (c === 10) { line += 1; column = 1; continue; }
        // The second half of a surrogate pair is not a character of its own.
        if (c >= 0xDC00 && c <= 0xDFFF && pos > 0) {
          var prev = shown.charCodeAt(pos - 1);
          if (prev >= 0xD800 && prev <= 0xDBFF) continue;
        }
        column += 1;
      }
      labels[i] = lineColumnLabel(line, column);
    });
    return labels;
  }

  // For each recognised line of an item, the strongest status of the
  // occurrences on it ('' for none).
  function lineStatuses(item, occurrences) {
    return item.lines.map(function (l) {
      var best = '';
      occurrences.forEach(function (o) {
        if (o.start < l.start + l.text.length && l.start < o.end &&
            (best === '' || STATUS_RANK[o.status] > STATUS_RANK[best])) best = o.status;
      });
      return best;
    });
  }

  // ---- text boxes of recognised lines --------------------------------------------

  function readBox(b) {
    if (b === null || typeof b !== 'object') return null;
    var out = {};
    var names = ['left', 'top', 'width', 'height'];
    for (var i = 0; i < names.length; i++) {
      var v = b[names[i]];
      if (typeof v !== 'number' || !isFinite(v)) return null;
      out[names[i]] = v;
    }
    return out.width > 0 && out.height > 0 ? out : null;
  }

  // The program's text boxes: {kind, images:[{width, height, lines:[{text, box|null}]}]},
  // or null. An image that cannot be read keeps its place, without boxes.
  function parseTextBoxes(value) {
    var doc = value;
    if (typeof value === 'string') {
      try { doc = JSON.parse(value); } catch (e) { return null; }
    }
    if (doc === null || typeof doc !== 'object' || !Array.isArray(doc.images)) return null;
    if (doc.kind !== 'chuantu' && doc.kind !== 'lianjie') return null;
    var images = doc.images.map(function (img) {
      var w = img && typeof img.width === 'number' && isFinite(img.width) && img.width > 0 ? img.width : 0;
      var h = img && typeof img.height === 'number' && isFinite(img.height) && img.height > 0 ? img.height : 0;
      var lines = img && Array.isArray(img.lines) ? img.lines : [];
      return {
        width: w,
        height: h,
        lines: lines.map(function (l) {
          return { text: memberText(l, 'text'), box: w && h && l ? readBox(l.box) : null };
        })
      };
    });
    return { kind: doc.kind, images: images };
  }

  // The boxes of each image item of a layout (null when it has none), each
  // item's lines paired with the program's lines. The program lists every
  // image item; one that leaves out the unread ones is paired with the read
  // ones. A line whose text differs is looked up by its text instead.
  function assignBoxes(layoutImages, ocrImages) {
    var out = layoutImages.map(function () { return null; });
    if (!Array.isArray(ocrImages)) return out;
    var targets = layoutImages.map(function (x, i) { return i; });
    if (ocrImages.length !== layoutImages.length) {
      var read = targets.filter(function (i) { return !layoutImages[i].item.failure; });
      if (read.length === ocrImages.length) targets = read;
    }
    for (var k = 0; k < targets.length && k < ocrImages.length; k++) {
      var src = ocrImages[k];
      if (!src.width || !src.height) continue;
      var used = new Set();
      var lines = layoutImages[targets[k]].item.lines.map(function (line, j) {
        var cand = src.lines[j];
        var at = cand && (cand.text === '' || cand.text === line.text) && !used.has(j) ? j : -1;
        if (at === -1) {
          for (var m = 0; m < src.lines.length; m++) {
            if (!used.has(m) && src.lines[m].text === line.text) { at = m; break; }
          }
        }
        if (at === -1) return null;
        used.add(at);
        return src.lines[at].box;
      });
      out[targets[k]] = { width: src.width, height: src.height, lines: lines };
    }
    return out;
  }

  // A box in picture pixels placed over the picture shown in a view of
  // viewW × viewH that fits it whole (object-fit: contain), in view pixels;
  // clipped to the picture, null when nothing of it is left.
  function scaleBox(box, srcW, srcH, viewW, viewH) {
    if (!box || !(srcW > 0) || !(srcH > 0) || !(viewW > 0) || !(viewH > 0)) return null;
    var scale = Math.min(viewW / srcW, viewH / srcH);
    var offX = (viewW - srcW * scale) / 2;
    var offY = (viewH - srcH * scale) / 2;
    var left = Math.max(box.left, 0);
    var top = Math.max(box.top, 0);
    var right = Math.min(box.left + box.width, srcW);
    var bottom = Math.min(box.top + box.height, srcH);
    if (right <= left || bottom <= top) return null;
    return {
      left: offX + left * scale,
      top: offY + top * scale,
      width: (right - left) * scale,
      height: (bottom - top) * scale
    };
  }

  // ---- allow phrases --------------------------------------------------------

  // The same rules as the personal words: trimmed, 1 to 100 characters, once.
  function validatePhrase(input, list) {
    var phrase = trimSpace(typeof input === 'string' ? input : '');
    if (hasLoneSurrogate(phrase)) return { error: '内容包含无法识别的字符' };
    if (phrase === '') return { error: '请填写白名单短语' };
    if (codePoints(phrase) > MAX_WORD_CHARS) return { error: '白名单短语最多 100 个字' };
    // The program and the service refuse these too: an invisible phrase, or
    // one with a control character, can neither be seen in the list nor mean anything.
    if (/[\u0000-\u001f\u007f-\u009f]/.test(phrase)) return { error: '白名单短语不能含控制字符' };
    if (!/[^ \u00a0\u00ad\u1680\u180e\u2000-\u200f\u2028-\u202f\u205f-\u2064\u2066-\u2069\u3000\ufeff]/.test(phrase)) {
      return { error: '白名单短语须含可见的文字' };
    }
    if ((list || []).indexOf(phrase) !== -1) return { error: '“' + phrase + '”已在白名单中' };
    return { phrase: phrase };
  }

  var WORD_CHAR = /^[\p{L}\p{N}]$/u;

  // The allow phrase a seller is offered for an occurrence: the text found
  // there with the letter that follows it (最近 for 最, 第一批 for 第一), or
  // the one before it when none follows. Allowing the bare word would allow
  // it everywhere, so it is offered only when it stands alone; `alone` says so.
  function proposeAllowPhrase(shown, occ) {
    shown = String(shown);
    var found = shown.slice(occ.start, occ.end);
    var next = occ.end < shown.length ? String.fromCodePoint(shown.codePointAt(occ.end)) : '';
    if (next !== '' && WORD_CHAR.test(next)) return { phrase: found + next, alone: false };
    var prev = '';
    if (occ.start > 0) {
      var at = occ.start - 1;
      var low = shown.charCodeAt(at);
      if (low >= 0xDC00 && low <= 0xDFFF && at > 0) at -= 1;
      prev = String.fromCodePoint(shown.codePointAt(at));
    }
    if (prev !== '' && WORD_CHAR.test(prev)) return { phrase: prev + found, alone: false };
    return { phrase: found, alone: true };
  }

  // A stored or served phrase list: its non-empty strings, each once.
  function parsePhraseList(value) {
    var list = value;
    if (typeof value === 'string') {
      try { list = JSON.parse(value); } catch (e) { return []; }
    }
    if (!Array.isArray(list)) return [];
    var out = [];
    list.forEach(function (p) {
      if (typeof p === 'string' && p !== '' && out.indexOf(p) === -1) out.push(p);
    });
    return out;
  }

  // ---- reports ---------------------------------------------------------------

  // 原文: the text as it stands where the word was found (蕞佳 for 最佳).
  var CSV_HEADER = ['词', '原文', '类型', '位置', '分类', '说明', '建议替换', '状态'];

  function escapeHtml(value) {
    return String(value == null ? '' : value).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  // One CSV field: a leading = + - @ would make a spreadsheet run the cell as
  // a formula, also after the white space it skips, and so would a leading
  // tab or carriage return; such a cell gets an apostrophe. Quotes when the
  // field needs them.
  function csvCell(value) {
    var s = String(value == null ? '' : value);
    if (/^[\t\r]|^\s*[=+\-@]/.test(s)) s = "'" + s;
    return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }

  function reportRowCells(row) {
    return [row.word, row.found, row.type, row.position, row.fenlei, row.shuoming, row.tihuan, row.status];
  }

  function toCsv(rows) {
    return [CSV_HEADER].concat(rows.map(reportRowCells)).map(function (cells) {
      return cells.map(csvCell).join(',');
    }).join('\r\n') + '\r\n';
  }

  // The report's table: one row per occurrence in text order, each with the
  // text found there, then the counted words the text view could not place.
  function reportRows(layout, shown, built) {
    var places = placeLabels(layout, shown, built.occurrences.map(function (o) { return o.start; }));
    var rows = built.occurrences.map(function (o, i) {
      return {
        word: o.word, found: o.found, type: occurrenceType(o), position: places[i],
        fenlei: o.fenlei, shuoming: o.shuoming, tihuan: o.tihuan, status: occurrenceStatusText(o),
        lists: o.lists || ''
      };
    });
    built.groups.forEach(function (g) {
      if (!g.counted || g.occurrences.length) return;
      rows.push({
        word: g.word, found: '', type: '精确', position: '—',
        fenlei: g.fenlei, shuoming: g.shuoming, tihuan: g.tihuan, status: '需修改'
      });
    });
    return rows;
  }

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  function formatDateTime(d) {
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' +
      pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }

  // The one line that sums a result up, on the page and in the report.
  function resultSummary(counts) {
    var extra = '';
    if (counts.allowed) extra += '，' + counts.allowed + ' 处可能误报（白名单）';
    if (counts.ignored) extra += '，' + counts.ignored + ' 处已忽略';
    if (counts.words === 0) return '未发现需修改的极限词' + extra;
    return '发现 ' + counts.words + ' 个极限词，共 ' + counts.active + ' 处需修改' +
      (counts.variants ? '（其中变体 ' + counts.variants + ' 处）' : '') + extra;
  }

  // What a report says about a result that is empty, failed or partial.
  function reportNotices(facts) {
    var out = [];
    if (facts.broken) out.push('检测结果无法完整显示，下面是程序返回的原始内容，未能标出命中位置。');
    var ended = facts.outcome;
    if (ended && ended.outcome === 'failed') out.push('检测失败：' + (ended.text || '未能完成检测') + '。');
    if (ended && ended.outcome === 'partial') {
      out.push('部分内容未能检测：' + (ended.text || '有内容未能读取') + '。未检测的部分可能还有极限词，请人工核对。');
    }
    if (!facts.listsComplete) out.push('词库未加载，检测结果不完整，可能还有未发现的极限词。');
    if (facts.unreadImages > 0) out.push('有 ' + facts.unreadImages + ' 张图片未能识别，请人工核对这些图片。');
    if (!facts.broken && facts.analysis === 'failed') {
      out.push('变体分析未能完成，只列出了与词库完全一致的词（写法变化的词可能未列出）。');
    } else if (!facts.broken && facts.analysis !== 'done') {
      out.push('没有收到变体分析的结果，只列出了与词库完全一致的词（写法变化的词可能未列出）。');
    }
    if (facts.empty) out.push('检测内容为空。');
    return out;
  }

  var REPORT_CSS = [
    'body{margin:24px;font-family:"Noto Sans CJK SC","Microsoft YaHei",sans-serif;font-size:14px;color:#1d2b27;line-height:1.6}',
    'h1{font-size:20px;margin:0 0 8px;color:#12604b}h2{font-size:16px;margin:22px 0 8px}h3{font-size:14px;margin:14px 0 6px;color:#55665f}',
    '.meta{display:grid;grid-template-columns:auto 1fr;gap:2px 12px;margin:0 0 10px}.meta dt{color:#8a9a94}.meta dd{margin:0}',
    '.summary{font-weight:600}.notice{padding:6px 10px;border-radius:6px;background:#fff6dc;color:#7a5a00}',
    'pre{white-space:pre-wrap;overflow-wrap:anywhere;font-family:inherit;margin:0;padding:8px 10px;background:#f8faf9;border:1px solid #edf2f0;border-radius:6px}',
    'mark{padding:0 1px;border-radius:3px}mark.s-active{background:#ffe08a;color:#8a2a0b;font-weight:600}mark.k-variant.s-active{background:#ffd0a8}',
    'mark.s-allowed,mark.s-ignored{background:#eceff1;color:#78909c;text-decoration:line-through}',
    '.badge{margin:0 2px;padding:0 5px;border-radius:8px;background:#fbe3d4;color:#9a3b0b;font-size:11px}.badge.s-allowed,.badge.s-ignored{background:#eceff1;color:#607d8b}',
    '.item{display:flex;gap:12px;margin:8px 0;page-break-inside:avoid}.pic{position:relative;flex:none;width:220px;align-self:flex-start}',
    '.pic img{display:block;width:100%;height:auto;border:1px solid #dce5e1;border-radius:4px}.pic .nopic{padding:20px 8px;text-align:center;color:#8a9a94;border:1px solid #dce5e1}',
    '.box{position:absolute;border:2px solid #c0392b;box-sizing:border-box}.box.s-allowed,.box.s-ignored{border-color:#90a4ae;border-style:dashed}',
    '.lines{flex:1;min-width:0}.line{white-space:pre-wrap;overflow-wrap:anywhere}.failure{color:#c0392b}.addr{color:#8a9a94;font-size:11px;overflow-wrap:anywhere}',
    'table{border-collapse:collapse;width:100%;font-size:13px}th,td{border:1px solid #dce5e1;padding:4px 6px;text-align:left;vertical-align:top;overflow-wrap:anywhere}th{background:#f4f7f6}',
    // The hit table's columns keep set widths: on a narrow page (PDF) the
    // automatic layout squeezed the short ones down to a character a line.
    'table.hits{table-layout:fixed}table.hits th{white-space:nowrap;overflow:hidden;text-overflow:clip}',
    'tr.s-allowed td,tr.s-ignored td{color:#78909c}footer{margin-top:24px;color:#8a9a94;font-size:12px}'
  ].join('\n');

  function markedHtml(text, offset, occurrences) {
    return segmentMarks(text, offset, occurrences).map(function (seg) {
      var html = escapeHtml(seg.text);
      if (seg.mark !== -1) {
        var o = occurrences[seg.mark];
        html = '<mark class="k-' + o.kind + ' s-' + o.status + '">' + html + '</mark>';
      }
      seg.badges.forEach(function (b) {
        var badge = occurrenceBadge(occurrences[b]);
        if (badge) html += '<span class="badge s-' + occurrences[b].status + '">' + escapeHtml(badge) + '</span>';
      });
      return html;
    }).join('');
  }

  function pct(n) { return (Math.round(n * 100) / 100) + '%'; }

  function reportImage(report, index, alt) {
    var src = safeImageSrc((report.imageSrcs || [])[index] || '');
    if (!src) return '<div class="pic"><div class="nopic">无预览</div></div>';
    var html = '<div class="pic"><img src="' + escapeHtml(src) + '" alt="' + escapeHtml(alt) + '">';
    var boxes = (report.boxes || [])[index];
    var item = report.layout.images[index].item;
    if (boxes) {
      lineStatuses(item, report.occurrences).forEach(function (status, k) {
        // Placed in percent of the picture, so the box follows it at any size.
        var b = status ? scaleBox(boxes.lines[k], boxes.width, boxes.height, boxes.width, boxes.height) : null;
        if (!b) return;
        html += '<span class="box s-' + status + '" style="left:' + pct(b.left / boxes.width * 100) +
          ';top:' + pct(b.top / boxes.height * 100) + ';width:' + pct(b.width / boxes.width * 100) +
          ';height:' + pct(b.height / boxes.height * 100) + '"></span>';
      });
    }
    return html + '</div>';
  }

  function reportItem(report, index, label, showAddress) {
    var item = report.layout.images[index].item;
    var html = '<div class="item">' + reportImage(report, index, label) + '<div class="lines"><div><b>' +
      escapeHtml(label) + '</b></div>';
    if (showAddress && item.address) html += '<div class="addr">' + markedHtml(item.address, item.addressStart, report.occurrences) + '</div>';
    if (item.failure) {
      html += '<div class="line failure">' + markedHtml(item.text, item.textStart, report.occurrences) + '</div>';
    } else if (item.lines.length === 0 || (item.lines.length === 1 && item.lines[0].text === '')) {
      html += '<div class="line">（未识别到文字）</div>';
    } else {
      item.lines.forEach(function (l) {
        html += '<div class="line">' + markedHtml(l.text, l.start, report.occurrences) + '</div>';
      });
    }
    return html + '</div></div>';
  }

  function reportContent(report) {
    var layout = report.layout;
    var shown = String(report.shown);
    if (layout.type === 'product') {
      var html = '';
      var index = 0;
      layout.fields.forEach(function (f) {
        html += '<h3>' + escapeHtml(f.label) + '</h3>';
        if (!f.images) {
          html += f.text === '' ? '<p>（无内容）</p>' : '<pre>' + markedHtml(f.text, f.start, report.occurrences) + '</pre>';
          return;
        }
        if (f.items.length === 0) html += '<p>（无图片）</p>';
        f.items.forEach(function (item, n) {
          html += reportItem(report, index, f.label + ' ' + (n + 1), true);
          index += 1;
        });
      });
      return html;
    }
    if (layout.type === 'images') {
      if (layout.items.length === 0) return '<p>（没有识别结果）</p>';
      return layout.items.map(function (item, n) {
        var name = (report.imageNames || [])[n] || '图片 ' + (n + 1);
        return reportItem(report, n, '图片 ' + (n + 1) + (name !== '图片 ' + (n + 1) ? '：' + name : ''), false);
      }).join('');
    }
    return shown === '' ? '<p>（无内容）</p>' : '<pre>' + markedHtml(shown, 0, report.occurrences) + '</pre>';
  }

  // Each column's share of the hit table, in CSV_HEADER order.
  var COLUMN_WIDTHS = [10, 10, 13, 12, 9, 20, 11, 15];

  // The hit table of a report: one row per report row, the allowed and
  // ignored ones muted.
  function hitsTableHtml(rows) {
    if (rows.length === 0) return '<p>没有命中的词。</p>';
    var html = '<table class="hits"><colgroup>' + COLUMN_WIDTHS.map(function (w) {
      return '<col style="width:' + w + '%">';
    }).join('') + '</colgroup><thead><tr>' +
      CSV_HEADER.map(function (h) { return '<th>' + escapeHtml(h) + '</th>'; }).join('') + '</tr></thead><tbody>';
    rows.forEach(function (row) {
      var cls = row.status.indexOf('可能误报') === 0 ? 's-allowed' : (row.status.indexOf('已忽略') === 0 ? 's-ignored' : 's-active');
      html += '<tr class="' + cls + '">' + reportRowCells(row).map(function (c) { return '<td>' + escapeHtml(c) + '</td>'; }).join('') + '</tr>';
    });
    return html + '</tbody></table>';
  }

  // The whole report as one self-contained page: inline style, no script,
  // every text escaped. `report`: {kindLabel, checkedAt, scopeLabel,
  // listsDate, summary, notices, kind, shown, layout, occurrences, rows,
  // imageSrcs, imageNames, boxes}.
  function reportHtml(report) {
    var meta = [['检测类型', report.kindLabel], ['检测时间', report.checkedAt], ['检测范围', report.scopeLabel]];
    if (report.listsDate) meta.push(['词库日期', report.listsDate]);
    var html = '<!doctype html>\n<html lang="zh-CN"><head><meta charset="utf-8">' +
      '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src data: http: https:; style-src \'unsafe-inline\'">' +
      '<title>极限词检测报告</title><style>' + REPORT_CSS + '</style></head><body>' +
      '<h1>极限词检测报告</h1><dl class="meta">';
    meta.forEach(function (m) { html += '<dt>' + escapeHtml(m[0]) + '</dt><dd>' + escapeHtml(m[1]) + '</dd>'; });
    html += '</dl><p class="summary">' + escapeHtml(report.summary) + '</p>';
    (report.notices || []).forEach(function (n) { html += '<p class="notice">' + escapeHtml(n) + '</p>'; });
    html += '<h2>检测内容</h2>' + reportContent(report) + '<h2>命中明细</h2>' + hitsTableHtml(report.rows);
    return html + '<footer>极限词检测 生成于 ' + escapeHtml(report.checkedAt) + '</footer></body></html>\n';
  }

  // ---- whole-shop checks -----------------------------------------------------

  var MAX_BATCH_LINKS = 2000;
  var MAX_LINK_CHARS = 4096;
  // A link in a share text: the characters an address may hold, ASCII only,
  // so the Chinese words and brackets around it are left out.
  var LINK_RE = /https?:\/\/[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=%]+/gi;
  var TRAILING = /[.,;:!?'*]$/;
  var AUTHORITY_RE = /^([^@\/?#]*@)?([a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*|\[[0-9a-f:.]+\])(:\d{1,5})?$/i;

  function count(s, c) { return s.split(c).length - 1; }

  // Punctuation that closes a sentence or a bracket around the link is not
  // part of it; a closing bracket stays when the link opened it.
  function trimLink(url) {
    for (;;) {
      var last = url.charAt(url.length - 1);
      if (TRAILING.test(last)) { url = url.slice(0, -1); continue; }
      if (last === ')' && count(url, '(') < count(url, ')')) { url = url.slice(0, -1); continue; }
      if (last === ']' && count(url, '[') < count(url, ']')) { url = url.slice(0, -1); continue; }
      return url;
    }
  }

  function linkHost(url) {
    var m = /^https?:\/\/([^\/?#]*)/i.exec(url);
    return m && AUTHORITY_RE.test(m[1]) ? m[1] : '';
  }

  // Two spellings of one address: scheme and host ignore case.
  function linkKey(url) {
    var m = /^(https?:\/\/)([^\/?#]*)(.*)$/i.exec(url);
    return m ? m[1].toLowerCase() + m[2].toLowerCase() + m[3] : url;
  }

  // Every web address in pasted text or a file of links (one a line, share
  // texts, CSV cells), trimmed, without repeats, in the order they appear.
  function extractLinks(text) {
    return mergeLinks([], [typeof text === 'string' ? text : '']);
  }

  // The links in `list` followed by those in `more` not seen yet.
  function mergeLinks(list, more) {
    var out = [];
    var seen = new Set();
    list.concat(more).forEach(function (text) {
      (String(text).match(LINK_RE) || []).forEach(function (raw) {
        var url = trimLink(raw);
        if (url.length > MAX_LINK_CHARS || linkHost(url) === '') return;
        var key = linkKey(url);
        if (seen.has(key)) return;
        seen.add(key);
        out.push(url);
      });
    });
    return out;
  }

  // 45秒, 1分05秒, 2小时03分05秒.
  function formatDuration(ms) {
    var s = typeof ms === 'number' && isFinite(ms) && ms > 0 ? Math.round(ms / 1000) : 0;
    var h = Math.floor(s / 3600);
    var m = Math.floor((s % 3600) / 60);
    s %= 60;
    if (h) return h + '小时' + pad2(m) + '分' + pad2(s) + '秒';
    if (m) return m + '分' + pad2(s) + '秒';
    return s + '秒';
  }

  function batchTimeText(batchState, elapsedMs, etaMs) {
    if (batchState === 'done' || batchState === 'cancelled') return '用时 ' + formatDuration(elapsedMs);
    var text = '已用 ' + formatDuration(elapsedMs);
    if (batchState === 'paused') return text + '，已暂停';
    if (typeof etaMs !== 'number' || !isFinite(etaMs) || etaMs < 0) return text + '，正在估算剩余时间';
    return text + '，预计还需 ' + formatDuration(etaMs);
  }

  var BATCH_STATES = ['idle', 'running', 'paused', 'done', 'cancelled'];
  var ITEM_STATUSES = ['waiting', 'running', 'done', 'failed', 'skipped'];
  var ITEM_STATUS_NAMES = { waiting: '等待中', running: '检测中', done: '已完成', failed: '失败', skipped: '已跳过' };

  function count0(v) { return typeof v === 'number' && isFinite(v) && v >= 0 ? Math.floor(v) : 0; }
  function msOrNull(v) { return typeof v === 'number' && isFinite(v) && v >= 0 ? v : null; }
  function textOf(v) { return typeof v === 'string' ? v : (typeof v === 'number' && isFinite(v) ? String(v) : ''); }

  function parseJson(value) {
    if (typeof value !== 'string') return value;
    try { return JSON.parse(value); } catch (e) { return null; }
  }

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

  function readBatchItem(raw, i) {
    var it = isObject(raw) ? raw : {};
    var categories = [];
    if (isObject(it.categories)) {
      Object.keys(it.categories).forEach(function (name) {
        var n = count0(it.categories[name]);
        if (name !== '' && n > 0) categories.push({ name: name, hits: n });
      });
    }
    var id = textOf(it.id);
    return {
      id: id === '' ? '#' + (i + 1) : id,
      kind: it.kind === 'chuantu' ? 'chuantu' : 'lianjie',
      source: textOf(it.source),
      status: ITEM_STATUSES.indexOf(it.status) === -1 ? 'waiting' : it.status,
      why: textOf(it.why),
      title: textOf(it.title),
      count: count0(it.count),
      // What the item's analysis counts: places to change, of them variants,
      // and allowed places (not counted). null: an item kept by an earlier
      // version, counted from its plain check alone.
      places: typeof it.places === 'number' ? count0(it.places) : null,
      variants: count0(it.variants),
      allowed: count0(it.allowed),
      worst: textOf(it.worst),
      categories: categories
    };
  }

  // The program's batch state, every member checked; null when it cannot be read.
  function parseBatchState(value) {
    var doc = parseJson(value);
    if (!isObject(doc)) return null;
    var items = Array.isArray(doc.items) ? doc.items.map(readBatchItem) : [];
    var cur = isObject(doc.current) ? { index: count0(doc.current.index), source: textOf(doc.current.source) } : null;
    return {
      id: textOf(doc.id),
      state: BATCH_STATES.indexOf(doc.state) === -1 ? 'idle' : doc.state,
      total: typeof doc.total === 'number' ? count0(doc.total) : items.length,
      finished: count0(doc.finished),
      failed: count0(doc.failed),
      current: cur,
      elapsedMs: msOrNull(doc.elapsedMs) || 0,
      etaMs: msOrNull(doc.etaMs),
      resumed: doc.resumed === true,
      error: textOf(doc.error),
      items: items
    };
  }

  // The images the program's dialog picked: ids and names only.
  function parseBatchImages(value) {
    var doc = parseJson(value);
    var list = isObject(doc) && Array.isArray(doc.images) ? doc.images : [];
    var out = [];
    var seen = new Set();
    list.forEach(function (img) {
      if (!isObject(img)) return;
      var id = textOf(img.id);
      if (id === '' || seen.has(id)) return;
      seen.add(id);
      out.push({ id: id, name: textOf(img.name) || id, size: count0(img.size) });
    });
    return out;
  }

  // One finished item's full result, or {id, error}; null when unreadable.
  function parseBatchDetail(value) {
    var doc = parseJson(value);
    if (!isObject(doc)) return null;
    var id = textOf(doc.id);
    if (typeof doc.error === 'string' && doc.error !== '') return { id: id, error: doc.error };
    if (doc.kind !== 'lianjie' && doc.kind !== 'chuantu') return { id: id, error: '结果无法识别' };
    var boxes = doc.textBoxes == null ? null : parseTextBoxes(doc.textBoxes);
    // The analysis stays the program's document (read where it is drawn);
    // an item kept by an earlier version has none.
    var analysis = parseJson(doc.analysis == null ? null : doc.analysis);
    return {
      id: id,
      kind: doc.kind,
      source: textOf(doc.source),
      entries: parseEntries(doc.entries),
      shown: textOf(doc.shown),
      textBoxes: boxes && boxes.kind === doc.kind ? boxes : null,
      analysis: isObject(analysis) ? analysis : null
    };
  }

  function itemStatusName(status) {
    return Object.prototype.hasOwnProperty.call(ITEM_STATUS_NAMES, status) ? ITEM_STATUS_NAMES[status] : '';
  }

  // What a batch row is called: the product's title or the file's name,
  // else its address.
  function batchItemLabel(item) {
    return item.title || item.source || (item.kind === 'chuantu' ? '图片' : '链接');
  }

  // The hits cell of a batch row: the words counted, and below them the
  // places to change (variants among them) and the allowed places, which do
  // not count. An item of an earlier version has only its words.
  function batchHitsText(item) {
    var out = { count: String(item.count), places: '', title: '' };
    if (item.status !== 'done' || item.places == null) return out;
    if (item.places > 0) out.places = item.places + ' 处' + (item.variants ? '（变体 ' + item.variants + '）' : '');
    if (item.allowed > 0) out.places += (out.places ? '，' : '') + '白名单 ' + item.allowed;
    out.title = item.count + ' 个极限词，' + item.places + ' 处需修改' +
      (item.variants ? '（其中变体 ' + item.variants + ' 处）' : '') +
      (item.allowed ? '；另有 ' + item.allowed + ' 处可能误报（白名单），不计入' : '');
    return out;
  }

  function batchItemStatusText(item) {
    var name = itemStatusName(item.status);
    if (item.status === 'done' && item.why) return '部分内容未能检测：' + item.why;
    return (item.status === 'failed' || item.status === 'skipped') && item.why ? name + '：' + item.why : name;
  }

  // The numbers at the top of a batch report: items, items with hits, the
  // failed and skipped ones with why, hits by category (most first), and the
  // places to change, variants and allowed places. `counts` (optional): per
  // item, the counts of its report as the seller decided them (ignored
  // places left out); otherwise the program's, and for an item of an earlier
  // version one place a word.
  function batchSummary(items, counts) {
    var s = {
      total: items.length, done: 0, withHits: 0, hits: 0, places: 0, variants: 0, allowed: 0,
      failed: 0, skipped: 0, waiting: 0, problems: [], categories: []
    };
    var byName = new Map();
    items.forEach(function (it, i) {
      if (it.status === 'done') s.done += 1;
      else if (it.status === 'failed') s.failed += 1;
      else if (it.status === 'skipped') s.skipped += 1;
      else s.waiting += 1;
      if (it.status === 'failed' || it.status === 'skipped' || (it.status === 'done' && it.why)) {
        var partly = it.status === 'done';
        s.problems.push({ index: i + 1, label: batchItemLabel(it), source: it.source, status: partly ? '部分内容未能检测' : itemStatusName(it.status), why: it.why });
      }
      if (it.status !== 'done') return;
      if (it.count > 0) s.withHits += 1;
      s.hits += it.count;
      var c = counts && counts[i];
      if (c) {
        s.places += c.active;
        s.variants += c.variants;
        s.allowed += c.allowed;
      } else {
        s.places += it.places == null ? it.count : it.places;
        s.variants += it.variants;
        s.allowed += it.allowed;
      }
      it.categories.forEach(function (c) {
        var row = byName.get(c.name);
        if (!row) {
          row = { name: c.name, hits: 0, items: 0 };
          byName.set(c.name, row);
          s.categories.push(row);
        }
        row.hits += c.hits;
        row.items += 1;
      });
    });
    s.categories.sort(function (a, b) { return b.hits - a.hits || b.items - a.items; });
    return s;
  }

  // Everything one item's part of the batch report shows, from its full
  // result. Link items keep their pictures' addresses (the program puts the
  // pictures in when it saves); the page never holds a batch image's data.
  // The item's analysis is its result, as in a single check; an item kept by
  // an earlier version (or whose analysis failed) is shown from its plain
  // check, and `analysis` says so: 'done', 'none' or 'failed' (`analysisError`
  // holds why).
  function batchItemReport(item, detail, ignored) {
    var out = { item: item, detail: detail, rows: [], report: null, analysis: 'none', analysisError: '' };
    if (!detail || detail.error || item.status !== 'done') return out;
    var layout = recordLayout(detail.kind, detail.shown);
    var analysis = null;
    if (detail.analysis) {
      out.analysisError = analysisFailure(detail.analysis);
      analysis = out.analysisError ? null : parseAnalysis(detail.analysis, detail.shown);
      if (!analysis && !out.analysisError) out.analysisError = '结果无法识别';
      out.analysis = analysis ? 'done' : 'failed';
    }
    var built = buildOccurrences(detail.shown, detail.entries, analysis, ignored || null);
    var srcs = layout.images.map(function (x) { return detail.kind === 'lianjie' ? x.item.address : ''; });
    var names = layout.images.map(function (x, n) {
      return detail.kind === 'chuantu' && layout.images.length === 1 ? item.title || item.source : '';
    });
    out.rows = reportRows(layout, detail.shown, built);
    out.report = {
      kind: detail.kind, shown: detail.shown, layout: layout, occurrences: built.occurrences, counts: built.counts,
      rows: out.rows, imageSrcs: srcs, imageNames: names,
      boxes: detail.textBoxes ? assignBoxes(layout.images, detail.textBoxes.images) : null
    };
    return out;
  }

  var BATCH_CSV_HEADER = ['序号', '商品/图片', '来源', '检测状态'].concat(CSV_HEADER);

  // The batch as one table: every hit with its item; an item without hits
  // (or not checked) has one row that says why.
  function batchCsv(parts) {
    var lines = [BATCH_CSV_HEADER];
    parts.forEach(function (p, i) {
      var head = [String(i + 1), batchItemLabel(p.item), p.item.source, batchItemStatusText(p.item)];
      if (p.item.status === 'done' && !p.report) head[3] = '结果无法读取' + (p.detail && p.detail.error ? '：' + p.detail.error : '');
      // Without its analysis an item lists only the words written as in the lists.
      if (p.report && p.analysis === 'failed') head[3] += '（变体分析失败，只列出与词库完全一致的词）';
      if (p.rows.length === 0) {
        var blank = CSV_HEADER.slice(1).map(function () { return ''; });
        lines.push(head.concat(blank, [p.item.status === 'done' && p.report ? (p.item.why ? '未发现极限词（部分内容未能检测）' : '未发现极限词') : '']));
        return;
      }
      p.rows.forEach(function (row) { lines.push(head.concat(reportRowCells(row))); });
    });
    return lines.map(function (cells) { return cells.map(csvCell).join(','); }).join('\r\n') + '\r\n';
  }

  var BATCH_CSS = [
    '.item-sec{margin:18px 0 0;padding-top:8px;border-top:2px solid #dce5e1}.item-sec h2{margin:0 0 4px}',
    '.src{color:#55665f;font-size:12px;overflow-wrap:anywhere}.st-failed,.st-skipped{color:#c0392b}',
    'table.small{width:auto;min-width:50%}'
  ].join('\n');

  // What an item's report says when it is drawn from its plain check alone.
  function batchAnalysisNotice(part) {
    if (part.analysis === 'failed') {
      return '变体分析失败（' + part.analysisError + '），这一项只列出了与词库完全一致的词。';
    }
    if (part.analysis === 'none') return '这一项由旧版本检测并保存，没有变体分析，只列出了与词库完全一致的词。';
    return '';
  }

  // The batch report as one self-contained page, every text escaped.
  // `batch`: {createdAt, listsDate, scopeLabel, batchId, notices, parts: [batchItemReport…]}.
  function batchReportHtml(batch) {
    var parts = batch.parts || [];
    var s = batchSummary(parts.map(function (p) { return p.item; }),
      parts.map(function (p) { return p.report ? p.report.counts : null; }));
    var meta = [['批次', batch.batchId || '—'], ['生成时间', batch.createdAt]];
    if (batch.scopeLabel) meta.push(['检测范围', batch.scopeLabel]);
    if (batch.listsDate) meta.push(['词库日期', batch.listsDate]);
    var html = '<!doctype html>\n<html lang="zh-CN"><head><meta charset="utf-8">' +
      '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src data: http: https:; style-src \'unsafe-inline\'">' +
      '<title>批量检测报告</title><style>' + REPORT_CSS + '\n' + BATCH_CSS + '</style></head><body>' +
      '<h1>批量检测报告</h1><dl class="meta">';
    meta.forEach(function (m) { html += '<dt>' + escapeHtml(m[0]) + '</dt><dd>' + escapeHtml(m[1]) + '</dd>'; });
    html += '</dl><h2>汇总</h2><table class="small"><tbody>' +
      [['检测项目', s.total], ['已完成', s.done], ['有命中的项目', s.withHits], ['命中总数', s.hits],
        ['需修改处数', s.places], ['其中变体', s.variants], ['可能误报（白名单，不计入）', s.allowed],
        ['失败', s.failed], ['已跳过', s.skipped], ['未检测', s.waiting]].map(function (r) {
        return '<tr><th>' + escapeHtml(r[0]) + '</th><td>' + escapeHtml(r[1]) + '</td></tr>';
      }).join('') + '</tbody></table>';
    (batch.notices || []).forEach(function (n) { html += '<p class="notice">' + escapeHtml(n) + '</p>'; });
    html += '<h3>按类别统计</h3>';
    if (s.categories.length === 0) {
      html += '<p>没有命中的类别。</p>';
    } else {
      html += '<table class="small"><thead><tr><th>类别</th><th>命中数</th><th>项目数</th></tr></thead><tbody>' +
        s.categories.map(function (c) {
          return '<tr><td>' + escapeHtml(c.name) + '</td><td>' + c.hits + '</td><td>' + c.items + '</td></tr>';
        }).join('') + '</tbody></table>';
    }
    if (s.problems.length) {
      html += '<h3>失败和跳过的项目</h3><table><thead><tr><th>序号</th><th>商品/图片</th><th>状态</th><th>原因</th></tr></thead><tbody>' +
        s.problems.map(function (p) {
          return '<tr><td>' + p.index + '</td><td>' + escapeHtml(p.label) + (p.source && p.source !== p.label ?
            '<div class="src">' + escapeHtml(p.source) + '</div>' : '') + '</td><td>' + escapeHtml(p.status) +
            '</td><td>' + escapeHtml(p.why || '—') + '</td></tr>';
        }).join('') + '</tbody></table>';
    }
    parts.forEach(function (p, i) {
      var it = p.item;
      var label = batchItemLabel(it);
      html += '<section class="item-sec"><h2>' + (i + 1) + '. ' + escapeHtml(label) + '</h2>';
      if (it.source && it.source !== label) html += '<div class="src">' + escapeHtml(it.source) + '</div>';
      html += '<p class="st-' + it.status + '">状态：' + escapeHtml(batchItemStatusText(it)) + '</p>';
      if (!p.report) {
        if (it.status === 'done') html += '<p class="notice">结果无法读取' + (p.detail && p.detail.error ? '：' + escapeHtml(p.detail.error) : '') + '</p>';
        html += '</section>';
        return;
      }
      html += '<p class="summary">' + escapeHtml(resultSummary(p.report.counts)) + '</p>';
      var note = batchAnalysisNotice(p);
      if (note) html += '<p class="notice">' + escapeHtml(note) + '</p>';
      html += hitsTableHtml(p.rows) +
        '<h3>检测内容</h3>' + reportContent(p.report) + '</section>';
    });
    return html + '<footer>极限词检测 生成于 ' + escapeHtml(batch.createdAt) + '</footer></body></html>\n';
  }

  return {
    listState: listState,
    listsComplete: listsComplete,
    cleanNotice: cleanNotice,
    parseOutcome: parseOutcome,
    resultView: resultView,
    NO_TEXT: NO_TEXT,
    RECORD_SEP: RECORD_SEP,
    ITEM_SEP: ITEM_SEP,
    PART_SEP: PART_SEP,
    PRODUCT_FIELDS: PRODUCT_FIELDS,
    memberText: memberText,
    readEntry: readEntry,
    parseEntries: parseEntries,
    foldAscii: foldAscii,
    findRanges: findRanges,
    clipRanges: clipRanges,
    splitSegments: splitSegments,
    isFailureText: isFailureText,
    isNoText: isNoText,
    splitRecognised: splitRecognised,
    parseImageItems: parseImageItems,
    parseProductRecord: parseProductRecord,
    parseImageList: parseImageList,
    replacedTextFor: replacedTextFor,
    safeImageSrc: safeImageSrc,
    productUrl: productUrl,
    validateEntry: validateEntry,
    parseStoredList: parseStoredList,
    removeWord: removeWord,
    entrySource: entrySource,
    reasonLabels: reasonLabels,
    occurrenceType: occurrenceType,
    occurrenceBadge: occurrenceBadge,
    occurrenceStatusText: occurrenceStatusText,
    parseAnalysis: parseAnalysis,
    analysisFailure: analysisFailure,
    phraseSpan: phraseSpan,
    buildOccurrences: buildOccurrences,
    segmentMarks: segmentMarks,
    textPosition: textPosition,
    recordLayout: recordLayout,
    positionOf: positionOf,
    lineStatuses: lineStatuses,
    parseTextBoxes: parseTextBoxes,
    assignBoxes: assignBoxes,
    scaleBox: scaleBox,
    validatePhrase: validatePhrase,
    proposeAllowPhrase: proposeAllowPhrase,
    parsePhraseList: parsePhraseList,
    escapeHtml: escapeHtml,
    csvCell: csvCell,
    toCsv: toCsv,
    reportRows: reportRows,
    formatDateTime: formatDateTime,
    placeLabels: placeLabels,
    resultSummary: resultSummary,
    reportNotices: reportNotices,
    reportHtml: reportHtml,
    hitsTableHtml: hitsTableHtml,
    MAX_BATCH_LINKS: MAX_BATCH_LINKS,
    extractLinks: extractLinks,
    mergeLinks: mergeLinks,
    formatDuration: formatDuration,
    batchTimeText: batchTimeText,
    parseBatchState: parseBatchState,
    parseBatchImages: parseBatchImages,
    parseBatchDetail: parseBatchDetail,
    itemStatusName: itemStatusName,
    batchItemLabel: batchItemLabel,
    batchItemStatusText: batchItemStatusText,
    batchSummary: batchSummary,
    batchItemReport: batchItemReport,
    batchHitsText: batchHitsText,
    batchCsv: batchCsv,
    batchReportHtml: batchReportHtml
  };
}));
