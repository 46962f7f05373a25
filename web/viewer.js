// The enlarged view of a result's picture, with the boxes of the lines that
// hold a hit. Esc or a click closes it.
(function () {
  'use strict';

  var L = window.wgLogic;
  var MAX_ZOOM = 4; // small pictures grow, but not into a blur

  // page: {current(), imageSource(index), drawBoxes(parent, index, w, h),
  //        appendMarked(parent, text, start), el(tag, class, text), node(id)}
  function create(page) {
    var el = page.el;
    var $ = page.node;

    function close() {
      var v = $('viewer');
      if (v.hidden) return;
      v.hidden = true;
      $('viewer-stage').textContent = '';
      $('viewer-lines').textContent = '';
    }

    // The picture at the largest size that fits the window.
    function layout(stage, img, index, width, height) {
      var maxW = Math.max(120, window.innerWidth - 120);
      var maxH = Math.max(120, window.innerHeight - 200);
      var scale = Math.min(maxW / width, maxH / height, MAX_ZOOM);
      var w = Math.max(1, Math.round(width * scale));
      var h = Math.max(1, Math.round(height * scale));
      stage.style.width = w + 'px';
      stage.style.height = h + 'px';
      img.style.width = w + 'px';
      img.style.height = h + 'px';
      page.drawBoxes(stage, index, w, h);
    }

    function open(index) {
      var cur = page.current();
      if (!cur || !cur.layout.images[index]) return;
      var src = L.safeImageSrc(page.imageSource(index).src);
      if (!src) return;
      var entry = cur.layout.images[index];
      var name = page.imageSource(index).name;
      var title =
        cur.layout.type === 'images' ? '图片 ' + (entry.n + 1) + (name ? '：' + name : '') : labelOf(cur, entry);
      var stage = $('viewer-stage');
      stage.textContent = '';
      var img = el('img', 'viewer-image');
      img.alt = title;
      img.referrerPolicy = 'no-referrer';
      stage.appendChild(img);
      var boxes = cur.boxes ? cur.boxes[index] : null;
      if (boxes) {
        layout(stage, img, index, boxes.width, boxes.height);
      } else {
        img.onload = function () {
          if (img.naturalWidth && img.naturalHeight) layout(stage, img, index, img.naturalWidth, img.naturalHeight);
        };
      }
      img.onerror = function () {
        stage.textContent = '';
        stage.appendChild(el('div', 'viewer-missing', '图片无法显示'));
      };
      img.src = src;
      $('viewer-title').textContent = title;
      var lines = $('viewer-lines');
      lines.textContent = '';
      var item = entry.item;
      if (item.failure) lines.appendChild(page.appendMarked(el('div', 'ocr-failure'), item.text, item.textStart));
      else {
        item.lines.forEach(function (l) {
          if (l.text !== '') lines.appendChild(page.appendMarked(el('div', 'ocr-line'), l.text, l.start));
        });
      }
      $('viewer').hidden = false;
      $('viewer-close').focus();
    }

    function labelOf(cur, entry) {
      var field = cur.layout.fields.filter(function (f) {
        return f.key === entry.field;
      })[0];
      return (field ? field.label : '') + ' ' + (entry.n + 1);
    }

    $('viewer').addEventListener('click', close);

    return { open: open, close: close };
  }

  window.wgViewer = { create: create };
})();
