// Where a hit stands in a result (field, picture, line and column) and the
// text boxes of a picture's recognised lines. Pure; node tests it.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) {
    module.exports = factory(require('./logic-records.js'), require('./logic-analysis.js'));
  } else root.wgLogicPlaces = factory(root.wgLogicRecords, root.wgLogicAnalysis);
})(typeof self !== 'undefined' ? self : this, function (records, analysis) {
  'use strict';

  var memberText = records.memberText;
  var parseProductRecord = records.parseProductRecord;
  var parseImageList = records.parseImageList;
  var codePoints = records.codePoints;
  var STATUS_RANK = analysis.STATUS_RANK;

  // ---- places in a result ----------------------------------------------------

  var PLACE_NAMES = {
    title: '标题',
    zhutu: '主图',
    mswenben: '详情',
    msimgall: '详情图',
    skutxt: 'SKU',
    skuimgall: 'SKU 图'
  };

  // 1-based line and column (in characters) of a UTF-16 offset.
  function textPosition(text, offset) {
    text = String(text);
    offset = Math.max(0, Math.min(offset, text.length));
    var line = 1;
    var lineStart = 0;
    for (var i = 0; i < offset; i++) {
      if (text.charCodeAt(i) === 10) {
        line += 1;
        lineStart = i + 1;
      }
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
          if (f.images)
            f.items.forEach(function (item, n) {
              images.push({ field: f.key, item: item, n: n });
            });
        });
        return { type: 'product', fields: fields, images: images };
      }
    } else if (kind === 'chuantu') {
      var items = parseImageList(shown);
      items.forEach(function (item, n) {
        images.push({ field: '', item: item, n: n });
      });
      return { type: 'images', items: items, images: images };
    }
    return { type: 'text', images: images };
  }

  function itemEnd(item) {
    return item.textStart + item.text.length;
  }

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
    pending.sort(function (a, b) {
      return offsets[a] - offsets[b];
    });
    var pos = 0;
    var line = 1;
    var column = 1;
    pending.forEach(function (i) {
      var target = Math.max(0, Math.min(offsets[i], shown.length));
      for (; pos < target; pos++) {
        var c = shown.charCodeAt(pos);
        if (c === 10) {
          line += 1;
          column = 1;
          continue;
        }
        // The second half of a surrogate pair is not a character of its own.
        if (c >= 0xdc00 && c <= 0xdfff && pos > 0) {
          var prev = shown.charCodeAt(pos - 1);
          if (prev >= 0xd800 && prev <= 0xdbff) continue;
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
        if (
          o.start < l.start + l.text.length &&
          l.start < o.end &&
          (best === '' || STATUS_RANK[o.status] > STATUS_RANK[best])
        )
          best = o.status;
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
      try {
        doc = JSON.parse(value);
      } catch (e) {
        return null;
      }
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
    var out = layoutImages.map(function () {
      return null;
    });
    if (!Array.isArray(ocrImages)) return out;
    var targets = layoutImages.map(function (x, i) {
      return i;
    });
    if (ocrImages.length !== layoutImages.length) {
      var read = targets.filter(function (i) {
        return !layoutImages[i].item.failure;
      });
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
            if (!used.has(m) && src.lines[m].text === line.text) {
              at = m;
              break;
            }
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

  return {
    PLACE_NAMES: PLACE_NAMES,
    textPosition: textPosition,
    recordLayout: recordLayout,
    itemEnd: itemEnd,
    placeIn: placeIn,
    lineColumnLabel: lineColumnLabel,
    positionOf: positionOf,
    placeLabels: placeLabels,
    lineStatuses: lineStatuses,
    readBox: readBox,
    parseTextBoxes: parseTextBoxes,
    assignBoxes: assignBoxes,
    scaleBox: scaleBox
  };
});
