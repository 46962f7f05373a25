// Product pages that refuse, fail, hang or never deliver, opened in the real
// engine (offscreen) the way a link check and a batch open them: each ends
// with its reason within the page bound, and a batch goes on to the next item.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "app/fetch_window.h"
#include "app/startup.h"
#include "common/json.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "core/app_core.h"
#include "fault/raw_server.h"
#include "platform/settings.h"
#include "support/qt_environment.h"
#include "support/recording_page.h"

namespace wg {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new wg::test::QtEnvironment(&prepareEngineEnvironment));

constexpr auto bound = 2s;
// Room for a loaded machine between the bound and the answer.
constexpr auto slack = 6s;

const char* const extractionScript =
    "if (location.pathname === '/item') lygetjs('todaim', JSON.stringify({biaoti: "
    "document.title}));";

// The shop: one product page that delivers, and pages that misbehave.
void shop(test::RawConnection& c) {
    test::RawRequest r;
    if (!c.readRequest(r)) return;
    const auto page = [&](int status, const std::string& title) {
        c.send(test::httpResponse(
            status, "text/html; charset=utf-8",
            "<!doctype html><meta charset=utf-8><title>" + title + "</title><p>" + title + "</p>"));
    };
    if (r.target == "/application/jxc/view/default/cssjs/waibu.js") {
        c.send(test::httpResponse(200, "application/javascript", extractionScript));
    } else if (r.target == "/item") {
        page(200, "好物");
    } else if (r.target == "/silent") {
        page(200, "no data here");  // loads, but its script never delivers
    } else if (r.target == "/missing") {
        page(404, "Error response");
    } else if (r.target == "/broken") {
        page(503, "Error response");
    } else if (r.target == "/hang") {
        c.stall();  // accepts, reads, never answers
    } else if (r.target == "/empty") {
        // closes without a byte: the engine's own error page
    } else {
        page(404, "not here");
    }
}

// A codec for an OCR client that is never asked: the pages have no pictures.
class NoPictures : public ImageCodec {
  public:
    std::optional<Size> probe(std::string_view) override { return std::nullopt; }
    std::optional<std::string> toGreyJpeg(std::string_view) override { return std::nullopt; }
};

struct PageFaults : ::testing::Test {
    QTemporaryDir programDir;
    QWebEngineProfile profile;  // off the record
    QObject gui;                // the GUI thread's context for the windows
    test::RawServer server;
    test::RawServer closed;  // a port nobody listens on
    Endpoints endpoints = resolveEndpoints(server.origin().c_str(), nullptr);

    void SetUp() override {
        ASSERT_TRUE(programDir.isValid());
        server.setHandler(shop);
        closed.setListening(false);
        ASSERT_TRUE(writeSettingIn(programDir.path().toStdString(), settingsFileName,
                                   wire::setting::pageTimeout, "2"));
    }
    std::string at(const std::string& path) const { return server.origin() + path; }

    // Runs capture on a worker, as a check does, while this thread serves the windows.
    PageCapture captureOn(QtProductPageCapturer& capturer, const std::string& url,
                          std::stop_source* stop = nullptr,
                          const std::function<void()>& whileWaiting = {}) {
        std::stop_source own;
        std::stop_source& source = stop ? *stop : own;
        auto answer = std::async(
            std::launch::async, [&] { return capturer.capture(toUtf16(url), source.get_token()); });
        while (answer.wait_for(0ms) != std::future_status::ready) {
            QTest::qWait(20);
            if (whileWaiting) whileWaiting();
        }
        return answer.get();
    }
    static std::vector<QDialog*> openWindows() {
        std::vector<QDialog*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) out.push_back(d);
        return out;
    }
};

TEST_F(PageFaults, EveryPageEndsWithItsReasonWithinTheBound) {
    ServiceClient client(endpoints);
    QtProductPageCapturer capturer(&gui, &profile, {programDir.path().toStdString(), endpoints, {}},
                                   client);
    // The engine's first start is not what is measured.
    ASSERT_FALSE(captureOn(capturer, at("/item")).failure);

    struct Case {
        const char* name;
        std::string url;
        PageFailure failure;
        int status;
        bool takesTheBound;
    };
    const Case cases[] = {
        {"refused", closed.origin() + "/item", PageFailure::unreachable, 0, false},
        {"404", at("/missing"), PageFailure::httpStatus, 404, false},
        {"503", at("/broken"), PageFailure::httpStatus, 503, false},
        {"closed without an answer", at("/empty"), PageFailure::errorPage, 0, false},
        {"hangs", at("/hang"), PageFailure::timeout, 0, true},
        {"never delivers", at("/silent"), PageFailure::noData, 0, true},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        const PageCapture got = captureOn(capturer, c.url);
        const auto took = Clock::now() - start;
        EXPECT_EQ(got.failure, c.failure) << c.name << ": " << got.detail;
        EXPECT_EQ(got.httpStatus, c.status) << c.name;
        EXPECT_TRUE(got.recordJson.empty()) << c.name << ": an error page is no product";
        EXPECT_LT(took, bound + slack) << c.name;
        if (c.takesTheBound) {
            EXPECT_GE(took, bound - 100ms) << c.name;
        }
        QTest::qWait(50);
        EXPECT_TRUE(openWindows().empty()) << c.name << ": the window closes with its answer";
    }

    const PageCapture good = captureOn(capturer, at("/item"));
    EXPECT_FALSE(good.failure) << good.detail;
    EXPECT_EQ(toUtf8(good.recordJson), R"({"biaoti":"好物"})");
}

