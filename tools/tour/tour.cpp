#include "tour.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWidget>
#include <algorithm>
#include <iostream>

#include "app/fetch_window.h"
#include "app/main_window.h"
#include "app/report_saver.h"
#include "platform/config.h"
#include "screenshot.h"

namespace wg::tour {

using namespace std::chrono_literals;

namespace {

// What the tour types and looks for. The words come from the bundled
// official lists (data/official-*.json) and are what the ordered list walk
// finds in these texts.
const QString wenanText =
    QStringLiteral("这款保温杯品质最好，采用国家级工艺，质量第一，绝对放心。");
const QStringList wenanHits = {QStringLiteral("最好"), QStringLiteral("第一"),
                               QStringLiteral("国家级"), QStringLiteral("绝对")};
const QString dyksText = QStringLiteral("家人们，这款面霜闭眼入，当天见效，手慢无！私信我领优惠。");
const QStringList dyksHits = {QStringLiteral("闭眼入"), QStringLiteral("当天见效"),
                              QStringLiteral("手慢无"), QStringLiteral("私信我")};
// A personal word that no official list holds.
const QString myWord = QStringLiteral("冰点价");
const QString myWordFenlei = QStringLiteral("价格误导类");
const QString myWordShuoming =
    QStringLiteral("“冰点价”暗示价格已低到极限，无法证明时易构成价格误导。");
const QString myWordTihuan = QStringLiteral("优惠价");
const QString myScopeText = QStringLiteral("今日冰点价，品质最好，欢迎选购。");
const QString ocrFailureMark = QStringLiteral("识别失败");
// The reference service's demo products (/demo/item/1 …).
constexpr int demoProducts = 11;
// The demo product that writes its words in disguise, and the rows its
// reports must hold for them: the list word, the text found (empty: as the
// OCR engine read it), the reasons its 变体 type names, and where.
constexpr int disguisedProduct = 11;
struct DisguisedRow {
    const char* word;
    const char* found;
    const char* reason;
    const char* place;
};
const DisguisedRow disguisedRows[] = {
    {"最好", "蕞好", "形近字", "标题"},
    {"国家级", "國家級", "繁体", "详情"},
    // PP-OCR reads 全網銷量第1 as written; Tesseract's simplified model
    // reads 全网销量第1, still a 1 for 一.
    {"全网销量第一", "", "数字写法", "主图 1 第 2 行"},
};
// 最 stands only in 最近 there: allowed, not counted.
const QString disguisedAllowed = QStringLiteral("最近");
// A disguised word (蕞 for 最) and a place of 最 inside the safe 最近.
const QString variantText = QStringLiteral("这款面膜蕞好用，最近卖得很火。");
// 第一 inside a phrase the user allows.
const QString allowPhrase = QStringLiteral("第一批");
const QString allowText = QStringLiteral("第一批新品今天到货，欢迎选购。");

// Page scripts: constant bodies; every outside value arrives in `a`.
const QString jsReady = QStringLiteral(R"js(
  if (!document.body || document.body.dataset.ready !== '1') return null;
  var user = $('#user-name');
  return { mode: document.body.dataset.mode || '', signinNeeded: vis($('#signin-needed')),
           user: user ? user.textContent.trim() : '', path: location.pathname,
           lists: document.body.dataset.lists || '' };
)js");
const QString jsLoginForm = QStringLiteral(R"js(
  return document.readyState !== 'loading' && !!$('#login-form') && !!$('#login-name') &&
         !!$('#login-password');
)js");
const QString jsSubmitLogin = QStringLiteral(R"js(
  var form = $('#login-form');
  if (form.requestSubmit) form.requestSubmit($('#login-submit') || undefined); else $('#login-submit').click();
  return true;
)js");
const QString jsLoginError = QStringLiteral(R"js(
  var e = $('#login-error');
  return e && vis(e) ? e.textContent.trim() || 'shown' : '';
)js");
const QString jsClick = QStringLiteral(R"js(
  var el = $(a[0]);
  if (!el) throw new Error('no element ' + a[0]);
  if (!vis(el)) throw new Error(a[0] + ' is not shown');
  if (el.disabled) throw new Error(a[0] + ' is disabled');
  el.click();
  return true;
)js");
const QString jsSetValue = QStringLiteral(R"js(
  var el = $(a[0]);
  if (!el) throw new Error('no element ' + a[0]);
  el.focus();
  el.value = a[1];
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return el.value === a[1];
)js");
const QString jsOpenTab = QStringLiteral(R"js(
  var tab = $$('button.tab').filter(function (b) { return b.dataset.tab === a[0]; })[0];
  if (!tab) throw new Error('no tab ' + a[0]);
  tab.click();
  return true;
)js");
const QString jsChoose = QStringLiteral(R"js(
  var el = $(a[0]);
  if (!el) throw new Error('no element ' + a[0]);
  if (el.value !== a[1]) {
    el.value = a[1];
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }
  return el.value === a[1];
)js");
const QString jsPanelShown = QStringLiteral(R"js(
  return vis(document.getElementById('panel-' + a[0]));
)js");
const QString jsScope = QStringLiteral(R"js(
  var r = $$('input[name="scope"]').filter(function (x) { return x.value === a[0]; })[0];
  if (!r) throw new Error('no scope ' + a[0]);
  r.click();
  return r.checked;
)js");
const QString jsResultSeq = QStringLiteral(R"js(
  var r = $('#result');
  if (!r) throw new Error('no #result');
  return r.getAttribute('data-seq') || '';
)js");
const QString jsResultChanged = QStringLiteral(R"js(
  var r = $('#result');
  return !!r && (r.getAttribute('data-seq') || '') !== a[0];
)js");
const QString jsReadResult = QStringLiteral(R"js(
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
const QString jsBusy = QStringLiteral(R"js(
  var b = $('#busy');
  if (!b) throw new Error('no #busy');
  var t = $('#busy-text');
  return { open: !b.hasAttribute('hidden') || vis(b), text: (t || b).textContent.trim() };
)js");
const QString jsBusyClosed = QStringLiteral(R"js(
  var b = $('#busy');
  return !!b && b.hasAttribute('hidden') && !vis(b);
)js");
const QString jsLayout = QStringLiteral(R"js(
  return { scrollWidth: document.documentElement.scrollWidth, innerWidth: window.innerWidth,
           innerHeight: window.innerHeight };
)js");
const QString jsDropImage = QStringLiteral(R"js(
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
const QString jsImageCount = QStringLiteral(R"js(
  var list = $('#chuantu-list');
  if (!list) throw new Error('no #chuantu-list');
  return list.children.length;
)js");
const QString jsMineState = QStringLiteral(R"js(
  var list = $('#mine-list');
  if (!list || !list.hasAttribute('data-count')) return null;
  var status = $('#mine-status');
  return { count: Number(list.getAttribute('data-count')),
           has: $$('#mine-list button.mine-remove').some(function (b) { return b.dataset.word === a[0]; }),
           status: status ? status.textContent.trim() : '' };
)js");
const QString jsMineHas = QStringLiteral(R"js(
  var has = $$('#mine-list button.mine-remove').some(function (b) { return b.dataset.word === a[0]; });
  return has === a[1];
)js");
const QString jsMineRemove = QStringLiteral(R"js(
  var b = $$('#mine-list button.mine-remove').filter(function (x) { return x.dataset.word === a[0]; })[0];
  if (!b) throw new Error('no remove button for ' + a[0]);
  b.click();
  return true;
)js");
const QString jsShowMyWord = QStringLiteral(R"js(
  var li = $$('#mine-list li').filter(function (x) { return x.getAttribute('data-word') === a[0]; })[0] ||
           $$('#mine-list button.mine-remove').filter(function (b) { return b.dataset.word === a[0]; })[0];
  if (li) li.scrollIntoView({ block: 'nearest' });
  return true;
)js");
const QString jsAnalysis = QStringLiteral(R"js(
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
const QString jsBoxes = QStringLiteral(R"js(
  var r = $('#result');
  return !!r && Number(r.getAttribute('data-box-count') || 0) > 0 &&
         $$('#result .ocr-box').filter(vis).length > 0;
)js");
const QString jsAllowState = QStringLiteral(R"js(
  var list = $('#allow-list');
  if (!list || !list.hasAttribute('data-count')) return null;
  var status = $('#allow-status');
  return { count: Number(list.getAttribute('data-count')),
           has: $$('#allow-list li').some(function (li) { return li.getAttribute('data-phrase') === a[0]; }),
           status: status ? status.textContent.trim() : '' };
)js");
const QString jsAllowHas = QStringLiteral(R"js(
  var has = $$('#allow-list li').some(function (li) { return li.getAttribute('data-phrase') === a[0]; });
  return has === a[1];
)js");
const QString jsAllowRemove = QStringLiteral(R"js(
  var b = $$('#allow-list button.allow-remove').filter(function (x) { return x.getAttribute('data-phrase') === a[0]; })[0];
  if (!b) throw new Error('no remove button for ' + a[0]);
  b.click();
  return true;
)js");
const QString jsExportDone = QStringLiteral(R"js(
  var r = $(a[0]);
  var s = r ? r.getAttribute('data-export') : '';
  return s && s !== 'pending' ? s : null;
)js");
const QString jsDocumentComplete = QStringLiteral(R"js(
  return document.readyState === 'complete';
)js");

QString jsonText(const QJsonValue& v) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}

// The records of a CSV text (RFC 4180: quoted fields may hold commas, quotes
// doubled and line breaks), a leading byte-order mark skipped.
QList<QStringList> parseCsv(QString text) {
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c != QLatin1Char('"')) {
                field += c;
            } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            record << field;
            records << record;
            record.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.isEmpty() || !record.isEmpty()) records << (record << field);
    return records;
}

}  // namespace

Tour::Tour(TourOptions options, MainWindow* window)
    : options_(std::move(options)), window_(window), page_(window->browser()->page()) {}

std::chrono::milliseconds Tour::stepTimeout() const {
    return std::chrono::seconds(options_.stepTimeoutSeconds);
}

void Tour::say(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

void Tour::beginStep(const QString& name) {
    ++stepNumber_;
    step_ = name;
    stepShot_ = QStringLiteral("%1-%2").arg(stepNumber_, 2, 10, QLatin1Char('0')).arg(name);
    stepFailed_ = false;
}

bool Tour::fail(const QString& why) {
    say(step_ + QStringLiteral(": FAILED: ") + why);
    if (!stepFailed_) failures_ << step_;
    stepFailed_ = true;
    return false;
}

bool Tour::screenshot(const QString& name, QWidget* window) {
    QPointer<QWidget> target = window ? window : static_cast<QWidget*>(window_.data());
    if (!target) return fail(QStringLiteral("no window for the screenshot ") + name);
    const QImage image = grabSettled(target);
    if (image.isNull())
        return fail(QStringLiteral("screenshot ") + name + QStringLiteral(" is empty"));
    const QString path = QDir(options_.outDir).filePath(name + QStringLiteral(".png"));
    if (!image.save(path, "PNG")) return fail(QStringLiteral("cannot write ") + path);
    // A view whose content never reached the screen is one flat colour.
    if (sampledColourCount(image) < 8)
        return fail(QStringLiteral("screenshot ") + path + QStringLiteral(" is blank"));
    say(QStringLiteral("  screenshot ") + path);
    return true;
}

bool Tour::abortStep(const QString& why) {
    if (!why.isEmpty()) fail(why);
    screenshot(stepShot_);
    return false;
}

bool Tour::click(const QString& selector) {
    QString error;
    if (!page_.call(jsClick, {selector}, &error))
        return fail(QStringLiteral("cannot click ") + selector + QStringLiteral(": ") + error);
    return true;
}

bool Tour::setValue(const QString& selector, const QString& value) {
    QString error;
    const auto ok = page_.call(jsSetValue, {selector, value}, &error);
    if (!ok || !truthy(*ok))
        return fail(QStringLiteral("cannot fill ") + selector + QStringLiteral(": ") + error);
    return true;
}

bool Tour::openTab(const QString& tab) {
    QString error;
    if (!page_.call(jsOpenTab, {tab}, &error))
        return fail(QStringLiteral("cannot open the tab ") + tab + QStringLiteral(": ") + error);
    if (!page_.waitFor(jsPanelShown, {tab}, 5s, &error))
        return fail(QStringLiteral("#panel-") + tab +
                    QStringLiteral(" not shown after its tab was clicked"));
    return true;
}

bool Tour::checkLayout() {
    QString error;
    const auto v = page_.call(jsLayout, {}, &error);
    if (!v) return fail(QStringLiteral("cannot read the layout: ") + error);
    const QJsonObject o = v->toObject();
    const int scrollWidth = o.value(QLatin1String("scrollWidth")).toInt();
    const int innerWidth = o.value(QLatin1String("innerWidth")).toInt();
    if (scrollWidth > innerWidth)
        return fail(
            QStringLiteral("the page overflows horizontally: scrollWidth %1 > innerWidth %2")
                .arg(scrollWidth)
                .arg(innerWidth));
    return true;
}

bool Tour::waitBusyClosed(std::chrono::milliseconds settle) {
    // Closed, and still closed a little later: the program may open it again
    // right after (sign-in, then the word libraries).
    QString last;
    const auto deadline = std::chrono::steady_clock::now() + stepTimeout();
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!page_.waitFor(jsBusyClosed, {}, left, &last)) break;
        pause(settle);
        const auto again = page_.call(jsBusy, {}, &last);
        if (again && !again->toObject().value(QLatin1String("open")).toBool()) return true;
    }
    const auto busy = page_.call(jsBusy, {}, &last);
    return fail(QStringLiteral("the busy overlay did not close (") +
                (busy ? busy->toObject().value(QLatin1String("text")).toString() : last) +
                QStringLiteral(")"));
}

