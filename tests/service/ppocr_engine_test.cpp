// The PP-OCR engine's worker processes: what they are sent, how their
// answers are read, and that a worker that crashes, hangs, babbles or cannot
// start costs one request at most. A scripted stand-in plays the worker; the
// real one reads a demo picture when it is installed.

#include "service/ocr/ppocr_engine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/tmp_dir.h"

namespace wg::test {
namespace {

using service::OcrEngine;
using service::OcrLimits;
using service::OcrResult;
using service::PpOcrEngine;
using service::PpOcrSetup;
using Status = OcrResult::Status;
using namespace std::chrono_literals;

const std::filesystem::path kSource = WORDGUARD_SOURCE_DIR;

// A grey (P5) or RGB (P6) picture whose pixels all have `value`.
std::string pnm(int width, int height, int channels, unsigned char value) {
    // P5 and P6 files are a text header, then raw samples; 255 as the largest value means one byte
    // each. pnm(20, 16, 1, 3) is a header with P5, 20 16 and 255, then 320 bytes of 3.
    std::string out = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                      std::to_string(height) + "\n255\n";
    out.append(static_cast<std::size_t>(width) * height * channels, static_cast<char>(value));
    return out;
}

// The environment strings steer the scripted worker: FAKE_OCR_START makes its start fail in
// different ways, FAKE_OCR_CHECK its check. Without them it starts and answers.
PpOcrSetup fakeSetup(std::vector<std::string> environment = {}) {
    PpOcrSetup setup;
    setup.worker = kSource / "tests/service/fake_ocr_worker.js";
    setup.environment = std::move(environment);
    setup.startLimit = 5s;
    return setup;
}

// One request at a time means one worker, so workers()[0] is the worker that served the requests,
// and its restarts can be counted exactly.
OcrLimits limits(std::chrono::milliseconds timeLimit = 10s) {
    OcrLimits l;
    l.concurrent = 1;
    l.queued = 2;
    l.timeLimit = timeLimit;
    return l;
}

// Reads every picture with one line of its own, to show who read it.
class StandInEngine : public OcrEngine {
  public:
    StandInEngine() : OcrEngine("", {1, 4, 10s}) {}