// A stop (the seller's cancel) ends the wait at once and closes the window,
// well before the bound.
TEST_F(PageFaults, AStoppedCaptureClosesItsWindowAtOnce) {
    ASSERT_TRUE(writeSettingIn(programDir.path().toStdString(), settingsFileName,
                               wire::setting::pageTimeout, "60"));
    ServiceClient client(endpoints);
    QtProductPageCapturer capturer(&gui, &profile, {programDir.path().toStdString(), endpoints, {}},
                                   client);
    std::stop_source stop;
    std::optional<Clock::time_point> stoppedAt;
    const PageCapture got = captureOn(capturer, at("/hang"), &stop, [&] {
        if (!stoppedAt && !openWindows().empty()) {
            stoppedAt = Clock::now();
            stop.request_stop();
        }
    });
    ASSERT_TRUE(stoppedAt);
    EXPECT_EQ(got.failure, PageFailure::cancelled);
    EXPECT_LT(Clock::now() - *stoppedAt, 5s);
    for (int i = 0; i < 100 && !openWindows().empty(); ++i) QTest::qWait(20);
    EXPECT_TRUE(openWindows().empty()) << "the stopped check's window is gone";
}

// A single check shows its page for the seller, without taking the focus
// from the main window; a batch keeps its pages out of sight unless asked.
TEST_F(PageFaults, PagesNeverTakeTheFocusAndBatchPagesStayHidden) {
    QWidget main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    ServiceClient client(endpoints);
    const FetchWindowSettings settings{programDir.path().toStdString(), endpoints, {}};
    QtProductPageCapturer single(&gui, &profile, settings, client);
    QtProductPageCapturer batch(&gui, &profile, settings, client, FetchWindowUse::batch);
    // The offscreen platform activates every window it shows, so what is
    // checked for a shown page is that it asks the window system not to.
    struct Seen {
        bool shown = false, activating = false, tookFocus = false;
    };
    const auto watch = [&](Seen& seen) {
        return [&] {
            for (QDialog* d : openWindows()) {
                seen.shown = true;
                seen.activating =
                    seen.activating || !d->testAttribute(Qt::WA_ShowWithoutActivating);
            }
            seen.tookFocus = seen.tookFocus || QApplication::activeWindow() != &main;
        };
    };
    Seen s;
    EXPECT_EQ(captureOn(single, at("/silent"), nullptr, watch(s)).failure, PageFailure::noData);
    EXPECT_TRUE(s.shown) << "a single check's page is there to be seen";
    EXPECT_FALSE(s.activating);

    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    Seen b;
    EXPECT_EQ(captureOn(batch, at("/silent"), nullptr, watch(b)).failure, PageFailure::noData);
    EXPECT_FALSE(b.shown) << "a batch page is captured out of sight";
    EXPECT_FALSE(b.tookFocus);
    const PageCapture delivered = captureOn(batch, at("/item"), nullptr, watch(b));
    EXPECT_FALSE(delivered.failure) << "and still delivers: " << delivered.detail;
    EXPECT_FALSE(b.shown);
    EXPECT_FALSE(b.tookFocus);

    ASSERT_TRUE(writeSettingIn(programDir.path().toStdString(), settingsFileName,
                               wire::setting::watchBatchPages, "1"));
    Seen w;
    EXPECT_EQ(captureOn(batch, at("/silent"), nullptr, watch(w)).failure, PageFailure::noData);
    EXPECT_TRUE(w.shown) << "the seller asked to watch";
    EXPECT_FALSE(w.activating);
}

// In a batch of [dead link, good link] the dead one fails within the bound
// and the good one is checked after it.
TEST_F(PageFaults, ADeadLinkDoesNotHoldUpTheNextBatchItem) {
    auto page = std::make_shared<test::RecordingPage>();
    AppCoreOptions o;
    o.programDir = programDir.path().toStdString();
    o.endpoints = endpoints;
    o.page = page;
    o.codec = std::make_shared<NoPictures>();
    AppCore core(std::move(o));
    const FetchWindowSettings settings{programDir.path().toStdString(), endpoints, {}};
    core.setProductPageCapturer(
        std::make_unique<QtProductPageCapturer>(&gui, &profile, settings, core.client()),
        std::make_unique<QtProductPageCapturer>(&gui, &profile, settings, core.client(),
                                                FetchWindowUse::batch));

    // Batches are a signed-in user's; the lists need not load for links to be read.
    core.pageReady(u"7", u"key-7");
    for (const std::string& dead : {at("/hang"), closed.origin() + "/item", at("/missing")}) {
        const auto start = Clock::now();
        core.batchCommand(*parseBatchCommand(
            std::u16string(wire::command::batchStart),
            toUtf16(R"({"links":[")" + dead + R"(",")" + at("/item") + R"("],"scope":"all"})")));
        Json::Value state = core.batchState();
        while (state["state"].asString() != "done" && Clock::now() - start < 2 * (bound + slack)) {
            QTest::qWait(20);
            state = core.batchState();
        }
        ASSERT_EQ(state["state"].asString(), "done")
            << dead << ": the batch is stuck: " << compactJson(state);
        EXPECT_LT(Clock::now() - start, 2 * bound + slack) << dead;

        const Json::Value& items = state["items"];
        ASSERT_EQ(items.size(), 2u) << dead;
        EXPECT_EQ(items[0]["status"].asString(), "failed") << dead;
        EXPECT_EQ(items[1]["status"].asString(), "done") << dead;
        EXPECT_EQ(items[1]["title"].asString(), "好物") << dead;
    }
}

}  // namespace
}  // namespace wg
