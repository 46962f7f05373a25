// Whole-shop batches: items run one after another, each result kept on disk
// as it finishes; pause, cancel, retry and a restart in the middle lose
// nothing finished.
#include "core/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "common/json.h"
#include "common/text.h"
#include "page/check_wire.h"
#include "platform/worker.h"
#include "support/matched_entries.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives a marker, so a comparison tells it apart from an empty
    // file.
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<missing>";
}

// Answers like the real checks: a link's record (six fields), an image list's
// record; "https://empty/…" captures nothing; a picture that is not a PNG is
// not read. Check number i (from 0) goes ahead only once i < limit, or when
// it is stopped.
struct FakeChecks {
    // Guards `limit`, `seen` and `analysis` while checks run. Tests assign `analysis` directly,
    // and do so only while no check is under way.
    std::mutex mutex;
    // The _any variant is needed because only it can wait with a stop token.
    std::condition_variable_any cv;
    // Compared with the number of checks since `seen` was last cleared, not since the batch began:
    // a later batch goes on from the old count.
    std::size_t limit = SIZE_MAX;
    std::vector<std::string> seen;  // contents checked, in order
    Json::Value analysis;           // what a link's result carries as its analysis

    CheckResult check(const CheckRequest& request, std::stop_token stop) {
        {
            std::unique_lock lock(mutex);
            // The number is taken under the lock. With a limit of 1, check 0 goes ahead and check
            // 1 waits until allow raises the limit or the check is stopped.
            const std::size_t number = seen.size();
            // Noted before the wait, so a test can tell from checks() that an item is under way
            // while it is still held. The cut at 40 bytes keeps picture data from filling the
            // list.
            seen.push_back(toUtf8(checkKindWire(request.kind)) + " " +
                           toUtf8(request.content).substr(0, 40));
            cv.wait(lock, stop, [this, number] { return number < limit; });
        }
        CheckResult r;
        r.kind = request.kind;
        // A stopped check hands back a result with nothing but its kind. The runner must not keep
        // it as a finished item; the tests expect "waiting" or "skipped" instead.
        if (stop.stop_requested()) return r;
        if (request.kind == CheckKind::productLink) {
            const std::string link = toUtf8(request.content);
            if (link.starts_with("https://empty/")) {
                // Nothing but separators: a page that answered without any data, reported as
                // pageNoData.
                r.shownText = u"||||||||||||||||||||||||||||||";
                CheckProblem noData;
                noData.reason = CheckProblem::Reason::pageNoData;
                r.outcome = CheckOutcome::failedWith(noData);
                return r;
            }
            // The first field is the title, which the tests expect back as the item's title.
            r.shownText = toUtf16("标题 " + link + "|||||主图|||||最好的|||||||||||||||");
            // Three words in two categories, 最-类 twice and 一-类 once, which makes 最-类 the worst and
            // the count 3.
            r.entries = test::entriesOf(
                uR"([{"jixianci":"最好","fenlei":"最-类"},{"jixianci":"第一","fenlei":"一-类"},{"jixianci":"最佳","fenlei":"最-类"}])");
            // The block above has already given the mutex back. One thread must not lock a
            // std::mutex twice, and holding it through the wait would be no better.
            std::lock_guard lock(mutex);
            r.analysis = analysis;
            return r;
        }
        const Json::Value list = parseJsonText(request.content);
        // The PNG signature begins with iVBOR in base64, so a file from picture() passes and one
        // written with png set to false does not.
        const bool picture = list.isArray() && list.size() == 1 &&
                             list[0]["img"].asString().starts_with("data:image/png;base64,iVBOR");
        r.shownText =
            toUtf16(list[0]["id"].asString()) + (picture ? u"|@@|[第一]" : u"|@@|识别失败：坏图");
        if (picture) r.entries = test::entriesOf(uR"([{"jixianci":"第一","fenlei":"一-类"}])");
        // One picture per request, so the counts are 1 of 1 or 0 of 1. In the second case the
        // outcome also has to be failed, with a problem the item's reason can be taken from.
        r.outcome.imagesTotal = 1;
        r.outcome.imagesRead = picture ? 1 : 0;
        if (!picture) {
            r.outcome.kind = CheckOutcome::Class::failed;
            CheckProblem unreadable;
            unreadable.reason = CheckProblem::Reason::ocrUnreachable;
            unreadable.field = CheckProblem::Field::images;
            unreadable.index = 1;
            r.outcome.problems.push_back(unreadable);
        }
        r.textBoxes = uR"({"kind":"chuantu","images":[]})";
        return r;
    }
    // Lets the first n checks (ever) go ahead; SIZE_MAX: all.
    void allow(std::size_t n) {
        {
            // Changed under the mutex, so a check that has just tested its condition cannot fall
            // asleep and miss the notification.
            std::lock_guard lock(mutex);
            limit = n;
        }
        cv.notify_all();
    }
    std::size_t checks() {
        std::lock_guard lock(mutex);
        // Counts started checks, including those still held and those stopped later.
        return seen.size();
    }
};

