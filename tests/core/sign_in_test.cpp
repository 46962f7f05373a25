// The page's ready report, the app marker, and the word-library cycles
// against the reference service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

#include "common/text.h"
#include "core/app_core.h"
#include "page/interface_page.h"
#include "platform/settings.h"
#include "support/loopback_server.h"
#include "support/recording_page.h"
#include "support/service_process.h"
#include "support/tmp_dir.h"
#include "wordlib/library_cache.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

TEST(AppMarker, Table) {
    const Endpoints e = resolveEndpoints("https://svc.example.com", nullptr);
    struct Case {
        std::string address;
        std::optional<std::string> want;
    };
    const std::string m = "app=lychaciapp&bb=v1.2";
    const Case cases[] = {
        {"https://svc.example.com/jxc/app/login", "https://svc.example.com/jxc/app/login?" + m},
        {"https://svc.example.com/jxc/app/a?x=1", "https://svc.example.com/jxc/app/a?x=1&" + m},
        {"https://svc.example.com/jxc/app/a#top", "https://svc.example.com/jxc/app/a#top?" + m},
        {"https://other.com/login?back=https://svc.example.com/x",
         "https://other.com/login?back=https://svc.example.com/x&" + m},
        {"https://svc.example.com/a?APP=1", "https://svc.example.com/a?APP=1&" + m},
        {"https://svc.example.com/a?app=lychaciapp&bb=v1.2", std::nullopt},
        {"https://svc.example.com/a?x=1&app=x", std::nullopt},
        {"https://svc.example.com/a?r=%26app", std::nullopt},
        {"https://svc.example.com/a?r=%3Fapp", std::nullopt},
        {"https://svc.example.com/a?r=%252Fapp", std::nullopt},
        {"https://svc.example.com/qq_login", std::nullopt},
        {"https://svc.example.com/cb?code=1", std::nullopt},
        {"https://svc.example.com/nojia/page", std::nullopt},
        {"https://other.com/page", std::nullopt},
        {"file:///opt/wg/Usdata/weblod/index.html?bb=v1.2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(appMarkedAddress(c.address, e), c.want) << c.address;
}

TEST(InterfacePage, LocalPageMayBeAFileOrADirectory) {
    test::TempDir prog;
    EXPECT_FALSE(hasLocalInterfacePage(prog.path()));
    std::filesystem::create_directories(prog / "Usdata/weblod/index.html");
    EXPECT_TRUE(hasLocalInterfacePage(prog.path()));
}

TEST(UserNumber, SignThenLeadingDigitsAndNothingElse) {
    const std::pair<std::u16string, long long> cases[] = {
        {u"12345", 12345}, {u"12abc", 12}, {u"  7", 7}, {u"+3", 3},   {u"-5", -5},
        {u"0", 0},         {u"abc", 0},    {u"", 0},    {u"１２", 0},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(readUserNumber(text), want) << toUtf8(text);
    EXPECT_GT(readUserNumber(u"99999999999999999999999999999999"), 0) << "a long id must not wrap";
}

using test::RecordingPage;

const std::u16string open(libraryBusyOpen);
const std::u16string close(libraryBusyClose);
// Ready lists are reported with the day they were downloaded.
const std::u16string ready = libraryStateScript(libraryStateName(LibraryState::ready), u"2026-1-5");
const std::u16string failed = libraryStateScript(libraryStateName(LibraryState::failed));

struct LibraryCycle : ::testing::Test {
    test::TempDir prog;
    test::ServiceProcess service{{"--date", "2026-1-5"}};
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::string today = "2026-1-5";
    std::mutex todayMutex;
    std::unique_ptr<AppCore> core;
    std::u16string userId, loginKey;

    void SetUp() override {
        ASSERT_TRUE(service.running());
        std::filesystem::create_directories(prog / "Usdata");
        const auto [id, key] = service.signIn();
        ASSERT_FALSE(key.empty());
        userId = toUtf16(id);
        loginKey = toUtf16(key);
        restart();
    }
    // A new run of the program over the same directory.
    void restart() {
        if (core) core->workers().waitIdle(60s);
        core.reset();
        AppCoreOptions o;
        o.programDir = prog.path();
        o.endpoints = resolveEndpoints(service.origin().c_str(), nullptr);
        o.page = page;
        o.today = [this] {
            std::lock_guard lock(todayMutex);
            return today;
        };
        core = std::make_unique<AppCore>(std::move(o));
    }
    void setToday(std::string t) {
        std::lock_guard lock(todayMutex);
        today = std::move(t);
    }
    void report(const std::u16string& id, const std::u16string& key) {
        core->pageReady(id, key);
        ASSERT_TRUE(core->workers().waitIdle(60s)) << "a library job did not end";
    }
    size_t listSize(WordListId id) { return core->library().get(id)->entries.size(); }
    std::string setting(const char* key) { return readSettingIn(prog.path(), "vizivev.ini", key); }
};

TEST_F(LibraryCycle, FirstStartDownloadsThenLoadsAndASecondReportStartsNothing) {
    report(userId, loginKey);
    EXPECT_EQ(page->take(), (std::vector<std::u16string>{open, close, open, close, ready}));
    EXPECT_EQ(setting("cikuup"), "2026-1-5");
    for (const char* prefix : {"gf", "gr", "gfdy", "grdy"}) {
        EXPECT_TRUE(std::filesystem::exists(
            prog / ("Usdata/" + std::string(prefix) + toUtf8(userId) + ".pakv16")));
    }
    EXPECT_EQ(listSize(WordListId::OfficialGeneral), 390u);
    EXPECT_GT(listSize(WordListId::OfficialShortVideo), 0u);
    EXPECT_GT(listSize(WordListId::PersonalGeneral), 0u);
    EXPECT_GT(listSize(WordListId::PersonalShortVideo), 0u);
    EXPECT_TRUE(core->libraries().libraryReady());

    report(userId, loginKey);
    EXPECT_TRUE(page->take().empty());

    // Past midnight in the same run: no second download while the first counts.
    setToday("2026-1-6");
    report(userId, loginKey);
    EXPECT_TRUE(page->take().empty());
}

TEST_F(LibraryCycle, SecondStartSameDayLoadsFromTheCacheAlone) {
    report(userId, loginKey);
    page->take();
    restart();
    service.stop();  // no request may be needed now
    report(userId, loginKey);
    EXPECT_EQ(page->take(), (std::vector<std::u16string>{open, close, ready}));
    EXPECT_EQ(listSize(WordListId::OfficialGeneral), 390u);
    EXPECT_TRUE(core->libraries().libraryReady());
}

TEST_F(LibraryCycle, DeletedFileIsDownloadedAgain) {
    report(userId, loginKey);
    restart();
    std::filesystem::remove(prog / ("Usdata/gr" + toUtf8(userId) + ".pakv16"));
    page->take();
    report(userId, loginKey);
    EXPECT_EQ(page->take(),
              (std::vector<std::u16string>{open, open, close, open, close, ready, close}));
    EXPECT_TRUE(std::filesystem::exists(prog / ("Usdata/gr" + toUtf8(userId) + ".pakv16")));
    EXPECT_EQ(listSize(WordListId::OfficialGeneral), 390u);
}

TEST_F(LibraryCycle, OtherDayGivesUpAfterTwoDownloads) {
    // The program's date differs from the service's: nothing ever decrypts.
    setToday("2026-1-6");
    report(userId, loginKey);
    const auto scripts = page->take();
    EXPECT_EQ(scripts,
              (std::vector<std::u16string>{open, close, open, open, close, open, close, failed}));
    EXPECT_EQ(listSize(WordListId::OfficialGeneral), 0u);
    EXPECT_FALSE(core->libraries().libraryReady());
}

TEST_F(LibraryCycle, ServiceDownWritesNothingAndEnds) {
    service.stop();
    report(userId, loginKey);
    EXPECT_FALSE(std::filesystem::exists(prog / ("Usdata/gf" + toUtf8(userId) + ".pakv16")));
    EXPECT_EQ(setting("cikuup"), "") << "no download happened today";
    EXPECT_FALSE(core->libraries().libraryReady());
}

TEST_F(LibraryCycle, SignedOutReportsResetAndTheNextSignInDownloads) {
    report(userId, loginKey);
    for (const char16_t* nobody : {u"0", u"", u"abc", u"-5"}) {
        page->take();
        report(nobody, u"");
        EXPECT_EQ(setting("cikuup"), "0") << toUtf8(nobody);
        EXPECT_EQ(setting("zsua"), "0");
        EXPECT_FALSE(core->libraries().libraryReady());
        EXPECT_FALSE(core->libraries().downloadStarted());
        EXPECT_TRUE(page->take().empty());
        EXPECT_EQ(toUtf8(core->signIn().userId), toUtf8(nobody));
    }
    EXPECT_EQ(listSize(WordListId::OfficialGeneral), 0u) << "the lists leave with their user";
    report(userId, loginKey);
    EXPECT_EQ(page->take(), (std::vector<std::u16string>{open, close, open, close, ready}));
}

TEST_F(LibraryCycle, IdWithTrailingLettersCountsAsSignedIn) {
    report(u"12abc", loginKey);
    EXPECT_EQ(toUtf8(core->signIn().userId), "12abc");
    EXPECT_TRUE(std::filesystem::exists(prog / "Usdata/gf12abc.pakv16"));
    EXPECT_TRUE(std::filesystem::exists(prog / "Usdata/grdy12abc.pakv16"));
}

TEST_F(LibraryCycle, PageListsReplaceWholeLists) {
    core->replaceWordList(WordListId::OfficialShortVideo,
                          u"[{\"jixianci\":\"最\"},{\"jixianci\":\"第一\"}]");
    EXPECT_EQ(listSize(WordListId::OfficialShortVideo), 2u);
    EXPECT_EQ(listSize(WordListId::OfficialGeneral), 0u);
    core->replaceWordList(WordListId::OfficialShortVideo, u"{\"jixianci\":\"最\"}");
    EXPECT_EQ(listSize(WordListId::OfficialShortVideo), 0u);
    EXPECT_FALSE(std::filesystem::exists(prog / ("Usdata/gfdy" + toUtf8(userId) + ".pakv16")));
}

}  // namespace
}  // namespace wg

namespace wg {
namespace {

// A service that answers the word-library request with whatever the test says.
TEST(LibraryDownload, OddRepliesWriteNothingAndEnd) {
    const std::string replies[] = {
        "not json at all",
        R"({"gfck": 5, "grck": ["x"], "gfdyck": null, "grdyck": {"a": 1}})",
        R"(["gfck"])",
        "",
    };
    for (const auto& reply : replies) {
        test::LoopbackServer server;
        server.http.Get(R"(/jxc/app/appget\.html)",
                        [&](const httplib::Request&, httplib::Response& r) {
                            r.set_content(reply, "application/json");
                        });
        ASSERT_TRUE(server.start());

        test::TempDir prog;
        std::filesystem::create_directories(prog / "Usdata");
        {  // the client goes first, so the server is not kept waiting on its connection
            WorkerPool pool;
            WordLibrary library;
            ServiceClient client(resolveEndpoints(server.origin().c_str(), nullptr));
            LibraryContext ctx;
            ctx.programDir = prog.path();
            ctx.client = &client;
            ctx.library = &library;
            ctx.today = [] { return std::string("2026-1-5"); };
            LibraryManager manager(ctx, pool);
            manager.downloadWordLibraries(LibraryUser{u"7", u"k"});
            for (const char* name : {"gf7", "gr7", "gfdy7", "grdy7"}) {
                EXPECT_FALSE(
                    std::filesystem::exists(prog / ("Usdata/" + std::string(name) + ".pakv16")))
                    << reply;
            }
            EXPECT_EQ(readSettingIn(prog.path(), "vizivev.ini", "cikuup"), "");
            EXPECT_FALSE(manager.libraryReady());
        }
    }
}

}  // namespace
}  // namespace wg
