/*
 * Extraction script for product pages.
 *
 * The program runs this text in the main frame at every load end of its
 * fetch window, so it may arrive several times in one document. It waits
 * until the page has settled, reads title, images, description and SKUs,
 * and hands them back once per document:
 *   lygetjs('todaim', '{"biaoti":…,"zhutu":…,"mswenben":…,"msimgall":…,"skutxt":…,"skuimgall":…}')
 * Image lists are absolute http(s) addresses joined by "|@|@|".
 *
 * Plain ES5 on purpose: pages may carry old polyfills, and jQuery may or may
 * not be there, so nothing here relies on it.
 */
(function (global) {
  'use strict';

  var IMAGE_SEPARATOR = '|@|@|';
  var KEYS = ['biaoti', 'zhutu', 'mswenben', 'msimgall', 'skutxt', 'skuimgall'];
  var MAX_TEXT = 20000;
  var POLL_MS = 300;
  var STABLE_POLLS = 4; // about a second without change
  var MAX_POLLS = 27; // about eight seconds once the document is complete
  var GIVE_UP_POLLS = 100; // about thirty seconds, for a document that never completes
  var MAIN_IMAGES_WITHOUT_LAYOUT = 5;
  var RUN_FLAG = '__wordguardExtraction';
  var LAZY_ATTRIBUTES = ['data-src', 'data-lazy-src', 'data-original', 'data-lazy', 'data-ks-lazyload'];

  // ---- pure helpers (also used by the tests under web/test/) ----

  function str(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  // An absolute http(s) address for `src` read against `base`, or ''.
  function absoluteUrl(src, base) {
    src = str(src).replace(/^[\s\u0000-\u001f]+|[\s\u0000-\u001f]+$/g, '');
    if (!src) return '';
    var href = '';
    try {
      href = base ? new URL(src, base).href : new URL(src).href;
    } catch (e) {
      return '';
    }
    return /^https?:\/\//i.test(href) ? href : '';
  }

  // Absolute addresses, in order, each once, blanks and non-http(s) dropped.
  function uniqueUrls(sources, base, exclude) {
    var seen = {};
    var out = [];
    var i;
    if (exclude) for (i = 0; i < exclude.length; i++) seen['~' + exclude[i]] = true;
    for (i = 0; i < (sources ? sources.length : 0); i++) {
      var url = absoluteUrl(sources[i], base);
      if (!url || seen['~' + url]) continue;
      seen['~' + url] = true;
      out.push(url);
    }
    return out;
  }

  function joinImageList(urls) {
    return (urls || []).join(IMAGE_SEPARATOR);
  }

  // Visible text tidied: blanks inside a line collapsed, lines trimmed, empty
  // lines dropped; at most `limit` characters, never half a surrogate pair.
  function normaliseText(text, limit) {
    var lines = str(text).replace(/\r\n?/g, '\n').split('\n');
    var out = [];
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i].replace(/[ \t\f\v\u00a0\u200b]+/g, ' ').replace(/^ +| +$/g, '');
      if (line) out.push(line);
    }
    var joined = out.join('\n');
    if (limit && joined.length > limit) {
      joined = joined.slice(0, limit);
      var last = joined.charCodeAt(joined.length - 1);
      if (last >= 0xd800 && last <= 0xdbff) joined = joined.slice(0, -1);
    }
    return joined;
  }

  function singleLine(text) {
    return normaliseText(text).replace(/\n/g, ' ');
  }

  // og:title, else the first heading, else the document title.
  function chooseTitle(ogTitle, firstHeading, documentTitle) {
    var candidates = [ogTitle, firstHeading, documentTitle];
    for (var i = 0; i < candidates.length; i++) {
      var t = singleLine(candidates[i]);
      if (t) return t;
    }
    return '';
  }

  // The address an image element stands for: a lazy loader's attribute wins
  // over `src`, which is often only a placeholder until the image is seen.
  function imageSource(getAttribute, currentSrc) {
    for (var i = 0; i < LAZY_ATTRIBUTES.length; i++) {
      var v = str(getAttribute(LAZY_ATTRIBUTES[i])).replace(/^\s+|\s+$/g, '');
      if (v && !/^data:/i.test(v)) return v;
    }
    var src = str(currentSrc) || str(getAttribute('src'));
    return /^data:/i.test(src) ? '' : src;
  }

  // Product pictures, not icons: large in the file or large on the screen.
  function isLargeImage(size) {
    return (size.naturalWidth >= 300 && size.naturalHeight >= 300) || (size.width >= 200 && size.height >= 200);
  }

  function makeRecord(fields) {
    var record = {};
    for (var i = 0; i < KEYS.length; i++) record[KEYS[i]] = str(fields && fields[KEYS[i]]);
    return record;
  }

  function isEmptyRecord(record) {
    for (var i = 0; i < KEYS.length; i++) if (record[KEYS[i]]) return false;
    return true;
  }

  // ---- reading a document ----

  function list(nodes) {
    var out = [];
    for (var i = 0; nodes && i < nodes.length; i++) out.push(nodes[i]);
    return out;
  }

  function all(root, selector) {
    try {
      return list(root.querySelectorAll(selector));
    } catch (e) {
      return [];
    }
  }

  function first(root, selector) {
    try {
      return root.querySelector(selector);
    } catch (e) {
      return null;
    }
  }

  function elementText(el) {
    if (!el) return '';
    var t = el.innerText;
    if (typeof t !== 'string') t = el.textContent;
    return str(t);
  }

  function metaContent(doc, property) {
    var el = first(doc, 'meta[property="' + property + '"]') || first(doc, 'meta[name="' + property + '"]');
    return el ? str(el.getAttribute('content')) : '';
  }

  function sourceOf(img) {
    return imageSource(function (name) {
      return img.getAttribute(name);
    }, img.currentSrc);
  }

  function sourcesOf(imgs) {
    var out = [];
    for (var i = 0; i < imgs.length; i++) out.push(sourceOf(imgs[i]));
    return out;
  }

  function baseOf(doc) {
    return str(doc.baseURI) || str(doc.location && doc.location.href);
  }

  // Runs one reading step; a failing step leaves its field empty and the
  // others still go out.
  function guarded(fn, fallback) {
    try {
      return fn();
    } catch (e) {
      return fallback;
    }
  }

  function isDemoProductPage(doc) {
    var marker = first(doc, 'meta[name="wordguard-demo"]');
    return !!marker && marker.getAttribute('content') === 'product';
  }

  function readDemoProductPage(doc) {
    var base = baseOf(doc);
    var fields = {};
    fields.biaoti = guarded(function () {
      return singleLine(elementText(first(doc, '#title')));
    }, '');
    fields.zhutu = guarded(function () {
      return joinImageList(uniqueUrls(sourcesOf(all(doc, '#main-images img')), base));
    }, '');
    fields.mswenben = guarded(function () {
      return normaliseText(elementText(first(doc, '#description')), MAX_TEXT);
    }, '');
    fields.msimgall = guarded(function () {
      return joinImageList(uniqueUrls(sourcesOf(all(doc, '#description img')), base));
    }, '');
    fields.skutxt = guarded(function () {
      var names = [];
      var skus = all(doc, '.sku');
      for (var i = 0; i < skus.length; i++) {
        var name = singleLine(elementText(first(skus[i], '.sku-name') || skus[i]));
        if (name) names.push(name);
      }
      return names.join('\n');
    }, '');
    fields.skuimgall = guarded(function () {
      return joinImageList(uniqueUrls(sourcesOf(all(doc, '.sku img')), base));
    }, '');
    return makeRecord(fields);
  }

  var DESCRIPTION_SELECTORS = [
    '[itemprop="description"]',
    '#description',
    '#detail',
    '.description',
    'article',
    'main',
    '[role="main"]'
  ];

  function descriptionContainer(doc) {
    for (var i = 0; i < DESCRIPTION_SELECTORS.length; i++) {
      var el = first(doc, DESCRIPTION_SELECTORS[i]);
      if (el && normaliseText(elementText(el))) return el;
    }
    return doc.body || doc.documentElement;
  }

  function imageSize(img) {
    var rect = guarded(function () {
      return img.getBoundingClientRect();
    }, null);
    return {
      naturalWidth: img.naturalWidth || 0,
      naturalHeight: img.naturalHeight || 0,
      width: rect ? rect.width : 0,
      height: rect ? rect.height : 0
    };
  }

  function readGenericPage(doc) {
    var base = baseOf(doc);
    var fields = {};
    fields.biaoti = guarded(function () {
      return chooseTitle(metaContent(doc, 'og:title'), elementText(first(doc, 'h1')), doc.title);
    }, '');
    var container = guarded(function () {
      return descriptionContainer(doc);
    }, null);
    fields.mswenben = guarded(function () {
      return normaliseText(elementText(container), MAX_TEXT);
    }, '');

    var images = guarded(
      function () {
        var ogImages = [];
        var metas = all(doc, 'meta[property="og:image"], meta[name="og:image"]');
        for (var i = 0; i < metas.length; i++) ogImages.push(metas[i].getAttribute('content'));
        var inside = [];
        var outside = [];
        var imgs = all(doc, 'img');
        var split = container && container !== doc.body && container !== doc.documentElement;
        for (var j = 0; j < imgs.length; j++) {
          if (!isLargeImage(imageSize(imgs[j]))) continue;
          var src = sourceOf(imgs[j]);
          if (split && container.contains(imgs[j])) inside.push(src);
          else outside.push(src);
        }
        var main;
        var rest;
        if (split) {
          main = uniqueUrls(ogImages.concat(outside), base);
          rest = inside;
        } else {
          // No description block to tell them apart: the gallery comes first.
          var candidates = uniqueUrls(ogImages.concat(outside), base);
          main = candidates.slice(0, Math.max(MAIN_IMAGES_WITHOUT_LAYOUT, uniqueUrls(ogImages, base).length));
          rest = candidates.slice(main.length);
        }
        return { main: main, rest: uniqueUrls(rest, base, main) };
      },
      { main: [], rest: [] }
    );
    fields.zhutu = joinImageList(images.main);
    fields.msimgall = joinImageList(images.rest);
    fields.skutxt = '';
    fields.skuimgall = '';
    return makeRecord(fields);
  }

  function readPage(doc) {
    return isDemoProductPage(doc) ? readDemoProductPage(doc) : readGenericPage(doc);
  }

  // What changes while a page is still building or loading images.
  function pageSignature(doc) {
    var imgs = all(doc, 'img');
    var parts = [all(doc, '*').length, imgs.length];
    for (var i = 0; i < imgs.length; i++) {
      parts.push(sourceOf(imgs[i]) + (imgs[i].complete ? '+' : '-'));
    }
    var body = doc.body;
    parts.push(body ? body.scrollHeight : 0);
    return parts.join('|');
  }

  // One step further down each time, to wake lazily loading images; true at
  // the bottom.
  function scrollStep(win, doc) {
    var root = doc.scrollingElement || doc.documentElement || doc.body;
    if (!root) return true;
    var viewport = win.innerHeight || 600;
    var top = win.pageYOffset || root.scrollTop || 0;
    if (top + viewport >= root.scrollHeight - 2) return true;
    win.scrollTo(0, top + viewport);
    return false;
  }

  function start(win) {
    var doc = win.document;
    if (!doc || win[RUN_FLAG]) return;
    // Error pages and blank documents are not product pages.
    var protocol = str(win.location && win.location.protocol);
    if (protocol !== 'http:' && protocol !== 'https:' && protocol !== 'file:') return;
    if (typeof win.lygetjs !== 'function') return;
    win[RUN_FLAG] = true;

    var polls = 0;
    var completePolls = 0;
    var stablePolls = 0;
    var lastSignature = null;
    var atBottom = false;
    var reported = false;

    function report() {
      if (reported) return;
      reported = true;
      try {
        if (atBottom) win.scrollTo(0, 0);
      } catch (e) {
        /* only for the person watching */
      }
      var record = guarded(function () {
        return readPage(doc);
      }, makeRecord({}));
      // Nothing readable (a blank or blocked page): stay quiet, so that the
      // person can still get to the product page in this window.
      if (isEmptyRecord(record)) return;
      try {
        win.lygetjs('todaim', JSON.stringify(record));
      } catch (e) {
        /* the program is gone; nothing to tell */
      }
    }

    function poll() {
      try {
        polls++;
        var complete = doc.readyState === 'complete';
        if (complete) completePolls++;
        if (!atBottom)
          atBottom = guarded(function () {
            return scrollStep(win, doc);
          }, true);
        var signature = guarded(function () {
          return pageSignature(doc);
        }, '');
        if (signature === lastSignature) stablePolls++;
        else stablePolls = 0;
        lastSignature = signature;
        var settled = complete && atBottom && stablePolls >= STABLE_POLLS;
        if (settled || completePolls >= MAX_POLLS || polls >= GIVE_UP_POLLS) {
          report();
          return;
        }
      } catch (e) {
        report();
        return;
      }
      win.setTimeout(poll, POLL_MS);
    }

    win.setTimeout(poll, 0);
  }

  var api = {
    IMAGE_SEPARATOR: IMAGE_SEPARATOR,
    KEYS: KEYS,
    absoluteUrl: absoluteUrl,
    uniqueUrls: uniqueUrls,
    joinImageList: joinImageList,
    normaliseText: normaliseText,
    chooseTitle: chooseTitle,
    imageSource: imageSource,
    isLargeImage: isLargeImage,
    makeRecord: makeRecord,
    isEmptyRecord: isEmptyRecord,
    readPage: readPage,
    start: start
  };

  if (global && global.document && typeof global.setTimeout === 'function') {
    start(global);
  } else if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  }
})(typeof window !== 'undefined' ? window : this);