// Plays the program around a batch: a pool, a runner and a folder that outlives both. Tests
// restart it with endProgram and startProgram and then see only what the disk kept. The folder,
// the fake and the states are declared before the pool and the runner, so they are destroyed after
// them.
struct BatchFixture : ::testing::Test {
    test::TempDir dir;
    FakeChecks fake;
    std::mutex statesMutex;
    std::vector<Json::Value> states;
    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<BatchRunner> runner;

    void SetUp() override { startProgram(); }
    void TearDown() override { endProgram(); }

    // A program start: a fresh pool and runner on the same folder.
    void startProgram() {
        // Two workers, so items running one at a time is the runner's doing and not forced by a
        // single thread.
        pool = std::make_unique<WorkerPool>(2);
        BatchEnvironment env;
        env.dir = dir.path() / "batch";
        env.check = [this](const CheckRequest& r, std::stop_token stop) {
            return fake.check(r, std::move(stop));
        };
        env.onState = [this](const Json::Value& s) {
            // The states are also read by the test, so both sides take this lock.
            std::lock_guard lock(statesMutex);
            states.push_back(s);
        };
        // The runner holds on to the pool by reference, so the pool has to exist first and go
        // last.
        runner = std::make_unique<BatchRunner>(std::move(env), *pool);
        // Reads back what an earlier start left in the folder; in a new folder there is nothing to
        // find.
        runner->restore();
    }
    // The program ends: its jobs are stopped and joined (what a shutdown does;
    // a kill is the same as far as the disk is concerned, see the fault tests).
    void endProgram() {
        // The order matters: shutdown stops and joins the jobs before the runner they work for
        // goes away, and the pool goes last. The null check lets TearDown run after a test that
        // has already ended the program.
        if (pool) pool->shutdown();
        runner.reset();
        pool.reset();
    }
    std::filesystem::path picture(const std::string& name, bool png = true) {
        auto path = dir.path() / name;
        // The length is given: eight bytes of signature and four of filler. The stream is a
        // temporary, so the file is closed and complete by the end of the statement.
        std::ofstream(path, std::ios::binary)
            << (png ? std::string("\x89PNG\r\n\x1a\nfake", 12) : "x");
        return path;
    }
    static BatchPlan request(std::vector<std::string> links, std::vector<std::string> images) {
        BatchPlan plan;
        plan.links = std::move(links);
        plan.images = std::move(images);
        return plan;
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        const Json::Value state = runner->state();
        // One string per item: the status alone, or "status:reason" when the item says why, as in
        // "skipped:已取消".
        for (const auto& item : state["items"])
            out.push_back(item["status"].asString() +
                          (item.isMember("why") ? ":" + item["why"].asString() : ""));
        return out;
    }
    bool waitFor(const std::function<bool()>& ready) {
        // Polls up to 500 times, 10 ms apart, about five seconds in all, then looks one last time.
        for (int i = 0; i < 500; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return ready();
    }
};

TEST_F(BatchFixture, EveryItemRunsOnceInOrderAndItsResultIsKept) {
    // Three paths, the last of which does not exist. The second is there but is no PNG, so it is
    // offered and fails only when checked.
    const Json::Value staged =
        runner->stageImages({picture("a.png"), picture("b.png", false), dir.path() / "none.png"});
    ASSERT_EQ(staged["images"].size(), 2u) << "a missing file is not offered";
    EXPECT_EQ(staged["images"][0]["name"].asString(), "a.png");
    const std::string a = staged["images"][0]["id"].asString();
    const std::string b = staged["images"][1]["id"].asString();
    // start returns an error text, or nothing when the batch began, hence the ASSERT_FALSE. Eight
    // things are asked for, but p999 was never staged and is left out, so the total is 7. Links
    // that cannot be used stay in the batch as skipped items.
    ASSERT_FALSE(runner->start(
        request({"https://shop.example/1", "ftp://shop.example/2", " https://empty/3 ",
                 "javascript:x", "https://shop.example/" + std::string(20000, 'x')},
                {a, b, "p999"})));
    // A limit on the wait, so a runner that hangs fails the test instead of blocking it.
    ASSERT_TRUE(runner->waitIdle(10s));
    const Json::Value s = runner->state();
    EXPECT_EQ(s["state"].asString(), "done");
    // Links come first and pictures after them, in the order given. Item 3 was passed with blanks
    // around it: the fake knows it only by how the link starts, so its failure shows the blanks
    // were cut off.
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{"done", "skipped:不是网页链接",
                                        "failed:商品页面没有返回商品数据", "skipped:不是网页链接",
                                        "skipped:链接太长", "done", "failed:无法连接识别服务"}));
    EXPECT_EQ(s["total"].asInt(), 7);
    EXPECT_EQ(s["finished"].asInt(), 7);
    EXPECT_EQ(s["failed"].asInt(), 2);
    // The two usable links and the two pictures; three links never got that far.
    EXPECT_EQ(fake.checks(), 4u) << "skipped items are not checked";
    // A link's title comes from its record; hits by category, the worst first.
    EXPECT_EQ(s["items"][0]["title"].asString(), "标题 https://shop.example/1");
    EXPECT_EQ(s["items"][0]["count"].asInt(), 3);
    EXPECT_EQ(s["items"][0]["worst"].asString(), "最-类");
    EXPECT_EQ(s["items"][0]["categories"]["一-类"].asInt(), 1);
    EXPECT_EQ(s["items"][5]["title"].asString(), "a.png");
    // Full results: on request, and all together for the report.
    const Json::Value first = runner->item("1");
    EXPECT_EQ(first["entries"].size(), 3u);
    EXPECT_EQ(first["shown"].asString().rfind("标题 ", 0), 0u);
    // Ids are the positions counted from 1, so the first picture after five links is 6. The fake
    // hands over its boxes as text, and the item has to carry them as JSON.
    EXPECT_TRUE(runner->item("6")["textBoxes"].isObject());
    // A skipped item has no result to show. An id that is a path gets the answer for an unknown
    // item and is not used as a file name.
    EXPECT_EQ(runner->item("2")["error"].asString(), "该项尚未完成");
    EXPECT_EQ(runner->item("../queue")["error"].asString(), "没有这一项");
    // Two done and two failed; the three skipped items have nothing to report.
    EXPECT_EQ(runner->report()["items"].size(), 4u);
    // Published as it went: a running state with the item under way came first.
    std::lock_guard lock(statesMutex);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front()["state"].asString(), "running");
    EXPECT_EQ(states.back()["state"].asString(), "done");
}

