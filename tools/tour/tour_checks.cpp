// The tour's steps up to the exports: sign-in or the offline start, each kind
// of check, the personal word list, variants and allow phrases.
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

// Waits for jsReady to give a value, then compares the page's mode with the offline option, so a
// tour started for one mode can't run on in the other. There is no beginStep here: a failure is
// booked on the step the caller has opened, and the callers add just the screenshot through an
// abortStep() without a reason.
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

// Works both from the sign-in prompt and from a session that is already signed in; in the second
// case the form part is skipped and the waits below run all the same. The order matters: the page
// must be ready before its state is read, and the lists are asked for after the overlay has gone.
bool Tour::stepSignIn() {
    beginStep(QStringLiteral("signin"));
    if (!stepReady()) return abortStep();
    QString last;
    // stepReady() hands back no more than a bool, so the state is read once more for signinNeeded.
    // If this call gives nothing, needed is false and the form is skipped.
    const auto state = page_.call(jsReady, {}, &last);
    const bool needed = state && state->toObject().value(QLatin1String("signinNeeded")).toBool();
    if (needed) {
        if (!click(QStringLiteral("#signin-link"))) return abortStep();
        if (!page_.waitFor(jsLoginForm, {}, stepTimeout(), &last))
            return abortStep(QStringLiteral("no sign-in form after #signin-link: ") + last);
        if (!setValue(QStringLiteral("#login-name"), options_.user) ||
            !setValue(QStringLiteral("#login-password"), options_.password))
            return abortStep();
        // Taken with the form filled in and before the submit, since the form is gone once signing
        // in has worked.
        screenshot(stepShot_);
        if (!page_.call(jsSubmitLogin, {}, &last))
            return fail(QStringLiteral("cannot submit #login-form: ") + last);
        // Back on the interface page, signed in; or the form again with its error.
        const auto deadline = std::chrono::steady_clock::now() + stepTimeout();
        // The wait below ends on success, on a sign-in error or at the deadline, so its end alone
        // says nothing. This flag holds what the last look at the ready state found, and it
        // decides what follows.
        bool back = false;
        // The lambda gives up by itself once stepTimeout() has passed. The outer limit is 5 s
        // longer, so that a round of page calls begun just before the deadline can still finish.
        waitUntil(
            [&] {
                // The error is looked for first, so that a refused sign-in ends the wait at once
                // and doesn't use up the whole timeout.
                const auto error = page_.call(jsLoginError, {}, &last, 2s);
                if (error && truthy(*error)) return true;
                const auto ready = page_.call(jsReady, {}, &last, 2s);
                // Both parts are needed: a page that is ready but still asks for a sign-in doesn't
                // count as being back.
                back = ready && truthy(*ready) &&
                       !ready->toObject().value(QLatin1String("signinNeeded")).toBool();
                return back || std::chrono::steady_clock::now() >= deadline;
            },
            stepTimeout() + 5s);
        if (!back) {
            // The error seen inside the wait was local to the lambda, so it is read again here to
            // choose between the two messages: refused with the page's own text, or never back
            // with the last script error.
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
    // The result of the wait is not used. told keeps the last reading, which is compared again
    // below and quoted in the message; it is empty when the page gave no state.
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
    // A part match is enough here, so the element may show more than the bare user name.
    if (!shownUser.contains(options_.user))
        return abortStep(QStringLiteral("#user-name shows \"%1\", not the user %2")
                             .arg(shownUser, options_.user));
    if (!checkLayout()) return false;
    say(QStringLiteral("signin: signed in as %1%2; word libraries loaded: %3")
            .arg(options_.user, needed ? QString() : QStringLiteral(" (already)"), lists));
    // With needed set, the picture under stepShot_ already shows the filled form and is kept. Only
    // a session that was signed in beforehand still lacks one.
    if (!needed) return screenshot(stepShot_);
    return !stepFailed_;
}

// Only a page that doesn't get ready ends this step early. What goes wrong after that is collected
// while the step goes on, so the layout check and the screenshot still happen, and stepFailed_
// gives the result at the end.
bool Tour::stepStartOffline() {
    beginStep(QStringLiteral("start"));
    if (!stepReady()) return abortStep();
    QString last;
    const auto state = page_.call(jsReady, {}, &last);
    const QString user =
        state ? state->toObject().value(QLatin1String("user")).toString() : QString();
    // Offline the page shows this fixed text in the place of a user name. fail() is called without
    // a return, so the rest of the step still runs.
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

// The kind is also the stem of the control ids: with "wenan" it opens that tab, fills #wenan-text
// and clicks #wenan-check. It therefore suits the kinds that have a text box; pictures and links
// have their own steps.
bool Tour::stepCheck(const CheckExpectation& expect, const QString& text) {
    beginStep(expect.label);
    if (!openTab(expect.kind)) return abortStep();
    if (!setValue(QLatin1Char('#') + expect.kind + QStringLiteral("-text"), text))
        return abortStep();
    // Must be read before the click. Read afterwards, it could already belong to the new result,
    // and waitForResult() would then wait for yet another one.
    const QString seq = resultSeq();
    if (!click(QLatin1Char('#') + expect.kind + QStringLiteral("-check"))) return abortStep();
    const Result r = waitForResult(seq);
    // A result that never arrived holds just the defaults (count -1, no words), and checking those
    // would pile follow-on failures on the real one. The screenshot below is taken either way.
    if (r.arrived) verifyResult(expect, r);
    checkLayout();
    screenshot(stepShot_);
    return !stepFailed_;
}

// Puts a picture from the program's resources into the page by script, as base64 text with a file
// name and a type, so no file dialog is involved. After that it runs like stepCheck(), with the
// added wait for the drawn boxes when online.
bool Tour::stepImage(const CheckExpectation& expect) {
    beginStep(expect.label);
    if (!openTab(QStringLiteral("chuantu"))) return abortStep();
    QFile sample(QStringLiteral(":/tour/sample.png"));
    if (!sample.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("the sample image is missing"));
    const QString base64 = QString::fromLatin1(sample.readAll().toBase64());
    QString last;
    // Counted before the drop, because the list may already hold pictures.
    const auto before = page_.call(jsImageCount, {}, &last);
    if (!before) return abortStep(last);
    if (!page_.call(jsDropImage,
                    {base64, QStringLiteral("sample.png"), QStringLiteral("image/png")}, &last))
        return abortStep(QStringLiteral("cannot drop the image: ") + last);
    const int count = before->toInt();
    // Compares with the earlier count instead of asking for a non-empty list: with 2 pictures
    // before, a[0] is 2 and the wait ends at the third. Checking before the picture is listed
    // would run without it.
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
            // Puts the recognised line into the log: at most 40 characters from where the expected
            // text begins, cut at the first line break. With the text at 100 that is characters
            // 100 to 139, or fewer if the line ends sooner.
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

// Runs again and again while stepLink() waits for its result. Each call goes as far as it can and
// returns; the next one picks up from fetchWindow_ and fetchShotTaken_, which stepLink() resets
// before its click.
void Tour::watchFetchWindow() {
    if (fetchShotTaken_) return;
    if (!fetchWindow_) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // findChild() searches below a widget and not the widget itself, so the match is the
            // top-level window that contains the form. The tour's own main window is ruled out
            // first.
            if (w != window_ && w->isVisible() && w->findChild<FetchWindow*>()) {
                fetchWindow_ = w;
                break;
            }
        }
        if (!fetchWindow_) return;
    }
    auto* form = fetchWindow_->findChild<FetchWindow*>();
    if (!form) return;
    // The fetch window has a browser page of its own, so it needs its own driver; page_ stays on
    // the interface page.
    PageDriver fetchPage(form->browser()->page());
    const auto complete = fetchPage.call(jsDocumentComplete, {}, nullptr, 2s);
    // Still loading, or no answer: nothing is marked as done, so a later tick tries again.
    if (!complete || !truthy(*complete)) return;
    pause(400ms);
    // The window can close during the pause. fetchWindow_ is a QPointer, which turns null when the
    // widget is deleted, so it has to be tested again before use.
    if (!fetchWindow_) return;
    // Set before the grab, so there is one attempt for a link check. If the grab fails, the
    // message below explains it, and stepLink() doesn't add that the window was never seen.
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

// The same course as stepCheck(), but the wait carries a callback that looks for the fetch window
// while the result is on its way. With minVariants at 0 the analysis is not waited for at all.
bool Tour::stepLink(const CheckExpectation& expect, const QString& url, int minVariants) {
    beginStep(expect.label);
    if (!openTab(QStringLiteral("lianjie"))) return abortStep();
    if (!setValue(QStringLiteral("#lianjie-url"), url)) return abortStep();
    const QString seq = resultSeq();
    // Forgets the window and the shot of an earlier link check. Otherwise watchFetchWindow() would
    // return at once and this check would get no picture.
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
            // The counted places and the drawn badges must both reach the minimum: with
            // minVariants 3, 3 variants but 2 badges fail, as the page then found a variant that
            // it didn't mark.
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
        // Closed after the failure is noted, so that the next link check doesn't take this window
        // for its own.
        fetchWindow_->close();
    }
    return !stepFailed_;
}

// The common start of stepAddMyWord() and stepAllowPhrase(), which pass their own state script and
// the entry they are about to add. False means the step can't go on, and the caller ends it with
// abortStep(). Even on true, state may be empty if the last call failed, so callers test it before
// use.
bool Tour::openGeneralList(const QString& stateScript, const QString& value, const QString& listId,
                           std::optional<QJsonValue>& state, QString& last) {
    if (!openTab(QStringLiteral("mine"))) return false;
    const auto chosen =
        page_.call(jsChoose, {QStringLiteral("#mine-edition"), QStringLiteral("general")}, &last);
    if (!chosen || !truthy(*chosen))
        return fail(QStringLiteral("cannot choose the general list: ") + last);
    // The list may come from the service; it is there once it has a count.
    if (!page_.waitFor(stateScript, {value}, stepTimeout(), &last))
        return fail(listId + QStringLiteral(" never got its data-count: ") + last);
    pause(500ms);
    // Read anew after the pause, so the caller gets the settled list and not the first state that
    // satisfied the wait.
    state = page_.call(stateScript, {value}, &last);
    return true;
}

// Adds myWord to the general list and leaves it there: stepMyScopeCheck() expects it as a hit, so
// this step has to come first.
bool Tour::stepAddMyWord() {
    beginStep(QStringLiteral("mine"));
    QString last;
    std::optional<QJsonValue> state;
    if (!openGeneralList(jsMineState, myWord, QStringLiteral("#mine-list"), state, last))
        return abortStep();
    // The count check further down needs a word that isn't in the list yet, so a leftover one is
    // removed through the page before anything is added.
    if (state && state->toObject().value(QLatin1String("has")).toBool()) {
        // Left from an earlier tour against the same data: start afresh.
        if (!page_.call(jsMineRemove, {myWord}, &last))
            return abortStep(
                QStringLiteral("cannot remove the earlier \"%1\": %2").arg(myWord, last));
        // The state must not be read again until the word is gone, or the starting count would
        // still include it. With 5 words including the leftover, the step should start from 4 and
        // end at 5.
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
        // The wait gives no value when it fails, so the state is fetched for the status text the
        // page shows; if that fails too, the last script error stands in.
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
    // Exactly one more is wanted, for example 4 to 5. A count that stands still or rises by two
    // fails even though the word itself is in the list.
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

// Narrows the check to the user's own words, runs an ordinary stepCheck() and sets the scope back.
bool Tour::stepMyScopeCheck() {
    QString last;
    const auto mine = page_.call(jsScope, {QStringLiteral("my")}, &last);
    if (!mine || !truthy(*mine)) {
        // stepCheck() opens this step itself, so it is begun here just for the failure before it;
        // without this the failure would be booked on the previous step.
        beginStep(QStringLiteral("mine-check"));
        return fail(QStringLiteral("cannot choose the scope \"my\": ") + last);
    }
    // The text must hit myWord and must not hit 最好, which stepVariants() expects to be counted.
    // That shows the scope really leaves other words out, and not merely that the own word is
    // found.
    CheckExpectation e{QStringLiteral("wenan"),
                       QStringLiteral("mine-check"),
                       {myWord},
                       {QStringLiteral("最好")},
                       {},
                       {}};
    // The result is kept and not returned at once, because the scope must go back to "all" after a
    // failed check too; the later steps would otherwise run with the own words alone.
    const bool ok = stepCheck(e, myScopeText);
    const auto all = page_.call(jsScope, {QStringLiteral("all")}, &last);
    if (!all || !truthy(*all))
        return fail(QStringLiteral("cannot choose the scope \"all\" again: ") + last);
    return ok;
}

// Reads the result number itself, so call it after waitForResult() has arrived; called earlier, it
// would ask about the previous result. Both ways of failing are recorded here, so callers needn't
// give a reason of their own.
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
    // A value from the wait means the analysis has ended, not that it worked. Any state but "done"
    // fails the step and is named in the message.
    if (o.value(QLatin1String("state")).toString() != QLatin1String("done")) {
        fail(QStringLiteral("the analysis of the result is \"%1\"")
                 .arg(o.value(QLatin1String("state")).toString()));
        return std::nullopt;
    }
    return o;
}

// Checks one text for two opposite outcomes: 蕞好 must be caught as a disguised 最好, while the 最 in
// 最近 must be let through. Each is checked both in the analysis figures and in what the page draws
// for it, a badge or a muted mark.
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
    // The counted words carry the plain form, so 蕞好 in the text has to turn up here as 最好.
    if (!a->value(QLatin1String("words"))
             .toVariant()
             .toStringList()
             .contains(QStringLiteral("最好")))
        fail(QStringLiteral("the variant 蕞好 is not among the counted hits"));
    checkLayout();
    screenshot(stepShot_);
    return !stepFailed_;
}

// Checks the same text before and after allowing the phrase, so that the difference can come from
// the phrase. It begins by removing a phrase left in the list, since with it the first check
// couldn't show 第一 as a hit.
bool Tour::stepAllowPhrase() {
    beginStep(QStringLiteral("allow"));
    QString last;
    std::optional<QJsonValue> state;
    if (!openGeneralList(jsAllowState, allowPhrase, QStringLiteral("#allow-list"), state, last))
        return abortStep();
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
    // Without this the second check would prove nothing: 第一 could be missing from the count
    // because it was never found at all.
    if (!before->value(QLatin1String("words"))
             .toVariant()
             .toStringList()
             .contains(QStringLiteral("第一")))
        return abortStep(QStringLiteral("第一 is not a hit before the phrase is allowed"));

    // The parts run from left to right and stop at the first that fails, so the add button isn't
    // clicked with an empty or old phrase.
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
    // Needs a fresh number: the one from the first check is already outdated, and waiting on it
    // would accept the old result at once. The text box is not filled again, so the check relies
    // on it still holding allowText.
    seq = resultSeq();
    if (!click(QStringLiteral("#wenan-check"))) return abortStep();
    if (!waitForResult(seq).arrived) return abortStep();
    const auto after = waitForAnalysis();
    if (!after) return abortStep();
    const QStringList counted = after->value(QLatin1String("words")).toVariant().toStringList();
    say(QStringLiteral("allow: after it, %1 allowed; counted: %2")
            .arg(after->value(QLatin1String("allowed")).toInt())
            .arg(counted.join(QStringLiteral(", "))));
    // Both conditions count: 第一 must have left the counted words, and an allowed place must be
    // shown, so a result that simply lost the word fails too. contains() compares whole entries,
    // so a longer word that begins with 第一 doesn't trigger it.
    if (after->value(QLatin1String("allowed")).toInt() < 1 ||
        counted.contains(QStringLiteral("第一")))
        fail(QStringLiteral("第一 in 第一批 is still counted after the phrase was allowed"));
    checkLayout();
    screenshot(stepShot_);
    return !stepFailed_;
}

}  // namespace wg::tour
