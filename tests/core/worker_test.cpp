// The job pool and the core's shutdown: every thread is owned and joined,
// and a job that waits on something long (a transfer, a product page
// window) ends when stop is requested.
#include "platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/json.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "core/app_core.h"
#include "page/check_wire.h"
#include "platform/settings.h"
#include "support/recording_page.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

// Waits until stop is requested, as a job blocked on a transfer or a window does.
void waitForStop(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
}

TEST(WorkerPool, RunsAtMostItsThreadsAtOnceAndEveryJobInTheEnd) {
    WorkerPool pool(3);
    std::atomic<int> running{0}, peak{0}, done{0};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.start([&](std::stop_token) {
            const int now = ++running;
            for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(2ms);
            --running;
            ++done;
        }));
    }
    ASSERT_TRUE(pool.waitIdle(30s));
    EXPECT_EQ(done, 20);
    EXPECT_LE(peak, 3);
    EXPECT_GE(peak, 2) << "jobs do run side by side";
}

TEST(WorkerPool, ShutdownStopsRunningJobsDropsWaitingOnesAndRefusesNewOnes) {
    WorkerPool pool(2);
    std::atomic<int> stopped{0}, ranLate{0};
    for (int i = 0; i < 2; ++i) {
        pool.start([&](std::stop_token stop) {
            waitForStop(stop);
            ++stopped;
        });
    }
    for (int i = 0; i < 5; ++i) pool.start([&](std::stop_token) { ++ranLate; });
    EXPECT_FALSE(pool.waitIdle(50ms));

    const auto before = std::chrono::steady_clock::now();
    pool.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(stopped, 2);
    EXPECT_EQ(ranLate, 0);
    EXPECT_FALSE(pool.start([&](std::stop_token) { ++ranLate; }));
    EXPECT_TRUE(pool.waitIdle(0ms));
    pool.shutdown();  // a second time does nothing
}

// A product page window that stays open until the job is told to stop.
class WindowLeftOpen : public ProductPageCapturer {
  public:
    PageCapture capture(const std::u16string&, std::stop_token stop) override {
        opened = true;
        waitForStop(stop);
        PageCapture delivered;
        delivered.recordJson = u"{\"biaoti\":\"最好\"}";
        return delivered;
    }
    std::atomic<bool> opened{false};
};

class NoImages : public ImageCodec {
  public:
    std::optional<Size> probe(std::string_view) override { return std::nullopt; }
    std::optional<std::string> toGreyJpeg(std::string_view) override { return std::nullopt; }
};

// A core whose link checks wait on a product page window left open.
struct CoreWithOpenWindow {
    test::TempDir prog;
    std::shared_ptr<test::RecordingPage> page = std::make_shared<test::RecordingPage>();
    std::unique_ptr<AppCore> core;
    WindowLeftOpen* window = nullptr;

    CoreWithOpenWindow() {
        AppCoreOptions o;
        o.programDir = prog.path();
        o.endpoints = resolveEndpoints("http://127.0.0.1:9", nullptr);
        o.page = page;
        o.codec = std::make_shared<NoImages>();
        core = std::make_unique<AppCore>(std::move(o));
        auto open = std::make_unique<WindowLeftOpen>();
        window = open.get();
        core->setProductPageCapturer(std::move(open));
    }
    // Starts a link check; true once its window is open.
    bool startLinkCheck() {
        core->startCheck(checkRequestFromWire(u"lianjie", u"http://shop.example/item/1", u"all"));
        for (int i = 0; i < 500 && !window->opened; ++i) std::this_thread::sleep_for(10ms);
        return window->opened;
    }
};

TEST(AppCoreShutdown, EndsALinkCheckWaitingOnItsWindowWithoutAnAnswer) {
    CoreWithOpenWindow f;
    ASSERT_TRUE(f.startLinkCheck());

    const auto before = std::chrono::steady_clock::now();
    f.core->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    const auto scripts = f.page->take();
    ASSERT_EQ(scripts.size(), 1u) << "only the busy overlay, no answer after shutdown";
    EXPECT_EQ(scripts[0], checkBusyScript);

    // Nothing starts any more, and the core goes away cleanly.
    f.core->startCheck(checkRequestFromWire(u"wenan", u"最好", u"all"));
    EXPECT_TRUE(f.page->take().empty());
    f.core.reset();
}