// Each item keeps its analysis and counts what it counts (allowed places
// apart); a restart reads the counts back, a result of the version before
// (no analysis) still loads with its own counts, and an analysis too large
// for a result file keeps its first places and its counts.
TEST_F(BatchFixture, TheAnalysisIsKeptCountedAndReadBack) {
    // Builds one hit with only the members set here; `found` repeats the word.
    const auto hit = [](const char* word, const char* kind, const char* fenlei) {
        Json::Value h(Json::objectValue);
        h["word"] = word;
        h["found"] = word;
        h["kind"] = kind;
        h["fenlei"] = fenlei;
        return h;
    };
    Json::Value doc(Json::objectValue);
    doc["kind"] = "lianjie";
    // Four hits, three of them counted. 最好 stands in two places, once as a variant, so the batch
    // counts it as one word: 2 words, 3 places, 1 variant, 1 allowed.
    doc["hits"].append(hit("最好", "variant", "最-类"));
    doc["hits"].append(hit("最", "allowed", "最-类"));
    doc["hits"].append(hit("最好", "exact", "最-类"));
    doc["hits"].append(hit("第一", "exact", ""));
    doc["entries"] = Json::Value(Json::arrayValue);
    doc["count"] = 3;
    fake.analysis = doc;
    ASSERT_FALSE(runner->start(request({"https://shop.example/1"}, {})));
    ASSERT_TRUE(runner->waitIdle(10s));
    // Used before and after the restart with the same numbers, first on what the runner holds in
    // memory and then on what it read from disk.
    const auto expectCounts = [&](const Json::Value& item) {
        EXPECT_EQ(item["count"].asInt(), 2) << "words, each once";
        EXPECT_EQ(item["places"].asInt(), 3);
        EXPECT_EQ(item["variants"].asInt(), 1);
        EXPECT_EQ(item["allowed"].asInt(), 1);
        // Categories count words too: 最好 adds one for its two places and the allowed 最 adds
        // nothing. 第一 has an empty `fenlei` and falls under 未分类.
        EXPECT_EQ(item["categories"]["最-类"].asInt(), 1);
        EXPECT_EQ(item["categories"]["未分类"].asInt(), 1);
        EXPECT_EQ(item["categories"].size(), 2u);
    };
    expectCounts(runner->state()["items"][0]);
    EXPECT_EQ(runner->item("1")["analysis"], doc);
    EXPECT_EQ(runner->report()["items"][0]["analysis"], doc);
    EXPECT_EQ(runner->item("1")["entries"].size(), 3u) << "the plain check stays beside it";
    endProgram();
    startProgram();
    // The new runner has checked nothing, so these numbers can only come from the folder.
    expectCounts(runner->state()["items"][0]);
    EXPECT_EQ(runner->state()["state"].asString(), "done");

    // The version before wrote no analysis and no places.
    endProgram();
    const auto batchDir = dir.path() / "batch";
    // Written while no program runs, so no runner can overwrite it with its own state.
    std::ofstream(batchDir / "queue.json", std::ios::binary)
        << R"({"id":"20260101-000000","state":"done","items":[{"id":"1","kind":"lianjie",)"
           R"("source":"https://shop.example/1","status":"done","count":2}]})";
    std::ofstream(batchDir / "items" / "1.json", std::ios::binary)
        << R"({"id":"1","kind":"lianjie","source":"https://shop.example/1","status":"done",)"
           R"("title":"旧","count":2,"worst":"最-类","categories":{"最-类":2},)"
           R"("entries":[{"jixianci":"最好","fenlei":"最-类"},{"jixianci":"最佳","fenlei":"最-类"}]})";
    startProgram();
    Json::Value old = runner->state()["items"][0];
    EXPECT_EQ(old["status"].asString(), "done");
    EXPECT_EQ(old["title"].asString(), "旧");
    EXPECT_EQ(old["count"].asInt(), 2);
    EXPECT_EQ(old["categories"]["最-类"].asInt(), 2);
    // The old counts are taken as they are; places are left out and not shown as zero.
    EXPECT_FALSE(old.isMember("places"));
    EXPECT_FALSE(runner->item("1").isMember("analysis"));
    // Counts written half or out of range are a damaged result: it runs again.
    endProgram();
    // Negative places cannot have been counted. The item goes back to waiting, although the file
    // says done.
    std::ofstream(batchDir / "items" / "1.json", std::ios::binary)
        << R"({"status":"done","count":2,"places":-4,"variants":0,"allowed":0})";
    startProgram();
    EXPECT_EQ(statuses(), std::vector<std::string>{"waiting"});

    // A page dense with words: the result file keeps the first places.
    endProgram();
    startProgram();
    Json::Value dense = doc;
    dense["hits"] = Json::Value(Json::arrayValue);
    const std::string filler(100, 'x');
    // The filler alone is 40000 × 100 = 4,000,000 bytes. The words and member names of each hit
    // push it past the 4,194,304 bytes that a result file may have.
    for (int i = 0; i < 40000; ++i) dense["hits"].append(hit("最好", "exact", filler.c_str()));
    dense["count"] = 40000;
    fake.analysis = dense;
    ASSERT_FALSE(runner->start(request({"https://shop.example/1"}, {})));
    ASSERT_TRUE(runner->waitIdle(30s));
    EXPECT_EQ(statuses(), std::vector<std::string>{"done"});
    EXPECT_LE(std::filesystem::file_size(batchDir / "items" / "1.json"), 4u << 20);
    const Json::Value kept = runner->item("1")["analysis"];
    ASSERT_TRUE(kept["hits"].isArray());
    EXPECT_GT(kept["hits"].size(), 0u);
    EXPECT_TRUE(kept["truncated"].asBool());
    // What was cut is accounted for: the kept and the omitted places add up to all of them.
    EXPECT_EQ(kept["hits"].size() + kept["omitted"].asUInt(), 40000u);
    EXPECT_EQ(kept["count"].asInt(), 40000);
    // Counted from the full analysis and not from the part that was kept. It is one word in 40000
    // places, so the word count is 1.
    EXPECT_EQ(runner->state()["items"][0]["places"].asInt(), 40000);
    EXPECT_EQ(runner->state()["items"][0]["count"].asInt(), 1);

    // A text too long for the analysis: the refusal is kept, and the item
    // counts from its entries, never as clean.
    Json::Value refused(Json::objectValue);
    refused["error"] = "text too long";
    fake.analysis = refused;
    ASSERT_FALSE(runner->start(request({"https://shop.example/1"}, {})));
    ASSERT_TRUE(runner->waitIdle(10s));
    // The fake's three entries; without an analysis there are no places to show.
    EXPECT_EQ(runner->state()["items"][0]["count"].asInt(), 3);
    EXPECT_FALSE(runner->state()["items"][0].isMember("places"));
    EXPECT_EQ(runner->item("1")["analysis"], refused);
}

