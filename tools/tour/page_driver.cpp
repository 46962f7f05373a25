/*
 * Turns the asynchronous script interface of a web page into calls that block their caller while a
 * nested event loop keeps Qt running. PageDriver::call wraps the script, sends it and decodes one
 * answer, while waitFor repeats call through waitUntil, which rests between tries with pause.
 * Since events are handled during each wait, windows and pages can disappear meanwhile, and
 * callers must check their pointers again afterwards.
 */
#include "page_driver.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>

namespace wg::tour {

namespace {

// Wraps the function body; the answer is a one-element JSON array so that any
// value, scalars included, comes back through QJsonDocument.
const QString prelude = QStringLiteral(
    "(function (a) {\n"
    "  var $ = function (s) { return document.querySelector(s); };\n"
    "  var $$ = function (s) { return Array.prototype.slice.call(document.querySelectorAll(s)); "
    "};\n"
    "  var vis = function (el) {\n"
    "    if (!el || el.hidden) return false;\n"
    "    var st = getComputedStyle(el);\n"
    "    if (st.display === 'none' || st.visibility === 'hidden') return false;\n"
    "    return el.getClientRects().length > 0;\n"
    "  };\n"
    "  try {\n"
    "    var r = (function () {\n");
// Answers with an object holding either ok or error. undefined becomes null, because
// JSON.stringify would drop the member otherwise. The text ends in an open call, which call()
// completes with the argument array and a closing parenthesis.
const QString epilogue = QStringLiteral(
    "\n    })();\n"
    "    return JSON.stringify({ ok: r === undefined ? null : r });\n"
    "  } catch (e) {\n"
    "    return JSON.stringify({ error: String(e && e.stack || e) });\n"
    "  }\n"
    "})(");

}  // namespace

void pause(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// Tests the condition before the clock, so ready runs at least once even with a zero timeout, and
// once more after the last pause. The wait can exceed the timeout by one interval plus the time
// ready itself takes.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pause(interval);
    }
}

bool truthy(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Bool:
            return v.toBool();
        case QJsonValue::Double:
            return v.toDouble() != 0;
        case QJsonValue::String:
            return !v.toString().isEmpty();
        // Empty arrays and objects count as true, as they do in JavaScript.
        case QJsonValue::Array:
        case QJsonValue::Object:
            return true;
        default:
            return false;
    }
}

std::optional<QJsonValue> PageDriver::call(const QString& body, const QJsonArray& args,
                                           QString* error, std::chrono::milliseconds timeout) {
    if (!page_) {
        if (error) *error = QStringLiteral("the page is gone");
        return std::nullopt;
    }
    const QString script = prelude + body + epilogue +
                           QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)) +
                           QStringLiteral(")");

    struct Pending {
        bool done = false;
        QVariant value;
        QEventLoop* loop = nullptr;
    };
    // Shared with the callback, which may run after this call has timed out and returned. It then
    // still finds a live Pending.
    auto pending = std::make_shared<Pending>();
    QEventLoop loop;
    pending->loop = &loop;
    page_->runJavaScript(script, QWebEngineScript::MainWorld, [pending](const QVariant& v) {
        pending->value = v;
        pending->done = true;
        if (pending->loop) pending->loop->quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    // Skipped if the answer is already there, because a quit sent before exec has no effect and
    // the loop would run until the timer fires.
    if (!pending->done) loop.exec();
    // The loop dies with this call, so a late callback must find no pointer to it.
    pending->loop = nullptr;

    if (!pending->done) {
        if (error) *error = QStringLiteral("no answer from the page in time");
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(pending->value.toString().toUtf8());
    if (!doc.isObject()) {
        // A navigation in between leaves the script without a result.
        if (error) *error = QStringLiteral("no answer from the page (navigating?)");
        return std::nullopt;
    }
    const QJsonObject answer = doc.object();
    if (answer.contains(QStringLiteral("error"))) {
        if (error)
            *error =
                QStringLiteral("script error: ") + answer.value(QLatin1String("error")).toString();
        return std::nullopt;
    }
    // A script that returns nothing gives a JSON null inside a filled optional, which differs from
    // the empty optional of a failure.
    return answer.value(QStringLiteral("ok"));
}

std::optional<QJsonValue> PageDriver::waitFor(const QString& body, const QJsonArray& args,
                                              std::chrono::milliseconds timeout, QString* last) {
    std::optional<QJsonValue> found;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    waitUntil(
        [&] {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            QString error;
            // Caps one try at 10 s, so a lost answer does not use up a long wait, and grants at
            // least 500 ms. With 30 s left a try gets 10 s, with 120 ms left it gets 500 ms and so
            // ends after the deadline.
            auto v = call(body, args, &error,
                          std::max(std::chrono::milliseconds(500),
                                   std::min(left, std::chrono::milliseconds(10000))));
            if (v && truthy(*v)) {
                found = v;
                return true;
            }
            if (last) {
                *last = v ? QString::fromUtf8(
                                QJsonDocument(QJsonArray{*v}).toJson(QJsonDocument::Compact))
                          : error;
            }
            return false;
        },
        timeout);
    return found;
}

}  // namespace wg::tour