// The seller's cancel ends a link check waiting on its window: the window is
// told to stop, the page gets an answer, and the core takes the next check.
TEST(AppCoreCancel, StopsTheRunningLinkCheckAndAnswersThePage) {
    CoreWithOpenWindow f;
    AppCore& core = *f.core;
    core.cancelCheck();  // nothing running: nothing happens
    ASSERT_TRUE(f.startLinkCheck());
    EXPECT_FALSE(core.workers().waitIdle(50ms)) << "the check waits on its window";

    const auto before = std::chrono::steady_clock::now();
    core.cancelCheck();
    ASSERT_TRUE(core.workers().waitIdle(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    auto scripts = f.page->take();
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(scripts[0], checkBusyScript);
    EXPECT_NE(toUtf8(scripts[1]).find("已取消检测"), std::string::npos)
        << "a cancelled check says so: " << toUtf8(scripts[1]);
    EXPECT_NE(scripts[2].find(u"dizevuz.jiancefenxi(`lianjie`"), std::u16string::npos)
        << toUtf8(scripts[2]);
    EXPECT_TRUE(scripts[3].starts_with(u"dizevuz.showjxc(`lianjie`"))
        << "a cancelled check still answers: " << toUtf8(scripts[3]);

    // A cancel touches only what runs at that moment.
    core.startCheck(checkRequestFromWire(u"wenan", u"最好", u"all"));
    ASSERT_TRUE(core.workers().waitIdle(5s));
    scripts = f.page->take();
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(toUtf8(scripts[1]).find("已取消检测"), std::string::npos) << toUtf8(scripts[1]);
    EXPECT_TRUE(scripts[3].starts_with(u"dizevuz.showjxc(`wenan`")) << toUtf8(scripts[3]);
}

// The batch tab's choice to watch its product pages is kept in the settings
// file, where each page the batch opens looks; only "1" turns it on.
TEST(AppCoreBatchWatch, TheChoiceGoesToTheSettingsFile) {
    test::TempDir prog;
    AppCoreOptions o;
    o.programDir = prog.path();
    o.endpoints = resolveEndpoints("http://127.0.0.1:9", nullptr);
    AppCore core(std::move(o));
    const std::pair<std::u16string, std::string> cases[] = {
        {u"1", "1"}, {u"0", "0"}, {u"1", "1"}, {u"true", "0"}, {u"", "0"}};
    for (const auto& [sent, kept] : cases) {
        core.batchCommand(*parseBatchCommand(std::u16string(wire::command::batchWatchPages), sent));
        EXPECT_EQ(readSettingIn(prog.path(), settingsFileName, wire::setting::watchBatchPages),
                  kept)
            << toUtf8(sent);
    }
}

// A sink that keeps the generation each script was meant for.
class GenerationPage : public PageScriptSink {
  public:
    void runPageScript(const std::u16string& script) override { runPageScriptIn(anyPage, script); }
    void runPageScriptIn(PageGeneration generation, const std::u16string& script) override {
        std::lock_guard lock(mutex_);
        seen.emplace_back(generation, script);
    }
    std::mutex mutex_;
    std::vector<std::pair<PageGeneration, std::u16string>> seen;
};

// A core with no service behind it, answering a page that keeps the
// generation of every script.
struct CoreWithPage {
    test::TempDir prog;
    std::shared_ptr<GenerationPage> page = std::make_shared<GenerationPage>();
    AppCore core{[this] {
        AppCoreOptions o;
        o.programDir = prog.path();
        o.endpoints = resolveEndpoints("http://127.0.0.1:9", nullptr);
        o.page = page;
        return o;
    }()};
};

TEST(AppCoreChecks, EveryScriptOfACheckIsMeantForThePageThatAsked) {
    CoreWithPage fixture;
    AppCore& core = fixture.core;
    const auto& page = fixture.page;
    core.startCheck(checkRequestFromWire(u"wenan", u"最好", u"all"), 7);
    ASSERT_TRUE(core.workers().waitIdle(30s));
    // The busy overlay, how the check ended, its analysis, its result.
    ASSERT_EQ(page->seen.size(), 4u);
    for (const auto& [generation, script] : page->seen) EXPECT_EQ(generation, 7u);
    EXPECT_NE(page->seen[2].second.find(u"dizevuz.jiancefenxi(`wenan`"), std::u16string::npos);
    EXPECT_EQ(page->seen[3].second.rfind(u"dizevuz.showjxc(`wenan`", 0), 0u);
}

// The analysis document a fenxijieguo script carries, unescaped.
Json::Value analysisOf(const std::u16string& script) {
    const size_t begin = script.find(u"`,`");
    const size_t end = script.rfind(u"`)");
    if (begin == std::u16string::npos || end == std::u16string::npos || end < begin) return {};
    std::u16string json;
    for (size_t i = begin + 3; i < end; ++i) {
        if (script[i] == u'\\' && i + 1 < end) ++i;
        json += script[i];
    }
    return parseJsonText(json);
}

TEST(AppCoreChecks, AnAnalysisAnswersThePageThatAskedWithItsDocument) {
    CoreWithPage fixture;
    AppCore& core = fixture.core;
    const auto& page = fixture.page;
    core.replaceWordList(WordListId::OfficialGeneral,
                         uR"([{"jixianci":"最好","fenlei":"最-类","tihuan":"很好"}])");
    core.replaceWordList(WordListId::OfficialShortVideo, uR"([{"jixianci":"家人们"}])");

    core.startAnalysis(analysisRequestFromWire(u"a`1", u"wenan", u"最 好，最近", u"all"), 3);
    core.startAnalysis(analysisRequestFromWire(u"a2", u"dyks", u"最好家人们", u"all"), 3);
    ASSERT_TRUE(core.workers().waitIdle(30s));
    ASSERT_EQ(page->seen.size(), 2u);
    std::map<std::u16string, std::u16string> byId;
    for (const auto& [generation, script] : page->seen) {
        EXPECT_EQ(generation, 3u);
        const std::u16string head = u"window.dizevuz&&dizevuz.fenxijieguo&&dizevuz.fenxijieguo(`";
        ASSERT_EQ(script.rfind(head, 0), 0u) << toUtf8(script);
        const size_t idEnd = script.find(u"`,`", head.size());
        ASSERT_NE(idEnd, std::u16string::npos);
        byId[script.substr(head.size(), idEnd - head.size())] = script;
    }
    // The id comes back escaped for the page; the lists follow the kind.
    const std::string general = toUtf8(byId.at(u"a\\`1"));
    EXPECT_NE(general.find("separator"), std::string::npos) << general;
    EXPECT_NE(general.find("很好"), std::string::npos) << general;
    // Short-video copy is searched with the general lists too, their hits
    // marked; its entries stay the short-video lists' plain check.
    const Json::Value shortVideo = analysisOf(byId.at(u"a2"));
    ASSERT_EQ(shortVideo["hits"].size(), 2u) << compactJson(shortVideo);
    EXPECT_EQ(shortVideo["hits"][0]["tihuan"].asString(), "很好");
    EXPECT_EQ(shortVideo["hits"][0]["lists"].asString(), "general");
    EXPECT_EQ(shortVideo["hits"][1]["word"].asString(), "家人们");
    EXPECT_EQ(shortVideo["hits"][1]["lists"].asString(), "shortvideo");
    ASSERT_EQ(shortVideo["entries"].size(), 1u);
    EXPECT_EQ(shortVideo["entries"][0]["jixianci"].asString(), "家人们");
}

TEST(AppCoreChecks, AnAnalysisListsBoundedHitsAndRefusesAnOverlongText) {
    CoreWithPage fixture;
    AppCore& core = fixture.core;
    const auto& page = fixture.page;
    core.replaceWordList(WordListId::OfficialGeneral, uR"([{"jixianci":"最好"}])");
    const std::size_t most = AnalysisOptions().maxHits;
    std::u16string dense;
    for (std::size_t i = 0; i < most + 3; ++i) dense += u"最好";
    core.startAnalysis(analysisRequestFromWire(u"dense", u"wenan", dense, u"all"), 1);
    core.startAnalysis(analysisRequestFromWire(u"long", u"wenan",
                                               std::u16string(maxAnalysisChars + 1, u'好'), u"all"),
                       1);
    ASSERT_TRUE(core.workers().waitIdle(60s));
    ASSERT_EQ(page->seen.size(), 2u);
    for (const auto& [generation, script] : page->seen) {
        const Json::Value doc = analysisOf(script);
        if (script.find(u"(`dense`") != std::u16string::npos) {
            EXPECT_EQ(doc["hits"].size(), most);
            EXPECT_EQ(doc["count"].asUInt64(), most + 3);
            EXPECT_TRUE(doc["truncated"].asBool());
            EXPECT_EQ(doc["omitted"].asUInt64(), 3u);
        } else {
            // No hit list at all: the page shows it as an analysis that failed, never as clean.
            EXPECT_FALSE(doc.isMember("hits"));
            EXPECT_NE(doc["error"].asString().find("too long"), std::string::npos);
        }
    }
}

TEST(AppCoreChecks, TheUsersAllowPhrasesCountOnlyInTheirEdition) {
    CoreWithPage fixture;
    AppCore& core = fixture.core;
    const auto& page = fixture.page;
    core.replaceWordList(WordListId::OfficialGeneral, uR"([{"jixianci":"第一"}])");
    core.replaceWordList(WordListId::OfficialShortVideo, uR"([{"jixianci":"第一"}])");
    // kind of the one hit in "第一批到货" after each step, per edition
    const auto kinds = [&] {
        page->seen.clear();
        core.startAnalysis(analysisRequestFromWire(u"g", u"wenan", u"第一批到货", u"all"), 1);
        core.startAnalysis(analysisRequestFromWire(u"s", u"dyks", u"第一批到货", u"all"), 1);
        EXPECT_TRUE(core.workers().waitIdle(30s));
        std::map<std::string, std::string> out;
        for (const auto& [generation, script] : page->seen) {
            const Json::Value doc = analysisOf(script);
            const std::string id = script.find(u"(`g`") != std::u16string::npos ? "g" : "s";
            out[id] = doc["hits"].size() == 1
                          ? doc["hits"][0]["kind"].asString() +
                                (doc["hits"][0]["allowedBy"].isString()
                                     ? ":" + doc["hits"][0]["allowedBy"].asString()
                                     : "")
                          : "hits " + std::to_string(doc["hits"].size());
        }
        return std::make_pair(out["g"], out["s"]);
    };
    EXPECT_EQ(kinds(), std::make_pair(std::string("exact"), std::string("exact")));
    core.replaceAllowPhrases(AllowListId::General, uR"(["第一批"," 新品 "])");
    EXPECT_EQ(kinds(), std::make_pair(std::string("allowed:第一批"), std::string("exact")));
    core.replaceAllowPhrases(AllowListId::ShortVideo, uR"(["第一批"])");
    EXPECT_EQ(kinds(),
              std::make_pair(std::string("allowed:第一批"), std::string("allowed:第一批")));
    // Anything but an array of strings empties the list instead of keeping the old one.
    for (const char16_t* bad : {u"第一批", u"[1]", u"{\"a\":1}", u""}) {
        core.replaceAllowPhrases(AllowListId::General, bad);
        EXPECT_EQ(kinds().first, "exact") << toUtf8(bad);
    }
}

}  // namespace
}  // namespace wg