TEST_F(BatchFixture, StartRefusesWhileABatchIsUnderWayAndWhenThereIsNothing) {
    // p1 was never staged here, so nothing is left to check and the batch is refused.
    EXPECT_EQ(runner->start(request({}, {"p1"})).value_or(""), "没有要检测的链接或图片。");
    // Holds the first item, so the batch is certain to be under way for the next call.
    fake.allow(0);
    ASSERT_FALSE(runner->start(request({"https://shop.example/1"}, {})));
    EXPECT_EQ(runner->start(request({"https://shop.example/2"}, {})).value_or(""),
              "已有批量检测在进行，请先取消。");
    runner->pause();
    // A paused batch is still under way; only a cancel makes room for a new one.
    EXPECT_TRUE(runner->start(request({"https://shop.example/2"}, {})));
    runner->cancel();
    ASSERT_TRUE(runner->waitIdle(10s));
    // Opened only after the cancelled batch is idle, so its item ended by being stopped and not by
    // finishing.
    fake.allow(SIZE_MAX);
    EXPECT_FALSE(runner->start(request({"https://shop.example/3"}, {}))) << "after a cancel";
    ASSERT_TRUE(runner->waitIdle(10s));
}

// Pause, resume, retry and cancel on one runner, with the fake's gate deciding which item is under
// way at each step.
TEST_F(BatchFixture, PauseWaitsForTheItemUnderWayCancelStopsItRetryRunsTheFailedAgain) {
    fake.allow(0);
    ASSERT_FALSE(runner->start(
        request({"https://shop.example/1", "https://empty/2", "https://shop.example/3"}, {})));
    // The first item has to be under way before the pause; otherwise the pause could come first
    // and leave all three waiting.
    ASSERT_TRUE(waitFor([&] { return fake.checks() == 1; }));
    runner->pause();
    // Lets the held item finish after the pause. A pause that stopped it would leave it waiting
    // instead of done.
    fake.allow(SIZE_MAX);
    ASSERT_TRUE(runner->waitIdle(10s));
    EXPECT_EQ(runner->state()["state"].asString(), "paused");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"done", "waiting", "waiting"}));

    runner->resume();
    ASSERT_TRUE(runner->waitIdle(10s));
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{"done", "failed:商品页面没有返回商品数据", "done"}));
    runner->retryFailed();
    ASSERT_TRUE(runner->waitIdle(10s));
    // Three from the batch and one from the retry.
    EXPECT_EQ(fake.checks(), 4u) << "only the failed item ran again";

    // A cancel ends the item under way and leaves the rest out.
    fake.allow(4);
    // Four checks have been made, so with a limit of 4 the next one, number 4, is held and the
    // cancel finds it under way.
    ASSERT_FALSE(runner->start(request({"https://shop.example/4", "https://shop.example/5"}, {})));
    ASSERT_TRUE(waitFor([&] { return fake.checks() == 5; }));
    runner->cancel();
    ASSERT_TRUE(runner->waitIdle(10s));
    EXPECT_EQ(runner->state()["state"].asString(), "cancelled");
    // The item that was stopped and the one that never began end alike: both skipped, neither
    // failed, so a retry would not pick them up as failures.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"skipped:已取消", "skipped:已取消"}));
}

