// One user's lists, flags and OCR token stay that user's: sign-in changes
// in every order, while a download is held up and after it ended, against a
// scripted service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "core/app_core.h"
#include "page/check_wire.h"
#include "platform/settings.h"
#include "support/loopback_server.h"
#include "support/recording_page.h"
#include "support/tmp_dir.h"
#include "wordlib/library_cache.h"
#include "wordlib/library_crypto.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

// Drives a real AppCore against a loopback HTTP service and reads back what it did through the
// scripts its page receives, its settings file and the files it leaves on disk. A ready report
// with a user's id and login key starts jobs on the core's pool; the service answers them with
// lists encrypted for that user, and the recording page collects the resulting scripts until a
// test takes them. Holds and failures must be set on the service before the report that is to meet
// them. Results are read once the pool is idle, and taking the scripts empties the page, so
// leftovers are taken away before a step whose own output matters.
constexpr const char* today = "2026-1-5";

// Users by login key: id and personal word.
struct User {
    std::u16string id, key;
    std::string word;
};
// The two words differ only in their first character, so neither contains the other, and a search
// for the shared ending 专用词 finds a hit from either user.
const User userA{u"101", u"key-a", "甲专用词"};
const User userB{u"202", u"key-b", "乙专用词"};

// Answers the word-library and token requests like the real service, but
// can hold the first word-library request until the test lets it go, and
// can fail a number of them.
class ScriptedService {
  public:
    ScriptedService() {
        server_.http.Get(R"(/jxc/app/appget\.html)", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
            const std::string key = req.get_param_value("loginkey");
            const User* user = key == "key-a" ? &userA : key == "key-b" ? &userB : nullptr;
            // Token requests are answered before the lock: they are never held, failed or counted.
            // For key-a the body is {"token":"tok-key-a"}, which lets a test tell whose token the
            // core has.
            if (req.get_param_value("typs") == "getocrtoken") {
                res.set_content(R"({"token":"tok-)" + key + "\"}", "application/json");
                return;
            }
            {
                std::unique_lock lock(mutex_);
                // Counted before the hold and the failures, so a request that ends in a 500 counts
                // as well.
                ++libraryRequests_[key];
                if (holdFirst_) {
                    // Cleared at once, so that one request is held and those after it pass, even
                    // while the first is still waiting.
                    holdFirst_ = false;
                    held_ = true;
                    changed_.notify_all();
                    // The wait gives up the mutex, so other requests and the test's own calls get
                    // through meanwhile. It has no time limit: only release() ends it.
                    changed_.wait(lock, [this] { return !held_; });
                }
                // Comes after the hold, so a held request can still be one of the failures once it
                // is let go.
                if (failures_ > 0) {
                    --failures_;
                    res.status = 500;
                    return;
                }
            }
            if (!user) return;
            // The key depends on the user's id and the date. The core under test gets the same
            // fixed date through its options, so both sides work with the same day.
            const LibraryKey k = deriveLibraryKey(toUtf8(user->id), today);
            const auto enc = [&](const std::string& json) {
                return "\"" + encryptLibraryText(json, k) + "\"";
            };
            const std::string official = R"([{"jixianci":"最好"}])";
            const std::string personal = R"([{"jixianci":")" + user->word + R"("}])";
            res.set_content("{\"gfck\":" + enc(official) + ",\"grck\":" + enc(personal) +
                                ",\"gfdyck\":" + enc(official) + ",\"grdyck\":" + enc(personal) +
                                "}",
                            "application/json");
        });
        EXPECT_TRUE(server_.start());
    }
    // A handler still held would never return, so it is let go before the server is stopped. Both
    // happen in the destructor's body, while mutex_ and changed_, which the handler uses, still
    // exist.
    ~ScriptedService() {
        release();
        server_.stop();
    }
    std::string origin() const { return server_.origin(); }

    void holdFirstRequest() {
        std::lock_guard lock(mutex_);
        holdFirst_ = true;
    }
    void failNext(int n) {
        std::lock_guard lock(mutex_);
        failures_ = n;
    }
    // True once a request is waiting in the handler, false if none arrives within 30 seconds. Call
    // it before release(), which clears held_ again.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return held_; });
    }
    // Does nothing when no request is held. It leaves holdFirst_ alone, so a hold that no request
    // has met yet stays set for the next one.
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    int libraryRequests(const std::u16string& key) {
        std::lock_guard lock(mutex_);
        // A key that has made no request yet is entered with 0, so asking early is fine.
        return libraryRequests_[toUtf8(key)];
    }

  private:
    test::LoopbackServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holdFirst_ = false;
    bool held_ = false;
    int failures_ = 0;
    std::map<std::string, int> libraryRequests_;
};

