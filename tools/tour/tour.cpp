/*
 * Plays a fixed series of steps against the program's window and its web page, and checks what the
 * page shows after each. run() chooses the steps for online or offline use, and the steps drive
 * the page with helpers such as click, setValue and openTab. For a check, the sequence value from
 * resultSeq goes into waitForResult, whose Result goes on to verifyResult. Failures meet in
 * fail(), which prints them and records the step, and run() derives its return code from that
 * record. beginStep has to come first in a step, as it sets the name and clears the failure flag
 * that fail() uses.
 */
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
#include "tour_texts.h"

namespace wg::tour {

using namespace std::chrono_literals;

namespace {

// QJsonDocument takes only an array or an object at the top, so the value is wrapped: true prints
// as [true].
QString jsonText(const QJsonValue& v) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}

}  // namespace

// The window must exist here, because its browser page is read at once. Later it may close, which
// is why other methods test window_ before using it.
Tour::Tour(TourOptions options, MainWindow* window)
    : options_(std::move(options)), window_(window), page_(window->browser()->page()) {}

std::chrono::milliseconds Tour::stepTimeout() const {
    return std::chrono::seconds(options_.stepTimeoutSeconds);
}

void Tour::say(const QString& line) {
    // std::endl flushes each line, so the progress can be followed and survives a sudden end of
    // the program.
    std::cout << line.toStdString() << std::endl;
}

void Tour::beginStep(const QString& name) {
    ++stepNumber_;
    step_ = name;
    // Pads the number to two digits so that the files sort in step order: step 3 named wenan gives
    // 03-wenan.
    stepShot_ = QStringLiteral("%1-%2").arg(stepNumber_, 2, 10, QLatin1Char('0')).arg(name);
    stepFailed_ = false;
}

// Returns false in every case, so callers can write return fail(...). Each message is printed, but
// a step enters failures_ only at its first one, so the size of that list is the number of failed
// steps.
bool Tour::fail(const QString& why) {
    say(step_ + QStringLiteral(": FAILED: ") + why);
    if (!stepFailed_) failures_ << step_;
    stepFailed_ = true;
    return false;
}

// Without a window argument it takes the main window. The QPointer matters because grabSettled
// lets events run, and the window may close meanwhile.
bool Tour::screenshot(const QString& name, QWidget* window) {
    QPointer<QWidget> target = window ? window : static_cast<QWidget*>(window_.data());
    if (!target) return fail(QStringLiteral("no window for the screenshot ") + name);
    const QImage image = grabSettled(target);
    if (image.isNull())
        return fail(QStringLiteral("screenshot ") + name + QStringLiteral(" is empty"));
    const QString path = QDir(options_.outDir).filePath(name + QStringLiteral(".png"));
    // Saved before the blank check, so a rejected picture can still be looked at.
    if (!image.save(path, "PNG")) return fail(QStringLiteral("cannot write ") + path);
    // A view whose content never reached the screen is one flat colour.
    if (sampledColourCount(image) < 8)
        return fail(QStringLiteral("screenshot ") + path + QStringLiteral(" is blank"));
    say(QStringLiteral("  screenshot ") + path);
    return true;
}

// Ends a step early with a picture of the state it stopped in. An empty why means that the reason
// was already reported by fail().
bool Tour::abortStep(const QString& why) {
    if (!why.isEmpty()) fail(why);
    screenshot(stepShot_);
    return false;
}

bool Tour::click(const QString& selector) {
    QString error;
    // Any answer counts as success here, null included. Only a script that threw or gave no answer
    // is a failure.
    if (!page_.call(jsClick, {selector}, &error))
        return fail(QStringLiteral("cannot click ") + selector + QStringLiteral(": ") + error);
    return true;
}

bool Tour::setValue(const QString& selector, const QString& value) {
    QString error;
    const auto ok = page_.call(jsSetValue, {selector, value}, &error);
    // Stricter than click: the script also has to return a truthy value.
    if (!ok || !truthy(*ok))
        return fail(QStringLiteral("cannot fill ") + selector + QStringLiteral(": ") + error);
    return true;
}