TEST_F(BatchFixture, ARestartCarriesOnWhereItStoppedAndKeepsWhatWasFinished) {
    // Item 1 goes through and item 2 is held.
    fake.allow(1);
    ASSERT_FALSE(runner->start(request(
        {"https://shop.example/1", "https://shop.example/2", "https://shop.example/3"}, {})));
    // The program ends with item 2 under way (its check is held).
    ASSERT_TRUE(waitFor([&] { return fake.checks() == 2; }));
    // Wait for the state as well: the second check having begun does not say that the first item
    // already shows as done.
    ASSERT_TRUE(waitFor([&] { return statuses()[0] == "done"; }));
    const auto firstFile = dir.path() / "batch" / "items" / "1.json";
    ASSERT_TRUE(std::filesystem::exists(firstFile));
    // Kept for comparing after the restart; an item that was redone would have its file written
    // again.
    const auto firstTime = std::filesystem::last_write_time(firstFile);
    endProgram();

    startProgram();
    Json::Value s = runner->state();
    EXPECT_EQ(s["state"].asString(), "paused") << "it waits for the lists";
    // Tells a batch carried over from an earlier start from one that its user paused.
    EXPECT_TRUE(s["resumed"].asBool());
    // Item 2 was stopped by the shutdown, and comes back as not yet begun.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"done", "waiting", "waiting"}));
    EXPECT_EQ(s["items"][0]["title"].asString(), "标题 https://shop.example/1");
    fake.allow(SIZE_MAX);
    // A restored batch does nothing by itself; this call sets it going.
    runner->resumeRestored();
    ASSERT_TRUE(runner->waitIdle(10s));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"done", "done", "done"}));
    EXPECT_EQ(std::filesystem::last_write_time(firstFile), firstTime) << "item 1 was not redone";
    // Items 1 and 2 before the restart, 2 and 3 after it.
    EXPECT_EQ(fake.checks(), 4u) << "item 2 ran again, item 1 did not";
    EXPECT_EQ(runner->report()["items"].size(), 3u);
    // Once done, a restart has nothing to carry on.
    endProgram();
    startProgram();
    // Must do nothing here: a finished batch stays done and is not marked as resumed.
    runner->resumeRestored();
    EXPECT_EQ(runner->state()["state"].asString(), "done");
    EXPECT_FALSE(runner->state()["resumed"].asBool());
}