bool Tour::waitForLibraries(QString* summary) {
    size_t general = 0;
    size_t shortVideo = 0;
    const bool loaded = waitUntil(
        [&] {
            if (!window_) return false;
            const WordLibrary::Snapshot lists = window_->core().library().snapshot();
            general = lists.officialGeneral ? lists.officialGeneral->entries.size() : 0;
            shortVideo = lists.officialShortVideo ? lists.officialShortVideo->entries.size() : 0;
            return general > 0 && shortVideo > 0;
        },
        stepTimeout());
    *summary = QStringLiteral("%1 general and %2 short-video official entries")
                   .arg(general)
                   .arg(shortVideo);
    if (!loaded)
        return fail(QStringLiteral("the official word lists never reached the program (") +
                    *summary + QLatin1Char(')'));
    return true;
}

QString Tour::resultSeq() {
    QString error;
    const auto v = page_.call(jsResultSeq, {}, &error);
    if (!v) {
        fail(QStringLiteral("cannot read #result: ") + error);
        return QStringLiteral("?");
    }
    return v->toString();
}

Tour::Result Tour::waitForResult(const QString& seqBefore, const std::function<void()>& onTick) {
    Result r;
    QString last;
    const auto deadline = std::chrono::steady_clock::now() + stepTimeout();
    bool changed = false;
    waitUntil(
        [&] {
            if (onTick) onTick();
            const auto v = page_.call(jsResultChanged, {seqBefore}, &last, 5s);
            changed = v && truthy(*v);
            return changed || std::chrono::steady_clock::now() >= deadline;
        },
        stepTimeout() + 5s);
    if (!changed) {
        const auto busy = page_.call(jsBusy, {}, &last);
        fail(QStringLiteral("no result within %1 s (busy overlay: %2)")
                 .arg(options_.stepTimeoutSeconds)
                 .arg(busy ? jsonText(*busy) : last));
        return r;
    }
    // The result arrives with the busy overlay still open; the page closes it.
    if (!page_.waitFor(jsBusyClosed, {}, 5s, &last)) {
        fail(QStringLiteral("the busy overlay is still open after the result"));
    }
    const auto v = page_.call(jsReadResult, {}, &last);
    if (!v) {
        fail(QStringLiteral("cannot read the result: ") + last);
        return r;
    }
    const QJsonObject o = v->toObject();
    r.arrived = true;
    r.kind = o.value(QLatin1String("kind")).toString();
    r.count =
        o.value(QLatin1String("count")).isDouble() ? o.value(QLatin1String("count")).toInt() : -1;
    for (const auto& w : o.value(QLatin1String("words")).toArray()) r.words << w.toString();
    r.marks = o.value(QLatin1String("marks")).toInt();
    r.noHitsShown = o.value(QLatin1String("noHits")).toBool();
    r.notice = o.value(QLatin1String("notice")).toString();
    r.bodyText = o.value(QLatin1String("text")).toString();
    for (const auto& f : o.value(QLatin1String("fields")).toArray()) r.fields << f.toString();
    return r;
}

