// The four single checks (文案, 短视频文案, 图片, 链接): what is sent to the
// program, cancelling one under way, and the pictures picked for an image check.
(function () {
  'use strict';

  // page: the shared page (page-base.js) and nothing more
  function create(page) {
    var W = page.W;
    var L = page.L;
    var state = page.state;
    var $ = page.node;
    var el = page.el;
    var hasBridge = page.hasBridge;
    var bridge = page.bridge;
    var setStatus = page.setStatus;
    var currentScope = page.currentScope;

    // ---- checks ----------------------------------------------------------------

    function sendCheck(kind, content, statusNode) {
      if (!hasBridge()) {
        setStatus(statusNode, '检测需要在极限词检测程序中使用。', 'error');
        return;
      }
      var scope = currentScope();
      state.scopeOf[kind] = scope;
      state.checkSeq += 1;
      state.pendingBoxes = null;
      state.pendingOutcome = null;
      state.pendingAnalysis = null;
      setStatus(statusNode, '已提交检测，请稍候…');
      state.checking = bridge(W.command.startCheck, kind, content, scope);
    }

    // Asks the program to stop the check under way; its answer (cancelled)
    // still comes as a result.
    function cancelCheck() {
      if (!state.checking) return;
      var button = $('busy-cancel');
      button.disabled = true;
      button.textContent = '正在取消…';
      bridge(W.command.cancelCheck);
    }

    function resetCancel() {
      var button = $('busy-cancel');
      button.hidden = true;
      button.disabled = false;
      button.textContent = '取消检测';
    }

    function checkText(kind) {
      var text = $(kind + '-text').value;
      var status = $(kind + '-status');
      if (text.trim() === '') {
        setStatus(status, kind === 'dyks' ? '请先输入要检测的短视频文案。' : '请先输入要检测的文案。', 'error');
        $(kind + '-text').focus();
        return;
      }
      sendCheck(kind, text, status);
    }

    function checkImages() {
      var status = $('chuantu-status');
      if (state.images.length === 0) {
        setStatus(status, '请先选择或拖入要检测的图片。', 'error');
        return;
      }
      var pending = state.images.some(function (img) {
        return img.dataUrl === '';
      });
      if (pending) {
        setStatus(status, '图片还在读取中，请稍候再试。', 'error');
        return;
      }
      var payload = state.images.map(function (img) {
        state.imageById.set(img.id, img);
        return { img: img.dataUrl, id: img.id };
      });
      sendCheck('chuantu', JSON.stringify(payload), status);
    }

    function checkLink() {
      var input = $('lianjie-url');
      var status = $('lianjie-status');
      var url = L.productUrl(input.value);
      if (url === '') {
        setStatus(
          status,
          input.value.trim() === ''
            ? '请先粘贴商品链接。'
            : '没有找到有效的商品链接，链接应以 http:// 或 https:// 开头。',
          'error'
        );
        input.focus();
        return;
      }
      input.value = url;
      sendCheck('lianjie', url, status);
    }

    // ---- picked images ---------------------------------------------------------

    function addFiles(fileList) {
      var files = Array.prototype.slice.call(fileList || []);
      var skipped = 0;
      files.forEach(function (file) {
        if (!/^image\//i.test(file.type || '')) {
          skipped++;
          return;
        }
        var item = { id: 'tu' + state.nextImage++, name: String(file.name || ''), dataUrl: '' };
        state.images.push(item);
        var reader = new FileReader();
        reader.onload = function () {
          item.dataUrl = typeof reader.result === 'string' ? reader.result : '';
          if (item.dataUrl === '') removeImage(item.id);
          renderImages();
        };
        reader.onerror = function () {
          removeImage(item.id);
          setStatus($('chuantu-status'), '有图片无法读取，已跳过。', 'error');
        };
        reader.readAsDataURL(file);
      });
      setStatus(
        $('chuantu-status'),
        skipped ? '已跳过 ' + skipped + ' 个不是图片的文件。' : '',
        skipped ? 'error' : undefined
      );
      renderImages();
    }

    function removeImage(id) {
      state.images = state.images.filter(function (img) {
        return img.id !== id;
      });
      renderImages();
    }

    function renderImages() {
      var list = $('chuantu-list');
      list.textContent = '';
      state.images.forEach(function (img) {
        var li = el('li');
        li.setAttribute('data-id', img.id);
        var src = L.safeImageSrc(img.dataUrl);
        if (src) {
          var pic = el('img');
          pic.src = src;
          pic.alt = img.name;
          li.appendChild(pic);
        } else {
          li.appendChild(el('div', 'image-thumb missing', '读取中…'));
        }
        li.appendChild(el('span', 'thumb-name', img.name || img.id));
        var remove = el('button', 'thumb-remove chuantu-remove', '×');
        remove.type = 'button';
        remove.title = '移除这张图片';
        remove.setAttribute('aria-label', '移除 ' + (img.name || img.id));
        remove.setAttribute('data-id', img.id);
        li.appendChild(remove);
        list.appendChild(li);
      });
      list.setAttribute('data-count', String(state.images.length));
      $('chuantu-summary').textContent = state.images.length
        ? '已选择 ' + state.images.length + ' 张图片'
        : '未选择图片';
    }

    return {
      resetCancel: resetCancel,
      cancelCheck: cancelCheck,
      checkText: checkText,
      addFiles: addFiles,
      removeImage: removeImage,
      renderImages: renderImages,
      checkImages: checkImages,
      checkLink: checkLink
    };
  }

  window.wgChecks = { create: create };
})();