// Staging has to copy the picture into the batch folder, since the original may be gone by the
// time the item runs.
TEST_F(BatchFixture, APickedPictureIsTheBatchsOwnAndStillThereAfterARestart) {
    const auto original = picture("a.png");
    const std::string id = runner->stageImages({original})["images"][0]["id"].asString();
    fake.allow(0);
    ASSERT_FALSE(runner->start(request({}, {id})));
    // The program ends while the picture is being checked, so the restart has to read it a second
    // time.
    ASSERT_TRUE(waitFor([&] { return fake.checks() == 1; }));
    endProgram();
    // The picked file went away; the batch kept its own.
    std::filesystem::remove(original);
    fake.allow(SIZE_MAX);
    startProgram();
    runner->resumeRestored();
    ASSERT_TRUE(runner->waitIdle(10s));
    EXPECT_EQ(statuses(), std::vector<std::string>{"done"});
    // One check was stopped with the program, and one was made from the kept copy after the
    // original was removed.
    EXPECT_EQ(fake.checks(), 2u);
    // Reads the raw file and not the runner's state, which could leave the path out while the disk
    // still has it.
    const Json::Value queue = parseJsonText(toUtf16(fileText(dir.path() / "batch" / "queue.json")));
    EXPECT_FALSE(queue["items"][0].isMember("path")) << "no path on disk to be read back";
}