using test::RecordingPage;

// No image is ever decoded here; the OCR client only needs to exist.
class NoCodec : public ImageCodec {
  public:
    std::optional<Size> probe(std::string_view) override { return std::nullopt; }
    std::optional<std::string> toGreyJpeg(std::string_view) override { return std::nullopt; }
};

// Members are destroyed in reverse order: the core goes first, while the page, the service and the
// folder it works with are still there.
struct UserSwitch : ::testing::Test {
    test::TempDir prog;
    ScriptedService service;
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::unique_ptr<AppCore> core;

    // Also called by hand to start over within one test. The assignment builds the new core before
    // the old one is destroyed, so the old one must be idle by then; TearDown sees to that.
    void SetUp() override {
        std::filesystem::create_directories(prog / "Usdata");
        AppCoreOptions o;
        o.programDir = prog.path();
        o.endpoints = resolveEndpoints(service.origin().c_str(), nullptr);
        o.page = page;
        o.today = [] { return std::string(today); };
        o.codec = std::make_shared<NoCodec>();
        core = std::make_unique<AppCore>(std::move(o));
    }
    void TearDown() override {
        // Must come before the wait: a job whose download is still held could not finish, and the
        // pool would stay busy for the full minute.
        service.release();
        if (core) core->workers().waitIdle(60s);
    }
    void report(const User* user) {
        if (user) {
            core->pageReady(user->id, user->key);
        } else {
            // Signed out is reported as id "0" with an empty login key.
            core->pageReady(u"0", u"");
        }
    }
    bool settle() { return core->workers().waitIdle(60s); }
    // What a check with scope "my" finds in a text holding both users' words.
    std::string personalHits() {
        core->startCheck(checkRequestFromWire(u"wenan", u"甲专用词和乙专用词", u"my"));
        // EXPECT, because the ASSERT macros return without a value and so cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(settle());
        // Only the matched entries: the shown text holds both words anyway.
        static const std::u16string from = u"`,`[", to = u"]`,`";
        for (const auto& s : page->take()) {
            if (s.rfind(u"dizevuz.showjxc(", 0) != 0) continue;
            // Takes what lies between the first "`,`[" and the first "]`,`". In
            // dizevuz.showjxc(`wenan`,`[X]`,` they start at 22 and 27, so one character is taken
            // from 26: X. An empty list gives b equal to a + 4 and an empty string.
            const size_t a = s.find(from), b = s.find(to);
            if (a != std::u16string::npos && b != std::u16string::npos && b >= a + from.size())
                return toUtf8(s.substr(a + from.size(), b - a - from.size()));
        }
        return "(no result)";
    }
    std::string setting(const char* key) { return readSettingIn(prog.path(), "vizivev.ini", key); }
};