bool Tour::verifyResult(const CheckExpectation& expect, const Result& r) {
    QString line = expect.label + QStringLiteral(": %1 hits").arg(r.count);
    if (!r.words.isEmpty()) line += QStringLiteral(": ") + r.words.join(QStringLiteral(", "));
    say(line);
    bool ok = true;
    if (r.kind != expect.kind)
        ok = fail(QStringLiteral("#result data-kind is \"%1\", expected \"%2\"")
                      .arg(r.kind, expect.kind));
    if (r.count != r.words.size())
        ok = fail(QStringLiteral("#result data-count %1 but #hit-list has %2 entries")
                      .arg(r.count)
                      .arg(r.words.size()));
    if (r.count > 0 && r.marks == 0)
        ok = fail(QStringLiteral("hits but no mark.hit in the result"));
    if (r.count == 0 && !r.noHitsShown)
        ok = fail(QStringLiteral("no hits but #no-hits is not shown"));
    // Every tour step runs with the lists loaded (online) or pushed (offline).
    if (r.count == 0 && r.notice == QLatin1String("lists"))
        ok = fail(QStringLiteral("a clean result says the lists are not loaded"));
    for (const QString& w : expect.hits) {
        if (!r.words.contains(w))
            ok = fail(QStringLiteral("expected hit \"%1\" is missing").arg(w));
    }
    for (const QString& w : expect.absent) {
        if (r.words.contains(w)) ok = fail(QStringLiteral("\"%1\" must not be a hit here").arg(w));
    }
    if (!expect.shownText.isEmpty() && !r.bodyText.contains(expect.shownText))
        ok = fail(QStringLiteral("the result does not show \"%1\"").arg(expect.shownText));
    for (const QString& f : expect.fields) {
        if (!r.fields.contains(f))
            ok = fail(QStringLiteral("no result section for \"%1\" (sections: %2)")
                          .arg(f, r.fields.join(QStringLiteral(", "))));
    }
    return ok;
}

bool Tour::stepReady() {
    QString last;
    const auto v = page_.waitFor(jsReady, {}, stepTimeout(), &last);
    if (!v)
        return fail(
            QStringLiteral("the interface page did not get ready (body[data-ready=\"1\"]): ") +
            last);
    const QJsonObject o = v->toObject();
    const QString mode = o.value(QLatin1String("mode")).toString();
    const QString expected =
        options_.offline ? QStringLiteral("offline") : QStringLiteral("online");
    if (mode != expected)
        return fail(
            QStringLiteral("the page is in mode \"%1\", expected \"%2\"").arg(mode, expected));
    return true;
}