bool Tour::openTab(const QString& tab) {
    QString error;
    if (!page_.call(jsOpenTab, {tab}, &error))
        return fail(QStringLiteral("cannot open the tab ") + tab + QStringLiteral(": ") + error);
    // The click alone proves nothing, so the tab counts as open only once its panel is seen,
    // within 5 s.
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
    // One deadline covers all rounds. If the overlay opens again after settling, the next round
    // gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + stepTimeout();
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!page_.waitFor(jsBusyClosed, {}, left, &last)) break;
        pause(settle);
        const auto again = page_.call(jsBusy, {}, &last);
        if (again && !again->toObject().value(QLatin1String("open")).toBool()) return true;
    }
    // Read once more for the message: the overlay's own text tells what the program was busy with,
    // and last stands in if the page does not answer.
    const auto busy = page_.call(jsBusy, {}, &last);
    return fail(QStringLiteral("the busy overlay did not close (") +
                (busy ? busy->toObject().value(QLatin1String("text")).toString() : last) +
                QStringLiteral(")"));
}

// Asks the program's own library instead of the page, and wants entries in both official lists.
// The summary is filled in on success and on failure alike.
bool Tour::waitForLibraries(QString* summary) {
    size_t general = 0;
    size_t shortVideo = 0;
    const bool loaded = waitUntil(
        [&] {
            // The window can close during the wait. The check then stays false until the time is
            // up, instead of following a dead pointer.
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
        // A placeholder for a value that could not be read. The step is already marked as failed
        // by then.
        return QStringLiteral("?");
    }
    return v->toString();
}

// Waits until the page's sequence value differs from seqBefore, so the caller has to read that
// value before starting the check. onTick, if given, runs before each poll. When no result could
// be read, the returned Result does not have arrived set.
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
            // Also true at the deadline, just to end the polling. Success is therefore read from
            // changed and not from what waitUntil returns.
            return changed || std::chrono::steady_clock::now() >= deadline;
        },
        stepTimeout() + 5s);
    // The limit given to waitUntil is 5 s longer than the deadline, as much as one page call may
    // take, so a poll begun just in time can finish.
    if (!changed) {
        const auto busy = page_.call(jsBusy, {}, &last);
        fail(QStringLiteral("no result within %1 s (busy overlay: %2)")
                 .arg(options_.stepTimeoutSeconds)
                 .arg(busy ? jsonText(*busy) : last));
        return r;
    }
    // The result arrives with the busy overlay still open; the page closes it.
    if (!page_.waitFor(jsBusyClosed, {}, 5s, &last)) {
        // Does not return: the failure is recorded, and the result is still read so that its words
        // can be printed.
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
    // A missing or non-numeric count becomes -1. No list has that size, so verifyResult reports
    // the mismatch.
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

// Goes through all checks instead of stopping at the first, so one run prints every difference.
// The step still counts as failed just once.
bool Tour::verifyResult(const CheckExpectation& expect, const Result& r) {
    QString line = expect.label + QStringLiteral(": %1 hits").arg(r.count);
    if (!r.words.isEmpty()) line += QStringLiteral(": ") + r.words.join(QStringLiteral(", "));
    say(line);
    bool ok = true;
    if (r.kind != expect.kind)
        ok = fail(QStringLiteral("#result data-kind is \"%1\", expected \"%2\"")
                      .arg(r.kind, expect.kind));
    // The page states the number of hits and also lists them, and the two have to agree.
    if (r.count != r.words.size())
        ok = fail(QStringLiteral("#result data-count %1 but #hit-list has %2 entries")
                      .arg(r.count)
                      .arg(r.words.size()));
    // Hits in the list must also be marked in the text. A result without hits has to say so
    // openly, which the next check covers.
    if (r.count > 0 && r.marks == 0)
        ok = fail(QStringLiteral("hits but no mark.hit in the result"));
    if (r.count == 0 && !r.noHitsShown)
        ok = fail(QStringLiteral("no hits but #no-hits is not shown"));
    // Every tour step runs with the lists loaded (online) or pushed (offline).
    if (r.count == 0 && r.notice == QLatin1String("lists"))
        ok = fail(QStringLiteral("a clean result says the lists are not loaded"));
    for (const QString& w : expect.hits) {
        // Compares whole entries, not parts of them. So 最好 can be required while 最 is forbidden,
        // as the disguised product below does.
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

// Returns 0 when no step failed, 1 when at least one did, and 2 when the output directory or the
// window is missing and no step ran.
int Tour::run() {
    if (!QDir().mkpath(options_.outDir)) {
        say(QStringLiteral("tour: cannot create ") + options_.outDir);
        return 2;
    }
    if (!window_) return 2;
    // The smallest the window may be: everything must still fit.
    const QRect outer = window_->frameGeometry();
    // resize sets the size without the frame, while the minimum includes it, so the frame's share
    // is taken off. With a frame 10 pixels wider than the content, the width becomes minOuterWidth
    // - 10.
    window_->resize(MainWindow::minOuterWidth - (outer.width() - window_->width()),
                    MainWindow::minOuterHeight - (outer.height() - window_->height()));
    // Lets the resize reach the page before the size is printed and the steps begin.
    pause(300ms);
    const QString service = QString::fromStdString(endpoints().serviceOrigin());
    say(QStringLiteral("tour: %1, service %2, window %3 × %4, screenshots in %5")
            .arg(options_.offline ? QStringLiteral("offline") : QStringLiteral("online"), service)
            .arg(window_->frameGeometry().width())
            .arg(window_->frameGeometry().height())
            .arg(QDir(options_.outDir).absolutePath()));

    int steps = 0;
    // Checks the window before each step, since a closed one leaves nothing to drive, and counts
    // only the steps that really start.
    auto play = [&](const std::function<bool()>& step) {
        if (!window_) return false;
        ++steps;
        return step();
    };
    const bool online = !options_.offline;
    // The one step on which all others depend: if it fails, none of them is played.
    const bool started =
        online ? play([&] { return stepSignIn(); }) : play([&] { return stepStartOffline(); });
    if (started) {
        // The return value is dropped on purpose of the sequence: a failed check is already in
        // failures_, and the steps after it still run.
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
        // Offline there is no product page to export, so the report is made from what the
        // preceding steps left behind.
        if (!online) play([&] { return stepExport(); });
        // The whole shop: every demo product (online) and a folder of pictures.
        QStringList links;
        if (online) {
            // Numbers run from 1 and wrap after demoProducts, so i = demoProducts + 1 is item 1
            // again. The copy parameter added from there on keeps the links distinct although the
            // products repeat.
            for (int i = 1; i <= options_.batchProducts; ++i)
                links << service + QStringLiteral("/demo/item/%1").arg((i - 1) % demoProducts + 1) +
                             (i > demoProducts ? QStringLiteral("?copy=%1").arg(i) : QString());
        }
        // Offline the list of links is empty.
        play([&] { return stepBatch(links); });
        // The scope check needs the word the step before adds.
        if (play([&] { return stepAddMyWord(); })) play([&] { return stepMyScopeCheck(); });
        if (!online) {
            // No service: the recognition fails and the page says so.
            play([&] {
                // Here the expected outcome is the page's failure text, given as ocrFailureMark,
                // and no hits are asked for.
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
    // The names and the directory go into one arg call, so a percent sign in the first is not
    // taken for a place marker by the second.
    say(QStringLiteral("tour: FAILED: %1 of %2 steps failed (%3); screenshots in %4")
            .arg(failures_.size())
            .arg(steps)
            .arg(failures_.join(QStringLiteral(", ")), QDir(options_.outDir).absolutePath()));
    return 1;
}

}  // namespace wg::tour