TEST_F(UserSwitch, EveryInterleavingServesOnlyTheSignedInUser) {
    struct Case {
        const char* name;
        std::vector<const User*> reports;  // after A's first report; nullptr = signed out
        bool duringDownload;               // the later reports come while A's download is held
        const User* signedIn;              // who is signed in at the end
    };
    // Four sequences of reports, each run twice: once with A's download held and once after it has
    // ended.
    const Case cases[] = {
        {"A, 0, B while A downloads", {nullptr, &userB}, true, &userB},
        {"A, 0, B after A's download", {nullptr, &userB}, false, &userB},
        {"A, B while A downloads", {&userB}, true, &userB},
        {"A, B after A's download", {&userB}, false, &userB},
        {"A, 0, A while A downloads", {nullptr, &userA}, true, &userA},
        {"A, 0, A after A's download", {nullptr, &userA}, false, &userA},
        {"A, 0 while A downloads", {nullptr}, true, nullptr},
        {"A, 0 after A's download", {nullptr}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already set up a core before the first case, so each round takes down
        // the previous one, removes its files and settings, and starts with a new core. The
        // service stays the same throughout.
        TearDown();
        std::filesystem::remove_all(prog / "Usdata");
        std::filesystem::remove(prog / "vizivev.ini");
        SetUp();
        // The service's counts add up over the cases, so the check at the end compares with this
        // starting value instead of zero.
        const int requestsOfB = service.libraryRequests(userB.key);
        if (c.duringDownload) service.holdFirstRequest();
        report(&userA);
        if (c.duringDownload) {
            ASSERT_TRUE(service.waitUntilHeld());
        } else {
            ASSERT_TRUE(settle());
            // Makes the core fetch A's token now, so that a token kept past the change of user
            // would show up in the comparison at the end.
            EXPECT_EQ(toUtf8(core->ocr()->ensureOcrToken()), "tok-key-a");
        }
        // With a held download these reports all arrive before A's answer does. The release that
        // follows lets that answer come in after its user has already left.
        for (const User* u : c.reports) report(u);
        service.release();
        ASSERT_TRUE(settle());
        // Drops the scripts of the sign-ins, so personalHits() reads only the answer to its own
        // check.
        page->take();

        if (c.signedIn) {
            const std::string mine = personalHits();
            EXPECT_NE(mine.find(c.signedIn->word), std::string::npos) << mine;
            const std::string other = c.signedIn == &userA ? userB.word : userA.word;
            EXPECT_EQ(mine.find(other), std::string::npos) << mine;
            EXPECT_EQ(core->libraries().state(), LibraryState::ready);
            EXPECT_TRUE(core->libraries().libraryReady());
            EXPECT_EQ(setting("cikuup"), today);
            // The personal list is stored under the user's id, for A as gr101.pakv16.
            EXPECT_TRUE(
                std::filesystem::exists(prog / ("Usdata/gr" + toUtf8(c.signedIn->id) + ".pakv16")));
            EXPECT_EQ(toUtf8(core->ocr()->ensureOcrToken()), "tok-" + toUtf8(c.signedIn->key));
        } else {
            EXPECT_EQ(personalHits().find("专用词"), std::string::npos);
            // Signing out empties the official lists too, not just the personal ones.
            for (auto id : {WordListId::OfficialGeneral, WordListId::PersonalGeneral,
                            WordListId::OfficialShortVideo, WordListId::PersonalShortVideo})
                EXPECT_TRUE(core->library().get(id)->entries.empty());
            EXPECT_EQ(core->libraries().state(), LibraryState::none);
            EXPECT_FALSE(core->libraries().libraryReady());
            EXPECT_EQ(setting("cikuup"), "0") << "a discarded download writes no date";
        }
        // A download held until its user left is not repeated for the one who came.
        if (c.signedIn == &userB) {
            EXPECT_EQ(service.libraryRequests(userB.key), requestsOfB + 1);
        }
    }
}

TEST_F(UserSwitch, ADiscardedJobTellsThePageNothing) {
    service.holdFirstRequest();
    report(&userA);
    ASSERT_TRUE(service.waitUntilHeld());
    report(nullptr);
    service.release();
    ASSERT_TRUE(settle());
    const auto scripts = page->take();
    // Holds for every state, not only for ready: a job that lost its user must not send any cikuzt
    // script.
    for (const auto& s : scripts) {
        EXPECT_EQ(s.find(u"cikuzt"), std::u16string::npos) << toUtf8(s);
    }
    // Every busy notice it opened is closed again.
    const auto count = [&](std::u16string_view script) {
        return std::count(scripts.begin(), scripts.end(), std::u16string(script));
    };
    EXPECT_EQ(count(libraryBusyOpen), count(libraryBusyClose));
}

// The last state the page was told among scripts.
std::u16string lastState(const std::vector<std::u16string>& scripts) {
    // Searched from the end, so the first match is the latest state. An empty string means that no
    // state was told.
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
        if (it->find(u"dizevuz.cikuzt(") != std::u16string::npos) return *it;
    }
    return {};
}