bool Tour::stepSignIn() {
    beginStep(QStringLiteral("signin"));
    if (!stepReady()) return abortStep();
    QString last;
    const auto state = page_.call(jsReady, {}, &last);
    const bool needed = state && state->toObject().value(QLatin1String("signinNeeded")).toBool();
    if (needed) {
        if (!click(QStringLiteral("#signin-link"))) return abortStep();
        if (!page_.waitFor(jsLoginForm, {}, stepTimeout(), &last))
            return abortStep(QStringLiteral("no sign-in form after #signin-link: ") + last);
        if (!setValue(QStringLiteral("#login-name"), options_.user) ||
            !setValue(QStringLiteral("#login-password"), options_.password))
            return abortStep();
        screenshot(stepShot_);
        if (!page_.call(jsSubmitLogin, {}, &last))
            return fail(QStringLiteral("cannot submit #login-form: ") + last);
        // Back on the interface page, signed in; or the form again with its error.
        const auto deadline = std::chrono::steady_clock::now() + stepTimeout();
        bool back = false;
        waitUntil(
            [&] {
                const auto error = page_.call(jsLoginError, {}, &last, 2s);
                if (error && truthy(*error)) return true;
                const auto ready = page_.call(jsReady, {}, &last, 2s);
                back = ready && truthy(*ready) &&
                       !ready->toObject().value(QLatin1String("signinNeeded")).toBool();
                return back || std::chrono::steady_clock::now() >= deadline;
            },
            stepTimeout() + 5s);
        if (!back) {
            const auto error = page_.call(jsLoginError, {}, &last);
            screenshot(stepShot_ + QStringLiteral("-failed"));
            return fail(error && truthy(*error)
                            ? QStringLiteral("sign-in refused: ") + error->toString()
                            : QStringLiteral("not back on the interface page after "
                                             "signing in: ") +
                                  last);
        }
    }
    // Signing in makes the program download the word libraries behind the
    // busy overlay.
    if (!waitBusyClosed(1500ms)) return abortStep();
    QString lists;
    if (!waitForLibraries(&lists)) return abortStep();
    // The page must also have been told, or it would call every clean
    // result incomplete.
    QString told;
    waitUntil(
        [&] {
            const auto ready = page_.call(jsReady, {}, &last, 2s);
            told = ready ? ready->toObject().value(QLatin1String("lists")).toString() : QString();
            return told == QLatin1String("ready");
        },
        stepTimeout());
    if (told != QLatin1String("ready"))
        return abortStep(
            QStringLiteral("the page was told the lists are \"%1\", not ready").arg(told));
    const auto after = page_.call(jsReady, {}, &last);
    const QString shownUser =
        after ? after->toObject().value(QLatin1String("user")).toString() : QString();
    if (!shownUser.contains(options_.user))
        return abortStep(QStringLiteral("#user-name shows \"%1\", not the user %2")
                             .arg(shownUser, options_.user));
    if (!checkLayout()) return false;
    say(QStringLiteral("signin: signed in as %1%2; word libraries loaded: %3")
            .arg(options_.user, needed ? QString() : QStringLiteral(" (already)"), lists));
    if (!needed) return screenshot(stepShot_);
    return !stepFailed_;
}

bool Tour::stepStartOffline() {
    beginStep(QStringLiteral("start"));
    if (!stepReady()) return abortStep();
    QString last;
    const auto state = page_.call(jsReady, {}, &last);
    const QString user =
        state ? state->toObject().value(QLatin1String("user")).toString() : QString();
    if (user != QStringLiteral("离线模式"))
        fail(QStringLiteral("#user-name shows \"%1\", expected \"离线模式\"").arg(user));
    // The page pushes the bundled lists; nothing is downloaded.
    waitBusyClosed(500ms);
    QString lists;
    waitForLibraries(&lists);
    checkLayout();
    say(QStringLiteral("start: offline page ready (local copy), %1; pushed %2").arg(user, lists));
    screenshot(stepShot_);
    return !stepFailed_;
}

bool Tour::stepCheck(const CheckExpectation& expect, const QString& text) {
    beginStep(expect.label);
    if (!openTab(expect.kind)) return abortStep();
    if (!setValue(QLatin1Char('#') + expect.kind + QStringLiteral("-text"), text))
        return abortStep();
    const QString seq = resultSeq();
    if (!click(QLatin1Char('#') + expect.kind + QStringLiteral("-check"))) return abortStep();
    const Result r = waitForResult(seq);
    if (r.arrived) verifyResult(expect, r);
    checkLayout();
    screenshot(stepShot_);
    return !stepFailed_;
}

bool Tour::stepImage(const CheckExpectation& expect) {
    beginStep(expect.label);
    if (!openTab(QStringLiteral("chuantu"))) return abortStep();
    QFile sample(QStringLiteral(":/tour/sample.png"));
    if (!sample.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("the sample image is missing"));
    const QString base64 = QString::fromLatin1(sample.readAll().toBase64());
    QString last;
    const auto before = page_.call(jsImageCount, {}, &last);
    if (!before) return abortStep(last);
    if (!page_.call(jsDropImage,
                    {base64, QStringLiteral("sample.png"), QStringLiteral("image/png")}, &last))
        return abortStep(QStringLiteral("cannot drop the image: ") + last);
    const int count = before->toInt();
    if (!page_.waitFor(QStringLiteral("return $('#chuantu-list').children.length > a[0];"), {count},
                       10s, &last))
        return abortStep(QStringLiteral("the dropped image did not appear in #chuantu-list"));
    const QString seq = resultSeq();
    if (!click(QStringLiteral("#chuantu-check"))) return abortStep();
    const Result r = waitForResult(seq);
    if (r.arrived) {
        verifyResult(expect, r);
        // Online the service says where each line is: the hit's line gets a box.
        if (!options_.offline && !page_.waitFor(jsBoxes, {}, stepTimeout(), &last))
            fail(QStringLiteral("no box drawn where the hit's line is in the picture"));
        if (!expect.shownText.isEmpty()) {
            const qsizetype at = r.bodyText.indexOf(expect.shownText);
            if (at >= 0)
                say(QStringLiteral("  shown: ") +
                    r.bodyText.mid(at, 40).split(QLatin1Char('\n')).first());
        }
    }
    checkLayout();
    screenshot(stepShot_);
    return !stepFailed_;
}

void Tour::watchFetchWindow() {
    if (fetchShotTaken_) return;
    if (!fetchWindow_) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != window_ && w->isVisible() && w->findChild<FetchWindow*>()) {
                fetchWindow_ = w;
                break;
            }
        }
        if (!fetchWindow_) return;
    }
    auto* form = fetchWindow_->findChild<FetchWindow*>();
    if (!form) return;
    PageDriver fetchPage(form->browser()->page());
    const auto complete = fetchPage.call(jsDocumentComplete, {}, nullptr, 2s);
    if (!complete || !truthy(*complete)) return;
    pause(400ms);
    if (!fetchWindow_) return;
    fetchShotTaken_ = true;
    const QString name = stepShot_ + QStringLiteral("-window");
    const QImage image = grabSettled(fetchWindow_);
    if (image.isNull() || !fetchWindow_) {
        say(QStringLiteral("  (the fetch window closed before its screenshot)"));
        return;
    }
    const QString path = QDir(options_.outDir).filePath(name + QStringLiteral(".png"));
    if (image.save(path, "PNG"))
        say(QStringLiteral("  screenshot ") + path + QStringLiteral(" (fetch window)"));
}

