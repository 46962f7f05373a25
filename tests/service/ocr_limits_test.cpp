// The bounds of the OCR endpoint: how many recognitions run and wait, the
// size rule, the time limit and cancelling, in the engine and over HTTP.

#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "common/text.h"
#include "ocr.h"
#include "ocr/ocr_client.h"
#include "service.h"
#include "support/json_text.h"
#include "support/tmp_dir.h"
#include "wordlib/library_crypto.h"

namespace wg::test {
namespace {

using service::OcrEngine;
using service::OcrLimits;
using Status = service::OcrResult::Status;
using namespace std::chrono_literals;

// A grey PNM picture: leptonica reads its size from the header alone, so a
// header without pixels stands for a picture of any size that cannot be
// decoded.
std::string pgmHeader(int width, int height) {
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// Rows of word-like blobs on white, 2000 × 2000: a picture on which the
// engine works for a long time.
std::string busyPicture() {
    constexpr int kSide = 2000;
    std::string pixels(kSide * kSide, '\xff');
    std::mt19937 rng(15);
    for (int top = 20; top + 40 < kSide; top += 48) {
        int x = 20;
        while (x + 200 < kSide) {
            const int letters = 2 + static_cast<int>(rng() % 7);
            for (int l = 0; l < letters; ++l, x += 22) {
                // A glyph of 4 × 6 cells of 4 × 5 pixels each, some of them ink.
                const std::uint32_t bits = rng();
                for (int cell = 0; cell < 24; ++cell) {
                    if (!((bits >> cell) & 1)) continue;
                    const int cx = x + (cell % 4) * 4, cy = top + (cell / 4) * 5 + 5;
                    for (int y = cy; y < cy + 5; ++y)
                        for (int px = cx; px < cx + 4; ++px) pixels[y * kSide + px] = '\0';
                }
            }
            x += 30;
        }
    }
    return pgmHeader(kSide, kSide) + pixels;
}

std::string fixture(const std::string& name) {
    return readFile(std::string(WORDGUARD_SOURCE_DIR) + "/tests/fixtures/" + name);
}

// Waits for a condition that another thread brings about; false if it never
// comes (the test then fails rather than hangs).
bool eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// An engine whose recognitions hold until the test releases them (or they
// are cancelled, or reach the time limit), so that the bounds in front of it
// can be seen at work.
class HeldEngine : public OcrEngine {
  public:
    explicit HeldEngine(OcrLimits limits) : OcrEngine("none", limits) {}

    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int mostAtOnce() const {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }

  protected:
    service::OcrResult readImage(std::string_view, std::size_t,
                                 const CancelCheck& cancelled) override {
        service::OcrResult result;
        const auto deadline = std::chrono::steady_clock::now() + limits().timeLimit;
        std::unique_lock lock(mutex_);
        ++started_;
        mostAtOnce_ = std::max(mostAtOnce_, ++running_);
        while (!released_) {
            if (cancelled && cancelled()) {
                result.status = Status::Cancelled;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                result.status = Status::TimedOut;
                break;
            }
            changed_.wait_for(lock, 1ms);
        }
        --running_;
        if (result.status == Status::Ok) result.lines = {{"held", std::nullopt}};
        return result;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int started_ = 0;
    int running_ = 0;
    int mostAtOnce_ = 0;
};

TEST(OcrLimits, PicturesOutsideTheSizeRuleAreRefusedBeforeDecoding) {
    static_assert(service::kOcrMinSide == ocrMinSide && service::kOcrMaxSide == ocrMaxSide,
                  "the service keeps the client's size rule");
    const struct {
        int width;
        int height;
        bool read;
    } cases[] = {
        {5000, 5000, false}, {4097, 100, false}, {100, 4097, false}, {14, 100, false},
        {100, 14, false},    {4096, 4096, true}, {15, 15, true},
    };
    HeldEngine engine({1, 0, 10min});
    engine.release();
    int reads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto result = engine.recognize(pgmHeader(c.width, c.height));
        EXPECT_EQ(result.status, c.read ? Status::Ok : Status::WrongSize);
        if (c.read) ++reads;
        EXPECT_EQ(engine.started(), reads);
    }
}

TEST(OcrLimits, RecognitionsBeyondTheBoundWaitInABoundedQueue) {
    HeldEngine engine({2, 1, 10min});
    const std::string picture = pgmHeader(100, 100);
    auto running1 = std::async(std::launch::async, [&] { return engine.recognize(picture); });
    auto running2 = std::async(std::launch::async, [&] { return engine.recognize(picture); });
    ASSERT_TRUE(eventually([&] { return engine.started() == 2; }));

    // A waiting request whose client leaves gives up its place.
    std::atomic<bool> gone = false;
    auto leaving = std::async(
        std::launch::async, [&] { return engine.recognize(picture, [&] { return gone.load(); }); });
    ASSERT_TRUE(eventually([&] { return engine.load().queued == 1; }));
    gone = true;
    EXPECT_EQ(leaving.get().status, Status::Cancelled);
    EXPECT_EQ(engine.load().queued, 0u);

    auto waiting = std::async(std::launch::async, [&] { return engine.recognize(picture); });
    ASSERT_TRUE(eventually([&] { return engine.load().queued == 1; }));
    // The queue is full: refused at once. Were it made to wait, its check
    // would cancel it, and the test fail rather than hang.
    EXPECT_EQ(engine.recognize(picture, [] { return true; }).status, Status::Busy);
    EXPECT_EQ(engine.started(), 2);

    engine.release();
    for (auto* request : {&running1, &running2, &waiting}) {
        const auto result = request->get();
        EXPECT_EQ(result.status, Status::Ok);
        ASSERT_EQ(result.lines.size(), 1u);
        EXPECT_EQ(result.lines[0].words, "held");
    }
    EXPECT_EQ(engine.started(), 3);
    EXPECT_EQ(engine.mostAtOnce(), 2);
    EXPECT_EQ(engine.load().running, 0u);
}

// The real engine, which must hand results only for recognitions it finished.
TEST(OcrLimits, CancellingStopsARecognitionAndTheEngineReadsTheNextImage) {
    OcrEngine engine(service::kOcrLanguages, {1, 0, 10min});
    const std::string busy = busyPicture();
    int checks = 0;
    int checksAfterCancel = 0;
    // The service asks before and after each reading, the engine between
    // the lines of the picture: the third asking comes from inside the first
    // reading, which finds plenty of lines.
    const auto result = engine.recognize(busy, [&] {
        if (++checks < 3) return false;
        ++checksAfterCancel;
        return true;
    });
    EXPECT_EQ(result.status, Status::Cancelled) << result.detail;
    EXPECT_TRUE(result.lines.empty());
    // It stopped, rather than went on asking word after word.
    EXPECT_GE(checksAfterCancel, 1);
    EXPECT_LE(checksAfterCancel, 3);

    const auto next = engine.recognize(fixture("ocr-zuihao.png"));
    ASSERT_EQ(next.status, Status::Ok) << next.detail;
    std::string text;
    for (const auto& line : next.lines) text += line.words + "\n";
    EXPECT_NE(text.find("最好"), std::string::npos) << text;
}

TEST(OcrLimits, ARecognitionOverTheTimeLimitIsTimedOut) {
    OcrEngine engine(service::kOcrLanguages, {1, 0, 5ms});
    const auto result = engine.recognize(busyPicture());
    EXPECT_EQ(result.status, Status::TimedOut) << result.detail;
    EXPECT_TRUE(result.lines.empty());
}

// The OCR route in this process, on an engine of the test's.
class OcrRoute {
  public:
    explicit OcrRoute(std::shared_ptr<OcrEngine> engine)
        : store_(dir_ / "store.sqlite3"),
          context_{store_, lists_, [] { return std::string("2026-1-5"); }, {}, {}} {
        store_.ensureUser(1, "tester", "tester-password-1", {});
        token_ = store_.createSession({1, "tester"}).ocrToken;
        service::registerOcrRoutes(server_, context_, std::move(engine));
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        EXPECT_TRUE(eventually([this] { return server_.is_running(); }));
    }
    ~OcrRoute() {
        server_.stop();
        thread_.join();
    }

    Json::Value recognize(const std::string& imageBytes) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(120);
        const std::string body =
            "image=" + percentEncode(toUtf16("data:image/png;base64," + base64Encode(imageBytes)));
        auto res = client.Post(std::string(service::kOcrPath) + "?access_token=" + token_, body,
                               "application/x-www-form-urlencoded");
        if (!res) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        EXPECT_EQ(res->status, 200);
        const Json::Value reply = parseJson(res->body);
        EXPECT_TRUE(reply["log_id"].isIntegral()) << res->body;
        return reply;
    }

  private:
    TempDir dir_;
    service::Store store_;
    service::OfficialLists lists_;
    service::ServiceContext context_;
    service::HttpServer server_;
    std::thread thread_;
    int port_ = 0;
    std::string token_;
};

TEST(OcrLimits, TheRouteAnswersTheLimitAndTimeoutErrors) {
    const std::string picture = pgmHeader(100, 100);
    {
        auto engine = std::make_shared<HeldEngine>(OcrLimits{1, 0, 10min});
        OcrRoute route(engine);
        auto held = std::async(std::launch::async, [&] { return route.recognize(picture); });
        ASSERT_TRUE(eventually([&] { return engine->started() == 1; }));
        const Json::Value refused = route.recognize(picture);
        EXPECT_EQ(refused["error_code"].asInt(), 18);
        EXPECT_EQ(refused["error_msg"].asString(), "Open api qps request limit reached");
        EXPECT_FALSE(refused.isMember("words_result"));
        engine->release();
        EXPECT_EQ(held.get()["words_result"][0]["words"].asString(), "held");
    }
    {
        OcrRoute route(std::make_shared<HeldEngine>(OcrLimits{1, 0, 1ms}));
        const Json::Value late = route.recognize(picture);
        EXPECT_EQ(late["error_code"].asInt(), 282000);
        EXPECT_EQ(late["error_msg"].asString(), "internal error");
        EXPECT_FALSE(late.isMember("words_result"));
    }
}

}  // namespace
}  // namespace wg::test