TEST_F(UserSwitch, AFailedCycleIsReportedAndARetryLoadsTheLists) {
    // Enough failures for the download job and for the load job a second
    // report may start: both give up.
    service.failNext(2 * maxDownloadsPerJob);
    report(&userA);
    ASSERT_TRUE(settle());
    EXPECT_EQ(core->libraries().state(), LibraryState::failed);
    EXPECT_EQ(lastState(page->take()), libraryStateScript(libraryStateName(LibraryState::failed)));

    // The page asks after a reload; the answer is the same.
    core->reportLibraryState();
    // Compared as a whole list: exactly one script, with nothing else sent beside it.
    EXPECT_EQ(page->take(), std::vector<std::u16string>{
                                libraryStateScript(libraryStateName(LibraryState::failed))});

    // Further ready reports run out of what one sign-in may start...
    for (int i = 0; i < 2; ++i) {
        report(&userA);
        ASSERT_TRUE(settle());
        EXPECT_EQ(core->libraries().state(), LibraryState::failed);
    }
    // Cleared so that the state read after the retry cannot be one from before it.
    page->take();

    // ...the retry does.
    core->retryLibraries();
    ASSERT_TRUE(settle());
    EXPECT_EQ(core->libraries().state(), LibraryState::ready);
    // The ready state carries the date of the lists as a second argument; the failed state has
    // none.
    EXPECT_EQ(lastState(page->take()),
              libraryStateScript(libraryStateName(LibraryState::ready), toUtf16(today)));
    EXPECT_NE(personalHits().find(userA.word), std::string::npos);

    // Once ready, a retry starts nothing and only repeats the state.
    const int requests = service.libraryRequests(userA.key);
    core->retryLibraries();
    ASSERT_TRUE(settle());
    EXPECT_EQ(service.libraryRequests(userA.key), requests);
    EXPECT_EQ(page->take(), std::vector<std::u16string>{libraryStateScript(
                                libraryStateName(LibraryState::ready), toUtf16(today))});
}

// Product links checked by hand: each check waits until the test opens the
// gate, or until it is stopped.
class GatedLinkChecks : public CaptureChecks {
  public:
    CaptureOutcome checkImageList(const CheckRequest&, const ImageProgress&,
                                  std::stop_token) override {
        return {};
    }
    CaptureOutcome checkProductLink(const CheckRequest& request, const ImageProgress&,
                                    std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        // Noted before the wait, so waitForChecks() can return while the check is still blocked. A
        // check that is stopped later counts as well.
        seen_.push_back(toUtf8(request.content));
        changed_.notify_all();
        // Wakes on either the gate or a stop request. The wait that takes a stop token exists only
        // in condition_variable_any, hence the type of changed_.
        changed_.wait(lock, stop, [this] { return open_; });
        // Tested after the wait whatever ended it, so a stop wins over an open gate and the
        // outcome stays empty.
        if (stop.stop_requested()) return {};
        return {{}, u"标题 " + request.content + u"|||||||||||||||||||||||||", u"", {}};
    }
    // The gate is not closed again: checks that start later pass straight through.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitForChecks(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return seen_.size() >= n; });
    }
    std::size_t checks() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
    std::vector<std::string> seen_;
};