TEST_F(BatchFixture, ASuspendedBatchStopsItsItemAndGoesOnWhenItsUserIsBack) {
    // The cases differ in who stopped the batch. What suspend stopped goes on by itself later;
    // what the user paused does not.
    struct Case {
        const char* name;
        bool pausedFirst;  // the user paused it before leaving
        bool restart;      // the program ends before the user is back
    };
    for (const Case c :
         {Case{"running", false, false}, Case{"running, then a restart", false, true},
          Case{"paused with its item under way", true, false}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing. The program ends first, so no check is running when the
        // folder and the list of seen checks are cleared.
        endProgram();
        std::filesystem::remove_all(dir.path() / "batch");
        fake.seen.clear();
        fake.allow(0);
        startProgram();
        ASSERT_FALSE(
            runner->start(request({"https://shop.example/1", "https://shop.example/2"}, {})));
        // suspend has to meet an item that is really under way, also in the case that pauses
        // first.
        ASSERT_TRUE(waitFor([&] { return fake.checks() == 1; }));
        if (c.pausedFirst) runner->pause();
        runner->suspend();
        ASSERT_TRUE(runner->waitIdle(10s)) << "the item under way was stopped";
        // The stopped item goes back to waiting. That is the difference from a cancel, which
        // leaves it skipped.
        EXPECT_EQ(statuses(), (std::vector<std::string>{"waiting", "waiting"}));
        EXPECT_EQ(runner->state()["state"].asString(), "paused");
        fake.allow(SIZE_MAX);
        if (c.restart) {
            endProgram();
            startProgram();
        }
        // Called with and without a restart: it has to carry on a suspended batch still in memory
        // as well as one read from disk.
        runner->resumeRestored();
        ASSERT_TRUE(runner->waitIdle(10s));
        // Paused by its user, it stays paused until the user resumes it.
        EXPECT_EQ(runner->state()["state"].asString(), c.pausedFirst ? "paused" : "done");
        // One check was stopped by the suspend, then both items ran: 3. In the paused case nothing
        // ran after the stop, so it stays at 1.
        EXPECT_EQ(fake.checks(), c.pausedFirst ? 1u : 3u);
    }
}

TEST_F(BatchFixture, ADamagedQueueFileIsAnEmptyBatch) {
    endProgram();
    std::filesystem::create_directories(dir.path() / "batch");
    // Empty, cut off, not an object, an item of an unknown kind, and items that are no array. None
    // may throw or leave an item behind.
    for (const char* text : {"", "{", "[]", R"({"items":[{"id":"1","kind":"rm -rf"}]})",
                             R"({"items":"x","state":"running"})"}) {
        // Opening the file this way empties it first, so each text stands alone.
        std::ofstream(dir.path() / "batch" / "queue.json") << text;
        startProgram();
        EXPECT_EQ(runner->state()["total"].asInt(), 0) << text;
        endProgram();
    }
}

// Files left in the batch folder are outside input: whatever they hold, a
// restart gives a clear state, reads and deletes only the batch's own files
// and never reads a picture the user did not pick.
TEST_F(BatchFixture, HostileFilesOnDiskGiveAClearStateAndTouchNothingElse) {
    const auto batchDir = dir.path() / "batch";
    const auto outside = dir.path() / "outside";
    // Wraps raw item text in a queue that is otherwise valid, so what a case tests is the item.
    // The default state is running, which makes the restored batch one that can be carried on.
    const auto queue = [](const std::string& items, const std::string& state = "running") {
        return R"({"id":"20260101-000000","state":")" + state + R"(","items":[)" + items + "]}";
    };
    const auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    };
    // A proper item that several cases plant next to the bad ones, to show that it still runs.
    const std::string link1 = R"({"id":"1","kind":"lianjie","source":"https://shop.example/1"})";
    struct Case {
        const char* name;
        // Runs between two program starts, on an empty folder, and writes what the next start will
        // find.
        std::function<void()> plant;
        // After the restore and the batch carried on to its end.
        std::function<void()> expect;
    };
    const Case cases[] = {
        {"a count too large for any number",
         [&] {
             write(batchDir / "queue.json", queue(link1));
             write(batchDir / "items" / "1.json",
                   R"({"status":"done","count":99999999999,"categories":{"a":1}})");
         },
         [&] {
             // The damaged result is no result: the item ran again.
             EXPECT_EQ(statuses(), std::vector<std::string>{"done"});
             // The count comes from the new check's three entries, not from the file.
             EXPECT_EQ(runner->state()["items"][0]["count"].asInt(), 3);
         }},
        {"a category count and a time too large",
         [&] {
             // The time is the largest unsigned 64-bit number, which no signed one can hold. The
             // category count in the result file is far beyond both.
             write(
                 batchDir / "queue.json",
                 R"({"elapsedMs":18446744073709551615,"state":"running","items":[)" + link1 + "]}");
             write(batchDir / "items" / "1.json",
                   R"({"status":"done","count":1,"categories":{"a":1e300}})");
         },
         [&] { EXPECT_EQ(statuses(), std::vector<std::string>{"done"}); }},
        {"an item id leading out of the folder",
         [&] {
             // The file the id leads to would be a valid result if it were read. Item ids become
             // file names, so the entry has to be dropped before any path is built from it.
             write(outside / "settings.json", R"({"status":"done","title":"别人的"})");
             write(
                 batchDir / "queue.json",
                 queue(
                     R"({"id":"../../outside/settings","kind":"lianjie","source":"https://x/"},)" +
                     link1));
         },
         [&] {
             EXPECT_EQ(runner->state()["total"].asInt(), 1);
             EXPECT_EQ(fileText(outside / "settings.json"),
                       R"({"status":"done","title":"别人的"})");
         }},
        {"ids that are not the batch's own",
         [&] {
             // Refused are a leading zero, a file name, a number instead of a string, and 2001,
             // which is beyond the size of a batch. The item written twice is taken once;
             // otherwise two items would share one result file.
             write(batchDir / "queue.json",
                   queue(R"({"id":"01","kind":"lianjie","source":"a"},)"
                         R"({"id":"1.json","kind":"lianjie","source":"b"},)"
                         R"({"id":5,"kind":"lianjie","source":"c"},)"
                         R"({"id":"2001","kind":"lianjie","source":"d"},)" +
                         link1 + "," + link1));
         },
         [&] { EXPECT_EQ(statuses(), std::vector<std::string>{"done"}) << "one item 1 only"; }},
        {"a picture path the user never picked",
         [&] {
             // A real picture with a good signature, so only the rule that a path in the queue is
             // not used keeps it from being read.
             write(outside / "secret.png", "\x89PNG\r\n\x1a\nsecret");
             write(batchDir / "queue.json",
                   queue(R"({"id":"1","kind":"chuantu","source":"secret.png","path":")" +
                         (outside / "secret.png").string() + R"("})"));
         },
         [&] {
             EXPECT_EQ(fake.checks(), 0u) << "nothing was read";
             // Without a copy in the batch folder the item fails and asks for the picture to be
             // picked again.
             EXPECT_EQ(statuses(), std::vector<std::string>{"failed:图片未能保存，请重新选择图片"});
         }},
        {"a picture copy that is a link to another file",
         [&] {
             write(outside / "secret.png", "\x89PNG\r\n\x1a\nsecret");
             write(batchDir / "queue.json",
                   queue(R"({"id":"1","kind":"chuantu","source":"secret.png"})"));
             std::filesystem::create_directories(batchDir / "pictures");
             // The name is the one the batch would use for its own copy, but the link leads
             // elsewhere and must not be followed.
             std::filesystem::create_symlink(outside / "secret.png", batchDir / "pictures" / "1");
         },
         [&] {
             EXPECT_EQ(fake.checks(), 0u);
             EXPECT_EQ(statuses()[0].rfind("failed:", 0), 0u);
         }},
        {"a result file that is a link to another file",
         [&] {
             write(outside / "result.json", R"({"status":"done","title":"别人的"})");
             write(batchDir / "queue.json", queue(link1));
             std::filesystem::create_directories(batchDir / "items");
             std::filesystem::create_symlink(outside / "result.json",
                                             batchDir / "items" / "1.json");
         },
         [&] {
             // The title is the one from a new check. Its result must not be written through the
             // link either, so the outside file keeps its text.
             EXPECT_EQ(runner->state()["items"][0]["title"].asString(),
                       "标题 https://shop.example/1");
             EXPECT_EQ(fileText(outside / "result.json"), R"({"status":"done","title":"别人的"})");
         }},
        {"other files in the folder",
         [&] {
             // 1.json.tmp looks like something the batch might have written, yet it is kept like
             // the other unknown names while item 1 runs and is stored beside it.
             write(batchDir / "queue.json", queue(link1));
             write(batchDir / "notes.txt", "mine");
             write(batchDir / "items" / "photo.jpg", "mine");
             write(batchDir / "items" / "1.json.tmp", "mine");
         },
         [&] {
             EXPECT_EQ(fileText(batchDir / "notes.txt"), "mine");
             EXPECT_EQ(fileText(batchDir / "items" / "photo.jpg"), "mine");
             EXPECT_EQ(fileText(batchDir / "items" / "1.json.tmp"), "mine");
         }},
        {"the batch folder a link to the user's documents",
         [&] {
             write(outside / "queue.json", queue(link1));
             write(outside / "letter.doc", "mine");
             write(outside / "items" / "1.json", R"({"status":"done"})");
             // Everything in the linked folder looks like a valid batch, so the link alone has to
             // be the reason to leave it. Starting a new batch there is refused as well, since
             // that would write into it.
             std::filesystem::create_directory_symlink(outside, batchDir);
         },
         [&] {
             EXPECT_EQ(runner->state()["total"].asInt(), 0);
             EXPECT_EQ(runner->start(request({"https://shop.example/2"}, {})).value_or(""),
                       "批量检测的文件夹无法使用。");
             EXPECT_EQ(fileText(outside / "letter.doc"), "mine");
             EXPECT_EQ(fileText(outside / "items" / "1.json"), R"({"status":"done"})");
         }},
        {"the results folder a link to the user's documents",
         [&] {
             write(batchDir / "queue.json", queue(link1));
             write(outside / "letter.doc", "mine");
             std::filesystem::create_directory_symlink(outside, batchDir / "items");
         },
         [&] {
             EXPECT_EQ(runner->state()["total"].asInt(), 0);
             EXPECT_EQ(fake.checks(), 0u);
             EXPECT_EQ(fileText(outside / "letter.doc"), "mine");
             // Results are written to the items folder, so a batch carried on here would have left
             // its file in the linked one.
             EXPECT_FALSE(std::filesystem::exists(outside / "1.json"));
         }},
        {"more items than a batch can have",
         [&] {
             std::string items;
             // Numbers the items 1 to 2001, with a comma before each but the first. The whole
             // queue is refused; it is not cut down to its first items.
             for (int i = 1; i <= 2001; ++i)
                 items += (i > 1 ? "," : "") + std::string(R"({"id":")") + std::to_string(i) +
                          R"(","kind":"lianjie","source":"https://x/"})";
             write(batchDir / "queue.json", queue(items, "paused"));
         },
         [&] { EXPECT_EQ(runner->state()["total"].asInt(), 0); }},
        {"a queue file larger than any batch writes",
         [&] {
             // A title of 17 × 1,048,576 = 17,825,792 characters in a queue that is valid
             // otherwise, so only its size can be why it is refused.
             write(batchDir / "queue.json",
                   queue(R"({"id":"1","kind":"lianjie","source":"https://x/","title":")" +
                         std::string(17u << 20, 'a') + "\"}"));
         },
         [&] { EXPECT_EQ(runner->state()["total"].asInt(), 0); }},
        {"fields of the wrong type",
         [&] {
             // Each wrong field falls back by itself and does not cost the item: the status object
             // counts as not done, so the item runs, and the unknown scope becomes "all".
             write(batchDir / "queue.json",
                   R"({"id":["x"],"scope":"../x","state":"running","items":[)"
                   R"({"id":"1","kind":"lianjie","source":"https://shop.example/1","title":7,)"
                   R"("status":{"a":1},"categories":[1]}]})");
         },
         [&] {
             EXPECT_EQ(statuses(), std::vector<std::string>{"done"});
             EXPECT_EQ(runner->state()["scope"].asString(), "all");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The program has to be down while the folder is cleared and planted; only the start after
        // that reads it.
        endProgram();
        // remove_all deletes a symbolic link itself and not what it points to, so the cases with
        // linked folders are cleared like the others.
        std::filesystem::remove_all(batchDir);
        std::filesystem::remove_all(outside);
        {
            std::lock_guard lock(fake.mutex);
            fake.seen.clear();
        }
        c.plant();
        startProgram();
        // Also called where nothing could be restored; it then has to leave the runner idle, or
        // the wait below runs out.
        runner->resumeRestored();
        ASSERT_TRUE(runner->waitIdle(10s));
        c.expect();
    }
}

}  // namespace
}  // namespace wg