bool Tour::stepLink(const CheckExpectation& expect, const QString& url, int minVariants) {
    beginStep(expect.label);
    if (!openTab(QStringLiteral("lianjie"))) return abortStep();
    if (!setValue(QStringLiteral("#lianjie-url"), url)) return abortStep();
    const QString seq = resultSeq();
    fetchWindow_.clear();
    fetchShotTaken_ = false;
    if (!click(QStringLiteral("#lianjie-check"))) return abortStep();
    const auto started = std::chrono::steady_clock::now();
    const Result r = waitForResult(seq, [this] { watchFetchWindow(); });
    // The first link check is the one the batch's figures compare with.
    if (singleLinkSeconds_ == 0)
        singleLinkSeconds_ =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!fetchShotTaken_)
        say(QStringLiteral(
            "  (no screenshot of the fetch window: it was not seen open long enough)"));
    if (r.arrived) verifyResult(expect, r);
    if (r.arrived && minVariants > 0) {
        // The analysis came with the result: variants marked, the allowed place muted.
        if (const auto a = waitForAnalysis()) {
            const int variants = a->value(QLatin1String("variants")).toInt();
            const int allowed = a->value(QLatin1String("allowed")).toInt();
            say(QStringLiteral("%1: %2 variant places, %3 allowed; %4 badges")
                    .arg(expect.label)
                    .arg(variants)
                    .arg(allowed)
                    .arg(a->value(QLatin1String("badges")).toInt()));
            if (variants < minVariants || a->value(QLatin1String("badges")).toInt() < minVariants)
                fail(QStringLiteral("%1 variant places (%2 badges) shown, expected at least %3")
                         .arg(variants)
                         .arg(a->value(QLatin1String("badges")).toInt())
                         .arg(minVariants));
            if (allowed < 1) fail(QStringLiteral("最 in 最近 is not shown as allowed"));
        }
    }
    checkLayout();
    screenshot(stepShot_);
    // A fetch window left open means the page data never came back.
    if (fetchWindow_ && fetchWindow_->isVisible()) {
        fail(QStringLiteral("the fetch window is still open"));
        fetchWindow_->close();
    }
    return !stepFailed_;
}

bool Tour::stepAddMyWord() {
    beginStep(QStringLiteral("mine"));
    if (!openTab(QStringLiteral("mine"))) return abortStep();
    QString last;
    const auto chosen =
        page_.call(jsChoose, {QStringLiteral("#mine-edition"), QStringLiteral("general")}, &last);
    if (!chosen || !truthy(*chosen))
        return abortStep(QStringLiteral("cannot choose the general list: ") + last);
    // The list may come from the service; it is there once it has a count.
    if (!page_.waitFor(jsMineState, {myWord}, stepTimeout(), &last))
        return abortStep(QStringLiteral("#mine-list never got its data-count: ") + last);
    pause(500ms);
    auto state = page_.call(jsMineState, {myWord}, &last);
    if (state && state->toObject().value(QLatin1String("has")).toBool()) {
        // Left from an earlier tour against the same data: start afresh.
        if (!page_.call(jsMineRemove, {myWord}, &last))
            return abortStep(
                QStringLiteral("cannot remove the earlier \"%1\": %2").arg(myWord, last));
        if (!page_.waitFor(jsMineHas, {myWord, false}, stepTimeout(), &last))
            return abortStep(
                QStringLiteral("\"%1\" stayed in #mine-list after its remove button").arg(myWord));
        say(QStringLiteral("mine: removed \"%1\" left by an earlier tour").arg(myWord));
        state = page_.call(jsMineState, {myWord}, &last);
    }
    const int countBefore = state ? state->toObject().value(QLatin1String("count")).toInt() : -1;
    if (!setValue(QStringLiteral("#mine-word"), myWord) ||
        !setValue(QStringLiteral("#mine-fenlei"), myWordFenlei) ||
        !setValue(QStringLiteral("#mine-shuoming"), myWordShuoming) ||
        !setValue(QStringLiteral("#mine-tihuan"), myWordTihuan))
        return abortStep();
    if (!click(QStringLiteral("#mine-add"))) return abortStep();
    if (!page_.waitFor(jsMineHas, {myWord, true}, stepTimeout(), &last)) {
        state = page_.call(jsMineState, {myWord}, &last);
        fail(QStringLiteral("\"%1\" did not appear in #mine-list (status: %2)")
                 .arg(myWord,
                      state ? state->toObject().value(QLatin1String("status")).toString() : last));
        return abortStep();
    }
    pause(300ms);
    state = page_.call(jsMineState, {myWord}, &last);
    const QJsonObject o = state ? state->toObject() : QJsonObject();
    const int countAfter = o.value(QLatin1String("count")).toInt();
    say(QStringLiteral("mine: added \"%1\" to the general list (%2 → %3 words); status: %4")
            .arg(myWord)
            .arg(countBefore)
            .arg(countAfter)
            .arg(o.value(QLatin1String("status")).toString()));
    if (countAfter != countBefore + 1)
        fail(QStringLiteral("#mine-list data-count went from %1 to %2")
                 .arg(countBefore)
                 .arg(countAfter));
    // The new word in sight for the screenshot.
    page_.call(jsShowMyWord, {myWord}, &last);
    checkLayout();
    screenshot(stepShot_);
    return !stepFailed_;
}

bool Tour::stepMyScopeCheck() {
    QString last;
    const auto mine = page_.call(jsScope, {QStringLiteral("my")}, &last);
    if (!mine || !truthy(*mine)) {
        beginStep(QStringLiteral("mine-check"));
        return fail(QStringLiteral("cannot choose the scope \"my\": ") + last);
    }
    CheckExpectation e{QStringLiteral("wenan"),
                       QStringLiteral("mine-check"),
                       {myWord},
                       {QStringLiteral("最好")},
                       {},
                       {}};
    const bool ok = stepCheck(e, myScopeText);
    const auto all = page_.call(jsScope, {QStringLiteral("all")}, &last);
    if (!all || !truthy(*all))
        return fail(QStringLiteral("cannot choose the scope \"all\" again: ") + last);
    return ok;
}

std::optional<QJsonObject> Tour::waitForAnalysis() {
    const QString seq = resultSeq();
    QString last;
    const auto v = page_.waitFor(jsAnalysis, {seq}, stepTimeout(), &last);
    if (!v) {
        fail(QStringLiteral("the analysis of the result never arrived (") + last +
             QLatin1Char(')'));
        return std::nullopt;
    }
    const QJsonObject o = v->toObject();
    if (o.value(QLatin1String("state")).toString() != QLatin1String("done")) {
        fail(QStringLiteral("the analysis of the result is \"%1\"")
                 .arg(o.value(QLatin1String("state")).toString()));
        return std::nullopt;
    }
    return o;
}

bool Tour::stepVariants() {
    beginStep(QStringLiteral("variant"));
    if (!openTab(QStringLiteral("wenan"))) return abortStep();
    if (!setValue(QStringLiteral("#wenan-text"), variantText)) return abortStep();
    const QString seq = resultSeq();
    if (!click(QStringLiteral("#wenan-check"))) return abortStep();
    const Result r = waitForResult(seq);
    if (!r.arrived) return abortStep();
    const auto a = waitForAnalysis();
    if (!a) return abortStep();
    const int variants = a->value(QLatin1String("variants")).toInt();
    const int allowed = a->value(QLatin1String("allowed")).toInt();
    say(QStringLiteral("variant: %1 variant, %2 allowed; %3 badges, %4 muted; counted: %5")
            .arg(variants)
            .arg(allowed)
            .arg(a->value(QLatin1String("badges")).toInt())
            .arg(a->value(QLatin1String("muted")).toInt())
            .arg(a->value(QLatin1String("words"))
                     .toVariant()
                     .toStringList()
                     .join(QStringLiteral(", "))));
    if (variants < 1 || a->value(QLatin1String("badges")).toInt() < 1)
        fail(QStringLiteral("蕞好 is not shown as a variant with its badge"));
    if (allowed < 1 || a->value(QLatin1String("muted")).toInt() < 1)
        fail(QStringLiteral("最 in 最近 is not shown muted as allowed"));
    if (!a->value(QLatin1String("words"))
             .toVariant()
             .toStringList()
             .contains(QStringLiteral("最好")))
        fail(QStringLiteral("the variant 蕞好 is not among the counted hits"));
    checkLayout();
    screenshot(stepShot_);
    return !stepFailed_;
}

