// The result view's drawing: the checked text with its places marked, the
// record's sections, pictures with their text boxes, and the hit cards. The
// result view (result-view.js) puts them together.
(function () {
  'use strict';

  // page: the shared page (page-base.js)
  function create(page) {
    var L = page.L;
    var W = page.W;
    var state = page.state;
    var el = page.el;

    // The thumbnail's inner size in the result (app.css .thumb-box less its border).
    var THUMB_W = 94;
    var THUMB_H = 70;
    var ROWS_PER_WORD = 30; // occurrence rows shown under one word; the report has all

    function occurrenceMarks() {
      var cur = state.current;
      return cur && cur.built ? cur.built.occurrences : [];
    }

    // Appends `text` (found at `start` of the shown text) with its occurrences
    // marked. The labels beside a mark are drawn from data-label by the style
    // sheet, so the result's text reads as the checked text.
    function appendMarked(parent, text, start) {
      var marks = occurrenceMarks();
      L.segmentMarks(text, start, marks).forEach(function (seg) {
        if (seg.mark === -1) {
          parent.appendChild(document.createTextNode(seg.text));
        } else {
          var occ = marks[seg.mark];
          var mark = el('mark', 'hit hit-' + occ.kind + (occ.status === 'ignored' ? ' hit-ignored' : ''), seg.text);
          mark.setAttribute('data-occ', occ.id);
          parent.appendChild(mark);
        }
        // A variant's label follows its span, an allowed place's the whole allow phrase.
        seg.badges.forEach(function (b) {
          var o = marks[b];
          var badge = L.occurrenceBadge(o);
          if (!badge) return;
          var span = el('span', 'hit-badge badge-' + (o.status === 'active' ? 'variant' : o.status));
          span.setAttribute('data-label', badge);
          span.setAttribute('data-occ', o.id);
          span.title = badge;
          parent.appendChild(span);
        });
      });
      return parent;
    }

    function recordSection(field, label, note) {
      var section = el('section', 'record-section');
      section.setAttribute('data-field', field);
      var head = el('h4');
      head.appendChild(el('span', '', label));
      if (note) head.appendChild(el('span', '', note));
      section.appendChild(head);
      var body = el('div', 'section-body');
      section.appendChild(body);
      return { section: section, body: body };
    }

    // Below this width a view (a thumbnail) shows only the lines with a hit.
    var QUIET_BOXES_FROM = 200;

    // The boxes of an image item's lines, in a view of viewW × viewH: those
    // that hold an occurrence as hits, the other recognised lines quietly in
    // a view large enough for them. Returns how many hit boxes it drew.
    function drawBoxes(parent, index, viewW, viewH) {
      var cur = state.current;
      var boxes = cur && cur.boxes ? cur.boxes[index] : null;
      if (!boxes) return 0;
      var drawn = 0;
      var quiet = viewW >= QUIET_BOXES_FROM;
      L.lineStatuses(cur.layout.images[index].item, occurrenceMarks()).forEach(function (status, k) {
        var r = status || quiet ? L.scaleBox(boxes.lines[k], boxes.width, boxes.height, viewW, viewH) : null;
        if (!r) return;
        var box = el('span', status ? 'ocr-box ocr-box-' + status : 'ocr-line-box');
        box.style.left = r.left + 'px';
        box.style.top = r.top + 'px';
        box.style.width = r.width + 'px';
        box.style.height = r.height + 'px';
        parent.appendChild(box);
        if (status) drawn += 1;
      });
      return drawn;
    }

    function thumbnail(src, alt, index) {
      var safe = L.safeImageSrc(src);
      if (!safe) return el('div', 'image-thumb missing', '无预览');
      var box = el('button', 'thumb-box');
      box.type = 'button';
      box.title = '点击查看大图';
      box.setAttribute('data-image', String(index));
      box.setAttribute('aria-label', '查看大图：' + alt);
      var img = el('img', 'image-thumb');
      img.alt = alt;
      img.loading = 'lazy';
      img.referrerPolicy = 'no-referrer';
      img.onerror = function () {
        if (box.parentNode) box.parentNode.replaceChild(el('div', 'image-thumb missing', '无法显示'), box);
      };
      img.src = safe;
      box.appendChild(img);
      drawBoxes(box, index, THUMB_W, THUMB_H);
      return box;
    }

    // One recognised image: thumbnail, then its lines or its failure text.
    function imageItem(item, index, thumbSrc, alt, withAddress) {
      var row = el('div', 'image-item');
      row.setAttribute('data-image', String(index));
      row.appendChild(thumbnail(thumbSrc, alt, index));
      var textBox = el('div', 'image-text');
      if (withAddress) {
        var cap = el('div', 'image-address');
        cap.title = item.address;
        appendMarked(cap, item.address, item.addressStart);
        textBox.appendChild(cap);
      } else {
        textBox.appendChild(el('div', 'image-address', alt));
      }
      if (item.failure) {
        textBox.appendChild(appendMarked(el('div', 'ocr-failure'), item.text, item.textStart));
      } else if (item.noText) {
        textBox.appendChild(el('div', 'ocr-notext', L.NO_TEXT));
      } else if (item.lines.length === 0 || (item.lines.length === 1 && item.lines[0].text === '')) {
        textBox.appendChild(el('div', 'section-empty', '（未识别到文字）'));
      } else {
        item.lines.forEach(function (line) {
          textBox.appendChild(appendMarked(el('div', 'ocr-line'), line.text, line.start));
        });
      }
      row.appendChild(textBox);
      return row;
    }

    function rawText(body, shown, note) {
      if (note) body.appendChild(el('p', 'raw-note', note));
      var pre = el('pre', 'result-text');
      pre.id = 'result-text';
      body.appendChild(appendMarked(pre, shown, 0));
    }

    function renderProduct(body, shown, layout) {
      if (layout.type !== 'product') {
        rawText(body, shown, '商品数据的格式无法识别，下面是原始内容。');
        return;
      }
      var index = 0;
      layout.fields.forEach(function (f) {
        if (!f.images) {
          var s = recordSection(f.key, f.label, f.text === '' ? '' : Array.from(f.text).length + ' 字');
          if (f.text === '') s.body.appendChild(el('div', 'section-empty', '（无内容）'));
          else s.body.appendChild(appendMarked(el('pre', 'section-text'), f.text, f.start));
          body.appendChild(s.section);
          return;
        }
        var sec = recordSection(f.key, f.label, f.items.length ? f.items.length + ' 张图片' : '');
        if (f.items.length === 0) sec.body.appendChild(el('div', 'section-empty', '（无图片）'));
        f.items.forEach(function (item, n) {
          sec.body.appendChild(imageItem(item, index, item.address, f.label + ' ' + (n + 1), true));
          index += 1;
        });
        body.appendChild(sec.section);
      });
    }

    function renderImageList(body, layout) {
      var items = layout.items;
      var sec = recordSection('images', '图片识别结果', items.length ? items.length + ' 张图片' : '');
      if (items.length === 0) {
        sec.body.appendChild(el('div', 'section-empty', '（没有识别结果）'));
      }
      items.forEach(function (item, n) {
        var picked = state.current.batchItem ? null : state.imageById.get(item.address);
        var name =
          picked && picked.name ? picked.name : (items.length === 1 && state.current.batchName) || '图片 ' + (n + 1);
        sec.body.appendChild(imageItem(item, n, picked ? picked.dataUrl : '', name, false));
      });
      body.appendChild(sec.section);
    }

    // Where a result's image items come from: a link's addresses, or the
    // pictures the user picked.
    function imageSource(index) {
      var cur = state.current;
      var item = cur.layout.images[index].item;
      if (cur.layout.type === 'images') {
        if (cur.batchItem) return { src: '', name: cur.layout.images.length === 1 ? cur.batchName : '' };
        var picked = state.imageById.get(item.address);
        return { src: picked ? picked.dataUrl : '', name: picked && picked.name ? picked.name : '' };
      }
      return { src: item.address, name: '' };
    }

    function occurrenceRow(occ, place) {
      var row = el('div', 'occ occ-' + occ.status);
      row.setAttribute('data-occ', occ.id);
      row.setAttribute('data-status', occ.status);
      row.appendChild(el('span', 'occ-place', place));
      row.appendChild(el('span', 'occ-found', occ.found));
      row.appendChild(
        el(
          'span',
          'occ-kind occ-kind-' + (occ.status === 'active' ? occ.kind : occ.status),
          occ.status === 'allowed' ? L.occurrenceBadge(occ) : L.occurrenceType(occ)
        )
      );
      var actions = el('span', 'occ-actions');
      if (occ.status !== 'allowed') {
        var ignore = el(
          'button',
          occ.status === 'ignored' ? 'occ-btn hit-unignore' : 'occ-btn hit-ignore',
          occ.status === 'ignored' ? '恢复' : '忽略此处'
        );
        ignore.type = 'button';
        ignore.setAttribute('data-occ', occ.id);
        ignore.title = occ.status === 'ignored' ? '重新计入这一处' : '只在这次检测中不计这一处';
        actions.appendChild(ignore);
        var allow = el('button', 'occ-btn hit-allow', '加入白名单');
        allow.type = 'button';
        allow.setAttribute('data-occ', occ.id);
        allow.title = '以后不再把这种说法算作违规';
        actions.appendChild(allow);
      }
      row.appendChild(actions);
      return row;
    }

    function hitItem(group, places, kind) {
      var li = el('li', group.counted ? '' : 'hit-muted');
      li.setAttribute('data-word', group.word);
      li.setAttribute('data-source', group.source);
      if (group.lists) li.setAttribute('data-lists', group.lists);
      var title = el('div', 'hit-title');
      title.appendChild(el('span', 'hit-word', group.word || '（空词）'));
      title.appendChild(el('span', 'source source-' + group.source, group.source === 'personal' ? '个人' : '官方'));
      // Short-video copy is checked against the general lists too; say which words came from them.
      if (kind === W.check.shortVideo && group.lists === 'general') {
        var general = el('span', 'source source-general', '通用词库');
        general.title = '这个词来自通用极限词库，短视频文案同样适用';
        title.appendChild(general);
      }
      if (group.variantOnly) title.appendChild(el('span', 'source source-variant', '仅变体'));
      var active = group.occurrences.filter(function (o) {
        return o.status === 'active';
      }).length;
      var times = group.occurrences.length;
      title.appendChild(
        el(
          'span',
          'hit-count',
          times === 0
            ? ''
            : active === times
              ? '出现 ' + times + ' 处'
              : '出现 ' + times + ' 处，需修改 ' + active + ' 处'
        )
      );
      li.appendChild(title);
      var dl = el('dl', 'hit-fields');
      [
        ['分类', group.fenlei, ''],
        ['说明', group.shuoming, ''],
        ['建议替换', group.tihuan, 'tihuan']
      ].forEach(function (row) {
        dl.appendChild(el('dt', '', row[0]));
        dl.appendChild(el('dd', row[2] && row[1] ? row[2] : '', row[1] || '—'));
      });
      li.appendChild(dl);
      if (times) {
        var rows = el('div', 'occ-list');
        group.occurrences.slice(0, ROWS_PER_WORD).forEach(function (occ) {
          rows.appendChild(occurrenceRow(occ, places.get(occ.id) || ''));
        });
        if (times > ROWS_PER_WORD) {
          rows.appendChild(
            el('div', 'occ-more', '还有 ' + (times - ROWS_PER_WORD) + ' 处未列出，导出报告可查看全部。')
          );
        }
        li.appendChild(rows);
      }
      return li;
    }

    return {
      occurrenceMarks: occurrenceMarks,
      appendMarked: appendMarked,
      drawBoxes: drawBoxes,
      imageSource: imageSource,
      rawText: rawText,
      renderProduct: renderProduct,
      renderImageList: renderImageList,
      hitItem: hitItem
    };
  }

  window.wgResultDraw = { create: create };
})();
