// The variant analysis: its occurrences with the seller's decisions, their
// marks in a text, the replacement text and the allow phrases. Pure; node tests it.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory(require('./logic-records.js'));
  else root.wgLogicAnalysis = factory(root.wgLogicRecords);
})(typeof self !== 'undefined' ? self : this, function (records) {
  'use strict';

  var MAX_WORD_CHARS = records.MAX_WORD_CHARS;
  var memberText = records.memberText;
  var readEntry = records.readEntry;
  var parseEntries = records.parseEntries;
  var foldAscii = records.foldAscii;
  var parseProductRecord = records.parseProductRecord;
  var parseImageList = records.parseImageList;
  var trimSpace = records.trimSpace;
  var codePoints = records.codePoints;
  var hasLoneSurrogate = records.hasLoneSurrogate;

  // ---- the variant analysis ------------------------------------------------

  // The analysis names why a disguised occurrence still counts; a seller reads
  // them in these words. The order is the analysis's own.
  var REASON_LABELS = {
    width: '全角',
    traditional: '繁体',
    lookalike: '形近字',
    numeral: '数字写法',
    separator: '插入符号'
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
    try {
      return JSON.parse(value);
    } catch (e) {
      return null;
    }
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
        reasons: Array.isArray(h.reasons)
          ? h.reasons.filter(function (r) {
              return typeof r === 'string';
            })
          : [],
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
    hits.sort(function (a, b) {
      return a.start - b.start || a.end - b.end;
    });
    // The program lists a bounded number of hits; `omitted` says how many more there were.
    var omitted = doc.truncated === true && isOffset(doc.omitted) ? doc.omitted : 0;
    return {
      hits: hits,
      entries: parseEntries(Array.isArray(doc.entries) ? doc.entries : []),
      omitted: omitted,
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
    var order = spans.slice().sort(function (a, b) {
      return a.start - b.start || b.end - a.end;
    });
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

  var NOISE =
    /^[\s\u3000\u00a0\u200b-\u200d\ufeff!-/:-@[-`{-~\u2000-\u206f\u3001-\u3003\u3008-\u3011\u3014-\u301f\uff01-\uff0f\uff1a-\uff20\uff3b-\uff40\uff5b-\uff65·•*]$/;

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
    var want = Array.from(phrase)
      .map(comparable)
      .filter(function (c) {
        return !NOISE.test(c);
      });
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
        word: word,
        fenlei: fields.fenlei,
        shuoming: fields.shuoming,
        tihuan: fields.tihuan,
        source: fields.source || '',
        lists: fields.lists || '',
        fromEntry: entryByWord.has(word),
        fromAnalysis: !!hits,
        variantOnly: false,
        occurrences: [],
        counted: false
      };
      groups.push(g);
      byWord.set(word, g);
      return g;
    }

    function add(word, fields, span, kind, extra) {
      var id = occurrenceId(word, span.start, span.end);
      var occ = {
        id: id,
        word: word,
        found: shown.slice(span.start, span.end),
        start: span.start,
        end: span.end,
        kind: kind,
        reasons: extra.reasons || [],
        allowedBy: extra.allowedBy || '',
        fenlei: fields.fenlei,
        shuoming: fields.shuoming,
        tihuan: fields.tihuan,
        source: fields.source || '',
        lists: fields.lists || '',
        status: kind === 'allowed' ? 'allowed' : isIgnored(ignored, id) ? 'ignored' : 'active',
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
      hits.forEach(function (h) {
        add(h.word, h, h, h.kind, h);
      });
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
        found.forEach(function (r) {
          all.push({ start: r.start, end: r.end, word: word });
        });
      });
      leftmostLongest(all).kept.forEach(function (r) {
        add(r.word, entryByWord.get(r.word), r, 'exact', {});
      });
    }

    occurrences.sort(function (a, b) {
      return a.start - b.start || a.end - b.end;
    });
    groups.forEach(function (g) {
      g.occurrences.sort(function (a, b) {
        return a.start - b.start;
      });
    });
    groups.sort(function (a, b) {
      return a.occurrences[0].start - b.occurrences[0].start;
    });
    // The plain check found these; the page cannot say where.
    unfound.forEach(function (e) {
      groupOf(e.jixianci, e);
    });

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
      var active = g.occurrences.some(function (o) {
        return o.status === 'active';
      });
      g.counted = active || g.occurrences.length === 0;
      g.variantOnly =
        g.occurrences.length > 0 &&
        g.occurrences.every(function (o) {
          return o.kind === 'variant';
        });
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
        if (owner[k] === -1 || r > rank[k]) {
          owner[k] = i;
          rank[k] = r;
        }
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
      out.push({
        text: text.slice(from, p),
        mark: m,
        last: m !== -1 && marks[m].end - offset === p,
        badges: [],
        from: from,
        to: p
      });
      from = p;
    }
    // Both in text order: one walk pairs each badge with its piece.
    badgeEnds.sort(function (a, b) {
      return a.at - b.at || a.mark - b.mark;
    });
    var q = 0;
    badgeEnds.forEach(function (b) {
      while (out[q].to < b.at) q += 1;
      out[q].badges.push(b.mark);
    });
    out.forEach(function (piece) {
      delete piece.from;
      delete piece.to;
    });
    return out;
  }

  // ---- replacement -------------------------------------------------------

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
        var lines = item.lines.map(function (l) {
          return piece(l.text, l.start);
        });
        blocks.push('【图片 ' + (n + 1) + '】\n' + lines.join('\n'));
      });
      text = blocks.join('\n\n');
    } else {
      text = piece(shown, 0);
    }
    return { text: text, replaced: total.replaced, left: total.left };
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
      if (low >= 0xdc00 && low <= 0xdfff && at > 0) at -= 1;
      prev = String.fromCodePoint(shown.codePointAt(at));
    }
    if (prev !== '' && WORD_CHAR.test(prev)) return { phrase: prev + found, alone: false };
    return { phrase: found, alone: true };
  }

  // A stored or served phrase list: its non-empty strings, each once.
  function parsePhraseList(value) {
    var list = value;
    if (typeof value === 'string') {
      try {
        list = JSON.parse(value);
      } catch (e) {
        return [];
      }
    }
    if (!Array.isArray(list)) return [];
    var out = [];
    list.forEach(function (p) {
      if (typeof p === 'string' && p !== '' && out.indexOf(p) === -1) out.push(p);
    });
    return out;
  }

  return {
    REASON_LABELS: REASON_LABELS,
    STATUS_RANK: STATUS_RANK,
    isOffset: isOffset,
    reasonLabels: reasonLabels,
    occurrenceType: occurrenceType,
    occurrenceBadge: occurrenceBadge,
    occurrenceStatusText: occurrenceStatusText,
    LIST_EDITIONS: LIST_EDITIONS,
    HIT_FIELDS: HIT_FIELDS,
    parseDocument: parseDocument,
    parseAnalysis: parseAnalysis,
    analysisFailure: analysisFailure,
    occurrenceId: occurrenceId,
    wordOccurrences: wordOccurrences,
    leftmostLongest: leftmostLongest,
    isIgnored: isIgnored,
    comparable: comparable,
    NOISE: NOISE,
    phraseSpan: phraseSpan,
    buildOccurrences: buildOccurrences,
    segmentMarks: segmentMarks,
    replaceOccurrences: replaceOccurrences,
    replacedTextFor: replacedTextFor,
    validatePhrase: validatePhrase,
    WORD_CHAR: WORD_CHAR,
    proposeAllowPhrase: proposeAllowPhrase,
    parsePhraseList: parsePhraseList
  };
});