bool Tour::stepAllowPhrase() {
    beginStep(QStringLiteral("allow"));
    if (!openTab(QStringLiteral("mine"))) return abortStep();
    QString last;
    const auto chosen =
        page_.call(jsChoose, {QStringLiteral("#mine-edition"), QStringLiteral("general")}, &last);
    if (!chosen || !truthy(*chosen))
        return abortStep(QStringLiteral("cannot choose the general list: ") + last);
    if (!page_.waitFor(jsAllowState, {allowPhrase}, stepTimeout(), &last))
        return abortStep(QStringLiteral("#allow-list never got its data-count: ") + last);
    pause(500ms);
    auto state = page_.call(jsAllowState, {allowPhrase}, &last);
    if (state && state->toObject().value(QLatin1String("has")).toBool()) {
        // Left from an earlier tour against the same data: start afresh.
        if (!page_.call(jsAllowRemove, {allowPhrase}, &last) ||
            !page_.waitFor(jsAllowHas, {allowPhrase, false}, stepTimeout(), &last))
            return abortStep(
                QStringLiteral("cannot remove the earlier \"%1\": %2").arg(allowPhrase, last));
    }
    // Before: 第一 in 第一批 is a hit.
    if (!openTab(QStringLiteral("wenan")) || !setValue(QStringLiteral("#wenan-text"), allowText))
        return abortStep();
    QString seq = resultSeq();
    if (!click(QStringLiteral("#wenan-check"))) return abortStep();
    if (!waitForResult(seq).arrived) return abortStep();
    const auto before = waitForAnalysis();
    if (!before) return abortStep();
    if (!before->value(QLatin1String("words"))
             .toVariant()
             .toStringList()
             .contains(QStringLiteral("第一")))
        return abortStep(QStringLiteral("第一 is not a hit before the phrase is allowed"));

    if (!openTab(QStringLiteral("mine")) ||
        !setValue(QStringLiteral("#allow-phrase"), allowPhrase) ||
        !click(QStringLiteral("#allow-add")))
        return abortStep();
    if (!page_.waitFor(jsAllowHas, {allowPhrase, true}, stepTimeout(), &last)) {
        state = page_.call(jsAllowState, {allowPhrase}, &last);
        return abortStep(
            QStringLiteral("\"%1\" did not appear in #allow-list (status: %2)")
                .arg(allowPhrase,
                     state ? state->toObject().value(QLatin1String("status")).toString() : last));
    }
    say(QStringLiteral("allow: \"%1\" added to the general allow list").arg(allowPhrase));

    // After: the same text, 第一 now allowed and not counted.
    if (!openTab(QStringLiteral("wenan"))) return abortStep();
    seq = resultSeq();
    if (!click(QStringLiteral("#wenan-check"))) return abortStep();
    if (!waitForResult(seq).arrived) return abortStep();
    const auto after = waitForAnalysis();
    if (!after) return abortStep();
    const QStringList counted = after->value(QLatin1String("words")).toVariant().toStringList();
    say(QStringLiteral("allow: after it, %1 allowed; counted: %2")
            .arg(after->value(QLatin1String("allowed")).toInt())
            .arg(counted.join(QStringLiteral(", "))));
    if (after->value(QLatin1String("allowed")).toInt() < 1 ||
        counted.contains(QStringLiteral("第一")))
        fail(QStringLiteral("第一 in 第一批 is still counted after the phrase was allowed"));
    checkLayout();
    screenshot(stepShot_);
    return !stepFailed_;
}

bool Tour::exportReports(const QString& buttonPrefix, const QString& statusSelector,
                         const QString& name) {
    if (!window_ || !window_->reportSaver()) return fail(QStringLiteral("no report saver"));
    // The save dialog's answer: the tour's output folder.
    const QString outDir = QDir(options_.outDir).absolutePath();
    window_->reportSaver()->setLocationChooser([outDir](const QString& suggested, const QString&) {
        return QDir(outDir).filePath(QFileInfo(suggested).fileName());
    });
    QString last;
    bool ok = true;
    for (const QString& format :
         {QStringLiteral("html"), QStringLiteral("csv"), QStringLiteral("pdf")}) {
        const QString file = QDir(outDir).filePath(name + QLatin1Char('.') + format);
        QFile::remove(file);
        if (!click(buttonPrefix + format)) return false;
        const auto done = page_.waitFor(jsExportDone, {statusSelector}, stepTimeout(), &last);
        if (!done || done->toString() != QLatin1String("ok")) {
            ok = fail(QStringLiteral("exporting %1 ended \"%2\"")
                          .arg(format, done ? done->toString() : last));
            continue;
        }
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            ok = fail(QStringLiteral("%1 was not written").arg(file));
            continue;
        }
        const QByteArray bytes = f.readAll();
        say(QStringLiteral("export: %1 (%2 bytes)").arg(file).arg(bytes.size()));
        if (format == QLatin1String("html") &&
            (!bytes.contains("<table") || bytes.contains("src=\"http")))
            ok = fail(
                QStringLiteral("%1 has no table or still points at remote pictures").arg(file));
        if (format == QLatin1String("csv") && !bytes.startsWith("\xEF\xBB\xBF"))
            ok = fail(QStringLiteral("%1 does not start with the UTF-8 byte-order mark").arg(file));
        if (format == QLatin1String("pdf") &&
            (!bytes.startsWith("%PDF-") || !bytes.contains("/FontDescriptor")))
            ok = fail(QStringLiteral("%1 is not a PDF with its fonts").arg(file));
    }
    return ok;
}

QList<QStringList> Tour::reportRows(const QString& file, const QString& source) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QStringList> records = parseCsv(QString::fromUtf8(f.readAll()));
    if (records.isEmpty()) return {};
    const QStringList header = records.first();
    const QList<qsizetype> columns = {
        header.indexOf(QStringLiteral("词")), header.indexOf(QStringLiteral("原文")),
        header.indexOf(QStringLiteral("类型")), header.indexOf(QStringLiteral("位置")),
        header.indexOf(QStringLiteral("状态"))};
    const qsizetype from = header.indexOf(QStringLiteral("来源"));
    QList<QStringList> rows;
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList& r = records.at(i);
        if (!source.isEmpty() && (from < 0 || r.value(from) != source)) continue;
        QStringList row;
        for (const qsizetype c : columns) row << (c < 0 ? QString() : r.value(c));
        if (!row.first().isEmpty()) rows << row;
    }
    return rows;
}