TEST_F(UserSwitch, ABatchStaysWithItsUserPausedWhileAnotherIsSignedIn) {
    auto owned = std::make_unique<GatedLinkChecks>();
    // The core owns the object from the next line on. The reference stays good because the move
    // hands over the pointer, not the object, but it must not be used once the core has dropped
    // it.
    GatedLinkChecks& links = *owned;
    core->setCaptureChecks(std::move(owned));
    // The batch folder of the version before, shared by everyone.
    const auto shared = prog / "Usdata" / "batch" / "queue.json";
    std::filesystem::create_directories(shared.parent_path());
    const std::string sharedText =
        R"({"state":"paused","items":[{"id":"1","kind":"lianjie","source":"https://old.example/"}]})";
    std::ofstream(shared) << sharedText;
    const auto batchScripts = [&] {
        // Each call empties the page, so it returns only the batch scripts sent since the call
        // before.
        std::string all;
        for (const auto& s : page->take())
            if (s.find(u"piliang") != std::u16string::npos) all += toUtf8(s) + "\n";
        return all;
    };

    report(&userA);
    ASSERT_TRUE(settle());
    EXPECT_EQ(core->batchState()["total"].asInt(), 0) << "the shared folder is nobody's";
    core->batchCommand(*parseBatchCommand(
        u"piliangkaishi", uR"({"links":["https://shop.example/1","https://shop.example/2"]})"));
    ASSERT_TRUE(links.waitForChecks(1));
    // Shows that A's scripts do name the links, which gives the later searches that must find
    // nothing their meaning.
    EXPECT_NE(batchScripts().find("shop.example/1"), std::string::npos);

    // B signs in while A's first item is under way.
    report(&userB);
    // The gate is still closed, so the pool can become idle only because the change of user
    // stopped A's check.
    ASSERT_TRUE(settle());
    EXPECT_EQ(core->batchState()["total"].asInt(), 0);
    core->batchCommand(*parseBatchCommand(u"piliangzhuangtai", u""));
    // Item 1 exists in A's batch but not in B's, so B must be told 没有这一项.
    core->batchCommand(*parseBatchCommand(u"piliangxiangqing", u"1"));
    core->batchCommand(*parseBatchCommand(u"piliangbaogao", u""));
    core->batchCommand(*parseBatchCommand(u"piliangjixu", u""));
    ASSERT_TRUE(settle());
    const std::string seenByB = batchScripts();
    EXPECT_EQ(seenByB.find("shop.example"), std::string::npos) << seenByB;
    EXPECT_NE(seenByB.find("没有这一项"), std::string::npos) << seenByB;
    EXPECT_EQ(links.checks(), 1u) << "A's batch does not go on for B";

    // Signed out: a refusal, nobody's batch.
    report(nullptr);
    core->batchCommand(*parseBatchCommand(u"piliangzhuangtai", u""));
    core->batchCommand(*parseBatchCommand(u"piliangxiangqing", u"1"));
    const std::string seenSignedOut = batchScripts();
    EXPECT_EQ(seenSignedOut.find("shop.example"), std::string::npos) << seenSignedOut;
    EXPECT_NE(seenSignedOut.find("请先登录，再使用批量检测。"), std::string::npos) << seenSignedOut;

    // A is back: A's batch is there and carries on once A's lists are loaded.
    links.open();
    report(&userA);
    Json::Value state;
    // An idle pool does not yet mean a finished batch, so the state is asked for again, up to 300
    // times with 100 ms between. It starts as a null value, whose state reads as an empty string,
    // so the loop is entered.
    for (int i = 0; i < 300 && state["state"].asString() != "done"; ++i) {
        ASSERT_TRUE(settle());
        state = core->batchState();
        if (state["state"].asString() != "done") std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(state["state"].asString(), "done");
    ASSERT_EQ(state["total"].asInt(), 2);
    for (const auto& item : state["items"]) EXPECT_EQ(item["status"].asString(), "done");
    // The first link when it was stopped, the first link again, then the second: three checks for
    // two items.
    EXPECT_EQ(links.checks(), 3u) << "the item stopped at the switch ran again";
    // The state document travels inside a script string, so its quotes are preceded by backslashes
    // there.
    EXPECT_NE(batchScripts().find("\\\"state\\\":\\\"done\\\""), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(prog / "Usdata/users/101/batch/items/2.json"));
    EXPECT_FALSE(std::filesystem::exists(prog / "Usdata/users/202/batch/items/1.json"));

    std::ifstream in(shared);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), sharedText) << "kept";
}

TEST_F(UserSwitch, AUserIdThatIsNoFolderNameGetsNoBatch) {
    // Each id would be trouble as a folder name: 1/../202 leads to 202's folder, and Windows drops
    // the trailing space of "101 ", which would make it 101's.
    for (const char16_t* id : {u"1/../202", u"101 ", u"1\\2", u"1.0"}) {
        SCOPED_TRACE(toUtf8(id));
        core->pageReady(id, u"key-x");
        page->take();
        core->batchCommand(
            *parseBatchCommand(u"piliangkaishi", uR"({"links":["https://shop.example/1"]})"));
        // Read without waiting for the pool: the refusal has to be there when batchCommand
        // returns.
        const auto scripts = page->take();
        ASSERT_FALSE(scripts.empty());
        EXPECT_NE(toUtf8(scripts.back()).find("当前账号无法使用批量检测，请重新登录。"),
                  std::string::npos);
        EXPECT_EQ(core->batchState()["total"].asInt(), 0);
    }
    ASSERT_TRUE(settle());
    // Not even the parent folder may appear, so none of the four ids got as far as creating one.
    EXPECT_FALSE(std::filesystem::exists(prog / "Usdata" / "users"));
    EXPECT_FALSE(std::filesystem::exists(prog / "Usdata" / "202"));
}

// The local page checks without an account; its batch is the machine's own
// and stays apart from every account's.
TEST_F(UserSwitch, TheLocalPageHasABatchOfItsOwn) {
    // Id and key are the same as for a signed-out page; the last argument alone makes it the local
    // page.
    core->pageReady(u"0", u"", anyPage, true);
    page->take();
    core->batchCommand(
        *parseBatchCommand(u"piliangkaishi", uR"({"links":["https://shop.example/1"]})"));
    ASSERT_TRUE(settle());
    // Counts items whatever became of their checks, so the outcome of the link check does not
    // matter here.
    EXPECT_EQ(core->batchState()["total"].asInt(), 1);
    EXPECT_TRUE(std::filesystem::exists(prog / "Usdata" / "users" / "local" / "batch"));

    core->pageReady(u"0", u"");  // the service's page, signed out
    EXPECT_EQ(core->batchState()["total"].asInt(), 0);
    core->pageReady(u"0", u"", anyPage, true);
    EXPECT_EQ(core->batchState()["total"].asInt(), 1) << "back with the local page";
}

TEST_F(UserSwitch, NobodySignedInHasNoListsToReport) {
    report(nullptr);
    core->reportLibraryState();
    core->retryLibraries();
    ASSERT_TRUE(settle());
    const auto none = libraryStateScript(libraryStateName(LibraryState::none));
    // One answer for the question and one for the retry; the signed-out report itself sends
    // nothing.
    EXPECT_EQ(page->take(), (std::vector<std::u16string>{none, none}));
    // Spelled out once in full: the && chain makes the script do nothing on a page that does not
    // have dizevuz or its cikuzt.
    EXPECT_EQ(toUtf8(none), "window.dizevuz&&dizevuz.cikuzt&&dizevuz.cikuzt('none');");
}

}  // namespace
}  // namespace wg
