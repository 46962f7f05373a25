/*
 * Holds the texts the tour enters, the findings it expects from them, and the scripts it runs in
 * the page. The scripts are function bodies that read their arguments from the array a and need $,
 * $$ and vis in scope where they run. Those meant for waiting give null or false for "not yet",
 * while scripts that act throw an error naming the element they could not use. Texts and expected
 * findings belong together: a change to one usually needs a change to the other.
 */
#pragma once
// What the tour types and looks for, and the page scripts it runs: shared by
// the tour's files (tour.cpp, tour_checks.cpp, tour_reports.cpp).

#include <QString>
#include <QStringList>

namespace wg::tour {

// What the tour types and looks for. The words come from the bundled
// official lists (data/official-*.json) and are what the ordered list walk
// finds in these texts.
inline const QString wenanText =
    QStringLiteral("这款保温杯品质最好，采用国家级工艺，质量第一，绝对放心。");
// Not in reading order: 国家级 stands before 第一 in the text. Keep this order when editing.
inline const QStringList wenanHits = {QStringLiteral("最好"), QStringLiteral("第一"),
                                      QStringLiteral("国家级"), QStringLiteral("绝对")};
inline const QString dyksText =
    QStringLiteral("家人们，这款面霜闭眼入，当天见效，手慢无！私信我领优惠。");
inline const QStringList dyksHits = {QStringLiteral("闭眼入"), QStringLiteral("当天见效"),
                                     QStringLiteral("手慢无"), QStringLiteral("私信我")};
// A personal word that no official list holds.
inline const QString myWord = QStringLiteral("冰点价");
inline const QString myWordFenlei = QStringLiteral("价格误导类");
inline const QString myWordShuoming =
    QStringLiteral("“冰点价”暗示价格已低到极限，无法证明时易构成价格误导。");
inline const QString myWordTihuan = QStringLiteral("优惠价");
// Holds one personal word, 冰点价, and one listed word, 最好, so a check against only one of the two
// sources gives a different result from a check against both.
inline const QString myScopeText = QStringLiteral("今日冰点价，品质最好，欢迎选购。");
inline const QString ocrFailureMark = QStringLiteral("识别失败");
// The reference service's demo products (/demo/item/1 …).
inline constexpr int demoProducts = 11;
// The demo product that writes its words in disguise, and the rows its
// reports must hold for them: the list word, the text found (empty: as the
// OCR engine read it), the reasons its 变体 type names, and where.
inline constexpr int disguisedProduct = 11;
// The strings are UTF-8 and have to go through QString::fromUtf8. verifyDisguisedRows compares
// word and place whole, and looks for reason inside the type cell.
struct DisguisedRow {
    const char* word;
    const char* found;
    const char* reason;
    const char* place;
};
// Each entry has to be matched in both report.csv and batch-report.csv. The minimum of 3 variants
// in tour_reports.cpp is a number of its own and does not follow the length of this array.
inline const DisguisedRow disguisedRows[] = {
    {"最好", "蕞好", "形近字", "标题"},
    {"国家级", "國家級", "繁体", "详情"},
    // PP-OCR reads 全網銷量第1 as written; Tesseract's simplified model
    // reads 全网销量第1, still a 1 for 一.
    {"全网销量第一", "", "数字写法", "主图 1 第 2 行"},
};
// 最 stands only in 最近 there: allowed, not counted.
inline const QString disguisedAllowed = QStringLiteral("最近");
// A disguised word (蕞 for 最) and a place of 最 inside the safe 最近.
inline const QString variantText = QStringLiteral("这款面膜蕞好用，最近卖得很火。");
// 第一 inside a phrase the user allows.
inline const QString allowPhrase = QStringLiteral("第一批");
// 第一 occurs here only as part of 第一批, so allowing that phrase covers its one place in the text.
inline const QString allowText = QStringLiteral("第一批新品今天到货，欢迎选购。");

// Page scripts: constant bodies; every outside value arrives in `a`.
inline const QString jsReady = QStringLiteral(R"js(
  if (!document.body || document.body.dataset.ready !== '1') return null;
  var user = $('#user-name');
  return { mode: document.body.dataset.mode || '', signinNeeded: vis($('#signin-needed')),
           user: user ? user.textContent.trim() : '', path: location.pathname,
           lists: document.body.dataset.lists || '' };
)js");
// Asks for the form and both fields, so that nothing is typed into a page that is only partly
// parsed.
inline const QString jsLoginForm = QStringLiteral(R"js(
  return document.readyState !== 'loading' && !!$('#login-form') && !!$('#login-name') &&
         !!$('#login-password');
)js");
// requestSubmit validates the form and fires its submit event, which a plain submit() would skip.
// Where it does not exist, a click on the button does the same.
inline const QString jsSubmitLogin = QStringLiteral(R"js(
  var form = $('#login-form');
  if (form.requestSubmit) form.requestSubmit($('#login-submit') || undefined); else $('#login-submit').click();
  return true;
)js");
// Gives an empty string when no error is on show, and "shown" for a visible but empty error box,
// so the two cases stay apart.
inline const QString jsLoginError = QStringLiteral(R"js(
  var e = $('#login-error');
  return e && vis(e) ? e.textContent.trim() || 'shown' : '';
)js");
// The checks are needed because a scripted click would work on a hidden element, which a user
// could not reach, and would do nothing, without a word, on a disabled one.
inline const QString jsClick = QStringLiteral(R"js(
  var el = $(a[0]);
  if (!el) throw new Error('no element ' + a[0]);
  if (!vis(el)) throw new Error(a[0] + ' is not shown');
  if (el.disabled) throw new Error(a[0] + ' is disabled');
  el.click();
  return true;
)js");
// Setting value from a script fires no events, so input and change are sent by hand for the page's
// listeners. The result is false when the control did not keep the text as given.
inline const QString jsSetValue = QStringLiteral(R"js(
  var el = $(a[0]);
  if (!el) throw new Error('no element ' + a[0]);
  el.focus();
  el.value = a[1];
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return el.value === a[1];
)js");
// Compares the attribute in script and builds no selector from the argument, so the name needs no
// escaping.
inline const QString jsOpenTab = QStringLiteral(R"js(
  var tab = $$('button.tab').filter(function (b) { return b.dataset.tab === a[0]; })[0];
  if (!tab) throw new Error('no tab ' + a[0]);
  tab.click();
  return true;
)js");
// Sends change only when the value really differs, so choosing the present option sets nothing
// off. A select without the wanted option does not take the value, and the result is false.
inline const QString jsChoose = QStringLiteral(R"js(
  var el = $(a[0]);
  if (!el) throw new Error('no element ' + a[0]);
  if (el.value !== a[1]) {
    el.value = a[1];
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }
  return el.value === a[1];
)js");
inline const QString jsPanelShown = QStringLiteral(R"js(
  return vis(document.getElementById('panel-' + a[0]));
)js");
// Clicks the radio button and does not just set checked, so that the page's own handlers run.
inline const QString jsScope = QStringLiteral(R"js(
  var r = $$('input[name="scope"]').filter(function (x) { return x.value === a[0]; })[0];
  if (!r) throw new Error('no scope ' + a[0]);
  r.click();
  return r.checked;
)js");
// Read this before the action that should bring a new result, then pass it to jsResultChanged. An
// empty string means that no result has a number yet.
inline const QString jsResultSeq = QStringLiteral(R"js(
  var r = $('#result');
  if (!r) throw new Error('no #result');
  return r.getAttribute('data-seq') || '';
)js");
// A missing #result gives false and no error, so a wait simply goes on. Any other number counts as
// a change, not just a higher one.
inline const QString jsResultChanged = QStringLiteral(R"js(
  var r = $('#result');
  return !!r && (r.getAttribute('data-seq') || '') !== a[0];
)js");
// A word is taken from the first source that has it: the list item's own data-word, one on an
// element inside it, the text of a marking element, and last the item's whole text.
inline const QString jsReadResult = QStringLiteral(R"js(
  var r = $('#result');
  var words = $$('#hit-list li').map(function (li) {
    if (li.dataset.word) return li.dataset.word;
    var w = li.querySelector('[data-word]');
    if (w) return w.dataset.word;
    w = li.querySelector('.word, .hit-word, strong, b, mark');
    return (w || li).textContent.trim();
  });
  var body = $('#result-body');
  return {
    kind: r.getAttribute('data-kind') || '',
    count: Number(r.getAttribute('data-count')),
    words: words,
    marks: $$('#result mark.hit').length,
    noHits: vis($('#no-hits')),
    notice: $('#no-hits') ? ($('#no-hits').getAttribute('data-notice') || '') : '',
    text: body ? body.innerText : '',
    fields: $$('#result-body .record-section[data-field]').map(function (s) { return s.dataset.field; })
  };
)js");
// Open if either sign says so: the hidden attribute is gone or the element can be seen.
// jsBusyClosed asks for both signs to be absent, so the two cannot both hold for the same state.
inline const QString jsBusy = QStringLiteral(R"js(
  var b = $('#busy');
  if (!b) throw new Error('no #busy');
  var t = $('#busy-text');
  return { open: !b.hasAttribute('hidden') || vis(b), text: (t || b).textContent.trim() };
)js");
inline const QString jsBusyClosed = QStringLiteral(R"js(
  var b = $('#busy');
  return !!b && b.hasAttribute('hidden') && !vis(b);
)js");
// A scrollWidth above innerWidth means that the page is wider than its window.
inline const QString jsLayout = QStringLiteral(R"js(
  return { scrollWidth: document.documentElement.scrollWidth, innerWidth: window.innerWidth,
           innerHeight: window.innerHeight };
)js");
// Arguments are the file's base64 text, its name and its MIME type. atob gives a string with one
// character per byte, which is copied into a byte array so that the file gets the raw bytes. The
// three events share one DataTransfer and come in the order of a real drag, as a page may prepare
// in the first two for the drop.
inline const QString jsDropImage = QStringLiteral(R"js(
  var zone = $('#chuantu-drop');
  if (!zone) throw new Error('no #chuantu-drop');
  var bin = atob(a[0]);
  var bytes = new Uint8Array(bin.length);
  for (var i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
  var dt = new DataTransfer();
  dt.items.add(new File([bytes], a[1], { type: a[2] }));
  ['dragenter', 'dragover', 'drop'].forEach(function (type) {
    zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
  });
  return true;
)js");
inline const QString jsImageCount = QStringLiteral(R"js(
  var list = $('#chuantu-list');
  if (!list) throw new Error('no #chuantu-list');
  return list.children.length;
)js");
// Null until the list carries data-count, which keeps a list not yet filled in apart from an empty
// one with count 0.
inline const QString jsMineState = QStringLiteral(R"js(
  var list = $('#mine-list');
  if (!list || !list.hasAttribute('data-count')) return null;
  var status = $('#mine-status');
  return { count: Number(list.getAttribute('data-count')),
           has: $$('#mine-list button.mine-remove').some(function (b) { return b.dataset.word === a[0]; }),
           status: status ? status.textContent.trim() : '' };
)js");
// Waits for a word to appear with a[1] true, or to go with a[1] false. The comparison is strict,
// so a[1] has to be a real boolean; a 1 or "true" would never match.
inline const QString jsMineHas = QStringLiteral(R"js(
  var has = $$('#mine-list button.mine-remove').some(function (b) { return b.dataset.word === a[0]; });
  return has === a[1];
)js");
inline const QString jsMineRemove = QStringLiteral(R"js(
  var b = $$('#mine-list button.mine-remove').filter(function (x) { return x.dataset.word === a[0]; })[0];
  if (!b) throw new Error('no remove button for ' + a[0]);
  b.click();
  return true;
)js");
// Only moves the view. It gives true even when the word is not listed, so it proves nothing about
// the list.
inline const QString jsShowMyWord = QStringLiteral(R"js(
  var li = $$('#mine-list li').filter(function (x) { return x.getAttribute('data-word') === a[0]; })[0] ||
           $$('#mine-list button.mine-remove').filter(function (b) { return b.dataset.word === a[0]; })[0];
  if (li) li.scrollIntoView({ block: 'nearest' });
  return true;
)js");
// Tied to one result by the number in a[0]: if another result has taken its place, the answer
// stays null. Any state other than pending ends the wait, so the caller has to look at state
// itself. The badges and muted fields count visible elements, while variants and allowed are the
// numbers the page states.
inline const QString jsAnalysis = QStringLiteral(R"js(
  var r = $('#result');
  if (!r || r.getAttribute('data-seq') !== a[0]) return null;
  var state = r.getAttribute('data-analysis');
  if (state === 'pending' || !state) return null;
  return { state: state,
           variants: Number(r.getAttribute('data-variant-count') || 0),
           allowed: Number(r.getAttribute('data-allowed-count') || 0),
           badges: $$('#result .hit-badge.badge-variant').filter(vis).length,
           muted: $$('#result .hit-allowed').filter(vis).length,
           boxes: Number(r.getAttribute('data-box-count') || 0),
           count: Number(r.getAttribute('data-count')),
           words: $$('#hit-list li[data-word]').map(function (li) { return li.dataset.word; }) };
)js");
// Needs both a count above 0 and at least one box that can be seen; the number alone would not
// show that boxes are drawn.
inline const QString jsBoxes = QStringLiteral(R"js(
  var r = $('#result');
  return !!r && Number(r.getAttribute('data-box-count') || 0) > 0 &&
         $$('#result .ocr-box').filter(vis).length > 0;
)js");
inline const QString jsAllowState = QStringLiteral(R"js(
  var list = $('#allow-list');
  if (!list || !list.hasAttribute('data-count')) return null;
  var status = $('#allow-status');
  return { count: Number(list.getAttribute('data-count')),
           has: $$('#allow-list li').some(function (li) { return li.getAttribute('data-phrase') === a[0]; }),
           status: status ? status.textContent.trim() : '' };
)js");
// Works as jsMineHas does, with the same need for a real boolean in a[1].
inline const QString jsAllowHas = QStringLiteral(R"js(
  var has = $$('#allow-list li').some(function (li) { return li.getAttribute('data-phrase') === a[0]; });
  return has === a[1];
)js");
inline const QString jsAllowRemove = QStringLiteral(R"js(
  var b = $$('#allow-list button.allow-remove').filter(function (x) { return x.getAttribute('data-phrase') === a[0]; })[0];
  if (!b) throw new Error('no remove button for ' + a[0]);
  b.click();
  return true;
)js");
// Takes the selector of the element that carries data-export. Unset and pending both give null;
// any other state, a failure too, is handed back as text.
inline const QString jsExportDone = QStringLiteral(R"js(
  var r = $(a[0]);
  var s = r ? r.getAttribute('data-export') : '';
  return s && s !== 'pending' ? s : null;
)js");
// Complete also covers pictures and other resources of the page, so it comes later than the state
// jsLoginForm is content with.
inline const QString jsDocumentComplete = QStringLiteral(R"js(
  return document.readyState === 'complete';
)js");

}  // namespace wg::tour