bool Tour::verifyDisguisedRows(const QString& report, const QList<QStringList>& rows) {
    bool ok = true;
    for (const QStringList& row : rows)
        say(QStringLiteral("  %1: %2").arg(report, row.join(QStringLiteral(" | "))));
    for (const DisguisedRow& want : disguisedRows) {
        const QString word = QString::fromUtf8(want.word);
        const QString found = QString::fromUtf8(want.found);
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const QStringList& r) {
            return r.value(0) == word && (found.isEmpty() || r.value(1) == found) &&
                   r.value(2).startsWith(QStringLiteral("变体")) &&
                   r.value(2).contains(QString::fromUtf8(want.reason)) &&
                   r.value(3) == QString::fromUtf8(want.place);
        });
        if (!listed)
            ok = fail(QStringLiteral("%1 has no row %2 (%3) 变体：%4 at %5")
                          .arg(report, word, found.isEmpty() ? QStringLiteral("read") : found,
                               QString::fromUtf8(want.reason), QString::fromUtf8(want.place)));
    }
    const bool allowed = std::any_of(rows.begin(), rows.end(), [&](const QStringList& r) {
        return r.value(4).startsWith(QStringLiteral("可能误报")) &&
               r.value(4).contains(disguisedAllowed);
    });
    if (!allowed)
        ok = fail(QStringLiteral("%1 does not list the place in %2 as allowed")
                      .arg(report, disguisedAllowed));
    return ok;
}

void Tour::openDisguisedItem(const Json::Value& batchState) {
    QString id;
    for (const auto& item : batchState["items"])
        if (QString::fromStdString(item["source"].asString()) == disguisedUrl_)
            id = QString::fromStdString(item["id"].asString());
    if (id.isEmpty()) {
        fail(QStringLiteral("the batch has no item for %1").arg(disguisedUrl_));
        return;
    }
    const QString seq = resultSeq();
    if (!click(QStringLiteral("#piliang-rows tr[data-item=\"%1\"]").arg(id))) return;
    QString last;
    if (!page_.waitFor(jsResultChanged, {seq}, stepTimeout(), &last)) {
        fail(QStringLiteral("the disguised product's row did not open its result"));
    } else if (const auto a = waitForAnalysis()) {
        const int variants = a->value(QLatin1String("variants")).toInt();
        const int allowed = a->value(QLatin1String("allowed")).toInt();
        say(QStringLiteral("batch: its result: %1 variant places, %2 allowed; counted: %3")
                .arg(variants)
                .arg(allowed)
                .arg(a->value(QLatin1String("words"))
                         .toVariant()
                         .toStringList()
                         .join(QStringLiteral(", "))));
        if (variants < 3 || allowed < 1)
            fail(
                QStringLiteral("the batch item's result does not show its variants and its "
                               "allowed place"));
    }
    screenshot(stepShot_ + QStringLiteral("-item"));
    click(QStringLiteral("#piliang-back"));
}

bool Tour::stepExport() {
    beginStep(QStringLiteral("export"));
    exportReports(QStringLiteral("#export-"), QStringLiteral("#result"), QStringLiteral("report"));
    // Online the result exported is the link check of the disguised product.
    if (!disguisedUrl_.isEmpty()) {
        singleDisguisedRows_ =
            reportRows(QDir(options_.outDir).filePath(QStringLiteral("report.csv")));
        verifyDisguisedRows(QStringLiteral("report.csv"), singleDisguisedRows_);
    }
    checkLayout();
    screenshot(stepShot_);
    // The saved-file notice goes before the next step's screenshot.
    QString last;
    page_.waitFor(QStringLiteral("return !vis($('#toast'));"), {}, 10s, &last);
    return !stepFailed_;
}