  protected:
    // Looks at neither the picture nor the cancel check. The fixed word lets
    // WorkersThatCannotStartLeaveTheFallbackToRead tell this answer from a worker's.
    OcrResult readImage(std::string_view, std::size_t, const CancelCheck&) override {
        OcrResult result;
        result.lines.push_back({"fallback", std::nullopt});
        return result;
    }
};

TEST(PpOcrEngine, SendsThePixelsAndReadsLinesWithTheirPlaces) {
    PpOcrEngine engine(fakeSetup(), limits());
    struct Case {
        const char* name;
        std::string picture;
        std::string firstLine;
    };
    // The worker sends back the size, the sum of the samples and the first sample as its line: 20
    // x 16 x 1 x 3 is 960 and 30 x 20 x 3 x 2 is 3600. Lost, extra or shifted bytes would show in
    // the sum or the first value.
    const Case cases[] = {
        {"grey", pnm(20, 16, 1, 3), "20x16x1 sum 960 first 3"},
        {"colour", pnm(30, 20, 3, 2), "30x20x3 sum 3600 first 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OcrResult result = engine.recognize(c.picture);
        ASSERT_EQ(result.status, Status::Ok) << result.detail;
        // The blank line is dropped; the box beyond the edge is cut to the picture.
        ASSERT_EQ(result.lines.size(), 2u);
        EXPECT_EQ(result.lines[0].words, c.firstLine);
        EXPECT_EQ(result.lines[0].location, (service::OcrBox{1, 2, 10, 5}));
        const int width = c.picture[1] == '5' ? 20 : 30;
        const int height = width == 20 ? 16 : 20;
        ASSERT_TRUE(result.lines[1].location);
        // The cut box reaches the right edge exactly, so this is an equality, while the bottom is
        // only bounded.
        EXPECT_EQ(result.lines[1].location->left + result.lines[1].location->width, width);
        EXPECT_EQ(result.lines[1].location->height, 3);
        EXPECT_LE(result.lines[1].location->top + result.lines[1].location->height, height);
        ASSERT_TRUE(result.engineCpu);
        EXPECT_EQ(result.engineCpu->count(), 12'500);
    }
    // One worker served both.
    const auto workers = engine.workers();
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_GT(workers[0].pid, 0);
    EXPECT_EQ(workers[0].restarts, 0u);
    EXPECT_GT(workers[0].residentBytes, 0);
}

TEST(PpOcrEngine, AFailingWorkerCostsOneRequestAndIsReplaced) {
    struct Case {
        const char* name;
        int width;  // picks the stand-in's behaviour
        Status expected;
        unsigned restarts;  // after the failure and one good request
    };
    // A crash, a hang and garbage cost the process and count one restart. A refused picture is a
    // proper answer, so the same worker goes on and the count stays 0.
    const Case cases[] = {
        {"crash", 66, Status::EngineFailed, 1},
        {"hang", 77, Status::TimedOut, 1},
        {"garbage", 88, Status::EngineFailed, 1},
        {"refused picture", 99, Status::EngineFailed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case starts the count at 0, and the short limit keeps the hanging
        // case brief.
        PpOcrEngine engine(fakeSetup(), limits(800ms));
        const auto started = std::chrono::steady_clock::now();
        const OcrResult failed = engine.recognize(pnm(c.width, 20, 1, 0));
        EXPECT_EQ(failed.status, c.expected) << failed.detail;
        EXPECT_TRUE(failed.lines.empty());
        EXPECT_FALSE(failed.detail.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

        // A width of 20 picks the ordinary behaviour, so this request shows whether the engine has
        // recovered; 20 x 20 samples of 1 sum to 400.
        const OcrResult next = engine.recognize(pnm(20, 20, 1, 1));
        ASSERT_EQ(next.status, Status::Ok) << next.detail;
        ASSERT_FALSE(next.lines.empty());
        EXPECT_EQ(next.lines[0].words, "20x20x1 sum 400 first 1");
        EXPECT_EQ(engine.workers()[0].restarts, c.restarts);
    }
}

// A worker stopped by a signal (it reads nothing, so a picture larger
// than the pipe cannot be sent) costs one request up to its deadline; one
// killed while idle is replaced before the next request is sent to it.
TEST(PpOcrEngine, AStoppedOrDeadWorkerIsReplaced) {
    const struct {
        const char* name;
        int signal;
        Status first;
    } cases[] = {
        {"stopped", SIGSTOP, Status::TimedOut},
        {"killed while idle", SIGKILL, Status::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PpOcrEngine engine(fakeSetup(), limits(1s));
        // Starts the worker now, so that there is a process to signal before any request.
        ASSERT_TRUE(engine.warmUp());
        const int pid = engine.workers()[0].pid;
        ASSERT_EQ(::kill(pid, c.signal), 0);
        if (c.signal == SIGKILL) {
            // Dead once its output has ended.
            const auto giveUp = std::chrono::steady_clock::now() + 10s;
            std::string state;
            // The process may still be ending when kill returns. The third field of the stat file
            // is the state, and Z is a process that has ended but has not been waited for. After
            // ten seconds the loop gives up and the test goes on.
            while (state != "Z" && std::chrono::steady_clock::now() < giveUp) {
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string field;
                for (int i = 0; i < 3 && stat >> field; ++i) state = field;
                std::this_thread::sleep_for(5ms);
            }
        }
        // On its own thread, so that a write that never ends cannot hold up the test. The picture
        // has 200 x 200 x 3 = 120000 bytes, more than the 65536 a Linux pipe holds by default.
        auto first =
            std::async(std::launch::async, [&] { return engine.recognize(pnm(200, 200, 3, 7)); });
        if (first.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the request did not end";
            ::kill(pid, SIGKILL);  // lets the blocked write fail, so that the test ends
        }
        const OcrResult result = first.get();
        EXPECT_EQ(result.status, c.first) << result.detail;

        const OcrResult next = engine.recognize(pnm(20, 20, 1, 1));
        ASSERT_EQ(next.status, Status::Ok) << next.detail;
        EXPECT_EQ(next.lines[0].words, "20x20x1 sum 400 first 1");
        EXPECT_EQ(engine.workers()[0].restarts, 1u);
        EXPECT_NE(engine.workers()[0].pid, pid);
    }
}

TEST(PpOcrEngine, ACancelledRequestEndsPromptlyAndTheNextIsServed) {
    // With a limit of 60 seconds the deadline cannot be what ends the request; width 77 is the
    // hanging case of the failure table above.
    PpOcrEngine engine(fakeSetup(), limits(60s));
    std::atomic<bool> gone{false};
    auto hanging = std::async(std::launch::async, [&] {
        return engine.recognize(pnm(77, 20, 1, 0), [&] { return gone.load(); });
    });
    // Gives the request time to reach the worker, so that a wait under way is cancelled rather
    // than a request not yet begun.
    std::this_thread::sleep_for(300ms);
    const auto cancelledAt = std::chrono::steady_clock::now();
    gone = true;
    const OcrResult result = hanging.get();
    EXPECT_EQ(result.status, Status::Cancelled) << result.detail;
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 2s);
    EXPECT_EQ(engine.recognize(pnm(20, 20, 1, 1)).status, Status::Ok);
}

TEST(PpOcrEngine, WorkersThatCannotStartLeaveTheFallbackToRead) {
    struct Case {
        const char* name;
        PpOcrSetup setup;
        const char* reason;  // in the detail when there is no fallback
    };
    PpOcrSetup noNode = fakeSetup();
    noNode.node = "/nonexistent/node";
    PpOcrSetup silent = fakeSetup({"FAKE_OCR_START=silent"});
    // This case ends only by the start limit, so it is shortened from the five seconds of
    // fakeSetup.
    silent.startLimit = 500ms;
    const Case cases[] = {
        {"refuses", fakeSetup({"FAKE_OCR_START=refuse"}), "no models here"},
        {"dies", fakeSetup({"FAKE_OCR_START=die"}), "exit code 3"},
        {"never ready", silent, "not ready"},
        {"no node", noNode, "cannot run /nonexistent/node"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PpOcrEngine alone(c.setup, limits());
        const OcrResult unavailable = alone.recognize(pnm(20, 20, 1, 0));
        EXPECT_EQ(unavailable.status, Status::EngineUnavailable);
        EXPECT_NE(unavailable.detail.find(c.reason), std::string::npos) << unavailable.detail;
        EXPECT_EQ(alone.workers()[0].pid, -1);

        PpOcrEngine withFallback(c.setup, limits(), std::make_shared<StandInEngine>());
        // Twice, as the second request meets an engine whose worker has already failed to start.
        for (int i = 0; i < 2; ++i) {
            const OcrResult read = withFallback.recognize(pnm(20, 20, 1, 0));
            ASSERT_EQ(read.status, Status::Ok) << read.detail;
            ASSERT_EQ(read.lines.size(), 1u);
            EXPECT_EQ(read.lines[0].words, "fallback");
        }
    }
    EXPECT_FALSE(PpOcrEngine(fakeSetup({"FAKE_OCR_START=die"}), limits()).warmUp());
    EXPECT_TRUE(PpOcrEngine(fakeSetup(), limits()).warmUp());
}

TEST(PpOcrEngine, TellsWhatIsMissing) {
    PpOcrSetup noNode = fakeSetup();
    noNode.node = "/nonexistent/node";
    PpOcrSetup noWorker = fakeSetup();
    noWorker.worker = kSource / "no-such-worker.js";
    EXPECT_EQ(service::ppOcrMissing(fakeSetup()), std::nullopt);
    EXPECT_EQ(service::ppOcrMissing(fakeSetup({"FAKE_OCR_CHECK=1"})), "models are missing");
    // value_or turns an absent message into an empty text, so the search fails and the test
    // reports it; an empty optional must not be read directly.
    EXPECT_NE(service::ppOcrMissing(noNode).value_or("").find("cannot run"), std::string::npos);
    EXPECT_NE(service::ppOcrMissing(noWorker).value_or("").find("no worker script"),
              std::string::npos);
}

TEST(PpOcrEngine, PicturesItCannotReadAreToldApartBeforeAnyWorkerIsUsed) {
    PpOcrEngine engine(fakeSetup(), limits());
    EXPECT_EQ(engine.recognize("not a picture").status, Status::NotAnImage);
    // A well-formed picture, so it is turned down for its measurements, not its format.
    EXPECT_EQ(engine.recognize(pnm(10, 300, 1, 0)).status, Status::WrongSize);
}

// The real worker and models, when installed: the planted word of a demo
// picture, with its place.
TEST(PpOcrEngine, TheRealWorkerReadsADemoPicture) {
    PpOcrSetup setup;
    setup.worker = kSource / "service/ocr-worker/worker.js";
    if (const auto missing = service::ppOcrMissing(setup))
        GTEST_SKIP() << "PP-OCR is not installed: " << *missing;
    const std::string picture = test::readFile(kSource / "service/demo/quanwang-diyi.png");
    PpOcrEngine engine(setup, limits(60s));
    const OcrResult result = engine.recognize(picture);
    ASSERT_EQ(result.status, Status::Ok) << result.detail;
    std::string text;
    // Starts true, so a result without lines passes this check; the search for the word catches
    // that case.
    bool placed = true;
    for (const auto& line : result.lines) {
        // Joined without a break, unlike joinedWords in the endpoint tests, so a word split over
        // two lines is found as well.
        text += line.words;
        placed = placed && line.location && line.location->width > 0;
    }
    EXPECT_NE(text.find("全网第一"), std::string::npos) << text;
    EXPECT_TRUE(placed);
}

}  // namespace
}  // namespace wg::test