bool Tour::stepBatch(const QStringList& links) {
    beginStep(QStringLiteral("batch"));
    if (!window_) return fail(QStringLiteral("no window"));
    // A folder of pictures, as a seller would pick one.
    const QString folder = QDir(options_.outDir).absoluteFilePath(QStringLiteral("batch-pictures"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const QString& name : {QStringLiteral("01-主图.png"), QStringLiteral("02-详情.png")}) {
        QFile::copy(QStringLiteral(":/tour/sample.png"), QDir(folder).filePath(name));
        QFile(QDir(folder).filePath(name)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    window_->setPictureChooser([folder](const QString&) {
        std::vector<std::filesystem::path> files;
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
            files.emplace_back(f.absoluteFilePath().toStdU16String());
        return files;
    });
    if (!openTab(QStringLiteral("piliang"))) return abortStep();
    QString last;
    if (!click(QStringLiteral("#piliang-pick-folder"))) return abortStep();
    if (!page_.waitFor(
            QStringLiteral("return Number($('#piliang-images').getAttribute('data-count')) === 2;"),
            {}, 10s, &last))
        return abortStep(QStringLiteral("the two pictures of the folder are not listed"));
    if (!setValue(QStringLiteral("#piliang-links"), links.join(QLatin1Char('\n'))))
        return abortStep();
    if (!click(QStringLiteral("#piliang-start"))) return abortStep();
    const int total = static_cast<int>(links.size()) + 2;
    const auto started = std::chrono::steady_clock::now();
    const QString jsBatch = QStringLiteral(R"js(
      var p = $('#panel-piliang');
      if (!p) throw new Error('no #panel-piliang');
      var s = p.getAttribute('data-state');
      if (s !== 'done' && s !== 'cancelled') return null;
      return { state: s, total: Number(p.getAttribute('data-total')),
               finished: Number(p.getAttribute('data-finished')),
               failed: Number(p.getAttribute('data-failed')),
               rows: $$('#piliang-table tr[data-item]').map(function (r) { return r.getAttribute('data-status'); }) };
    )js");
    // Every link opens the product page in the fetch window: allow each its time.
    const auto doneState =
        page_.waitFor(jsBatch, {}, stepTimeout() + std::chrono::seconds(10) * total, &last);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!doneState) return abortStep(QStringLiteral("the batch did not end: ") + last);
    const QJsonObject o = doneState->toObject();
    const auto items = window_->core().batchState();
    say(QStringLiteral("batch: %1 of %2 items finished, %3 failed, in %4 s (%5 s an item; one link "
                       "check alone took %6 s)")
            .arg(o.value(QLatin1String("finished")).toInt())
            .arg(o.value(QLatin1String("total")).toInt())
            .arg(o.value(QLatin1String("failed")).toInt())
            .arg(seconds, 0, 'f', 1)
            .arg(seconds / std::max(1, total), 0, 'f', 2)
            .arg(singleLinkSeconds_, 0, 'f', 2));
    for (const auto& item : items["items"])
        say(QStringLiteral("  %1 %2: %3 hits, %4 %5")
                .arg(QString::fromStdString(item["id"].asString()),
                     QString::fromStdString(item["title"].asString()).left(30))
                .arg(item["count"].asInt())
                .arg(QString::fromStdString(item["status"].asString()),
                     QString::fromStdString(item["why"].asString())));
    if (o.value(QLatin1String("state")).toString() != QLatin1String("done") ||
        o.value(QLatin1String("total")).toInt() != total ||
        o.value(QLatin1String("finished")).toInt() != total)
        fail(QStringLiteral("the batch ended %1 with %2 of %3 items")
                 .arg(o.value(QLatin1String("state")).toString())
                 .arg(o.value(QLatin1String("finished")).toInt())
                 .arg(total));
    // Online every product page and picture is read; offline the pictures cannot be.
    if (!options_.offline && o.value(QLatin1String("failed")).toInt() != 0)
        fail(QStringLiteral("%1 items failed").arg(o.value(QLatin1String("failed")).toInt()));
    checkLayout();
    screenshot(stepShot_);
    exportReports(QStringLiteral("#piliang-export-"), QStringLiteral("#panel-piliang"),
                  QStringLiteral("batch-report"));
    screenshot(stepShot_ + QStringLiteral("-report"));
    page_.waitFor(QStringLiteral("return !vis($('#toast'));"), {}, 10s, &last);
    // The disguised product's rows agree with its single check's report.
    if (!disguisedUrl_.isEmpty() && links.contains(disguisedUrl_)) {
        for (const auto& item : items["items"]) {
            if (QString::fromStdString(item["source"].asString()) != disguisedUrl_) continue;
            say(QStringLiteral("batch: the disguised product: %1 words, %2 places, %3 variants, "
                               "%4 allowed")
                    .arg(item["count"].asInt())
                    .arg(item["places"].asInt())
                    .arg(item["variants"].asInt())
                    .arg(item["allowed"].asInt()));
            if (item["variants"].asInt() < 3 || item["allowed"].asInt() < 1)
                fail(
                    QStringLiteral("the batch does not count the disguised product's variants "
                                   "and its allowed place"));
        }
        openDisguisedItem(items);
        QList<QStringList> rows = reportRows(
            QDir(options_.outDir).filePath(QStringLiteral("batch-report.csv")), disguisedUrl_);
        verifyDisguisedRows(QStringLiteral("batch-report.csv"), rows);
        QList<QStringList> single = singleDisguisedRows_;
        std::sort(rows.begin(), rows.end());
        std::sort(single.begin(), single.end());
        if (rows != single)
            fail(QStringLiteral("batch-report.csv lists the disguised product's hits (%1 rows) "
                                "otherwise than report.csv (%2 rows)")
                     .arg(rows.size())
                     .arg(single.size()));
    }
    return !stepFailed_;
}

int Tour::run() {
    if (!QDir().mkpath(options_.outDir)) {
        say(QStringLiteral("tour: cannot create ") + options_.outDir);
        return 2;
    }
    if (!window_) return 2;
    // The smallest the window may be: everything must still fit.
    const QRect outer = window_->frameGeometry();
    window_->resize(MainWindow::minOuterWidth - (outer.width() - window_->width()),
                    MainWindow::minOuterHeight - (outer.height() - window_->height()));
    pause(300ms);
    const QString service = QString::fromStdString(endpoints().serviceOrigin());
    say(QStringLiteral("tour: %1, service %2, window %3 × %4, screenshots in %5")
            .arg(options_.offline ? QStringLiteral("offline") : QStringLiteral("online"), service)
            .arg(window_->frameGeometry().width())
            .arg(window_->frameGeometry().height())
            .arg(QDir(options_.outDir).absolutePath()));

    int steps = 0;
    auto play = [&](const std::function<bool()>& step) {
        if (!window_) return false;
        ++steps;
        return step();
    };
    const bool online = !options_.offline;
    const bool started =
        online ? play([&] { return stepSignIn(); }) : play([&] { return stepStartOffline(); });
    if (started) {
        play([&] {
            return stepCheck(
                {QStringLiteral("wenan"), QStringLiteral("wenan"), wenanHits, {}, {}, {}},
                wenanText);
        });
        play([&] {
            return stepCheck({QStringLiteral("dyks"), QStringLiteral("dyks"), dyksHits, {}, {}, {}},
                             dyksText);
        });
        if (online) {
            play([&] {
                return stepImage({QStringLiteral("chuantu"),
                                  QStringLiteral("chuantu"),
                                  {QStringLiteral("最好")},
                                  {},
                                  {},
                                  {}});
            });
            play([&] {
                return stepLink({QStringLiteral("lianjie"),
                                 QStringLiteral("lianjie"),
                                 {QStringLiteral("最好"), QStringLiteral("全网最低价")},
                                 {},
                                 {},
                                 {QStringLiteral("title"), QStringLiteral("zhutu")}},
                                service + QStringLiteral("/demo/item/1"));
            });
            // Its words in disguise: shown as variants, and exported below.
            disguisedUrl_ = service + QStringLiteral("/demo/item/%1").arg(disguisedProduct);
            play([&] {
                return stepLink({QStringLiteral("lianjie"),
                                 QStringLiteral("lianjie-disguised"),
                                 {QStringLiteral("最好"), QStringLiteral("国家级"),
                                  QStringLiteral("全网销量第一")},
                                 {QStringLiteral("最")},
                                 {},
                                 {QStringLiteral("title"), QStringLiteral("zhutu")}},
                                disguisedUrl_, 3);
            });
        }
        // The report of the richest result: the product page online.
        if (online) play([&] { return stepExport(); });
        play([&] { return stepVariants(); });
        play([&] { return stepAllowPhrase(); });
        if (!online) play([&] { return stepExport(); });
        // The whole shop: every demo product (online) and a folder of pictures.
        QStringList links;
        if (online) {
            for (int i = 1; i <= options_.batchProducts; ++i)
                links << service + QStringLiteral("/demo/item/%1").arg((i - 1) % demoProducts + 1) +
                             (i > demoProducts ? QStringLiteral("?copy=%1").arg(i) : QString());
        }
        play([&] { return stepBatch(links); });
        // The scope check needs the word the step before adds.
        if (play([&] { return stepAddMyWord(); })) play([&] { return stepMyScopeCheck(); });
        if (!online) {
            // No service: the recognition fails and the page says so.
            play([&] {
                return stepImage({QStringLiteral("chuantu"),
                                  QStringLiteral("chuantu"),
                                  {},
                                  {},
                                  ocrFailureMark,
                                  {}});
            });
        }
    }
    if (failures_.isEmpty()) {
        say(QStringLiteral("tour: all %1 steps passed; screenshots in %2")
                .arg(steps)
                .arg(QDir(options_.outDir).absolutePath()));
        return 0;
    }
    say(QStringLiteral("tour: FAILED: %1 of %2 steps failed (%3); screenshots in %4")
            .arg(failures_.size())
            .arg(steps)
            .arg(failures_.join(QStringLiteral(", ")), QDir(options_.outDir).absolutePath()));
    return 1;
}

}  // namespace wg::tour
