// The bounds of the OCR endpoint: how many recognitions run and wait, the
// size rule, the time limit and cancelling, in the engine and over HTTP.

#include <gtest/gtest.h>
#include <json/value.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "common/text.h"
#include "ocr/ocr_client.h"
#include "service/ocr/ocr.h"
#include "service/ocr/picture.h"
#include "service/routes/service.h"
#include "store_fixture.h"
#include "support/json_text.h"
#include "support/loopback.h"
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

std::string littleEndian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

std::string bigEndian(std::uint32_t value, int bytes) {
    std::string out = littleEndian(value, bytes);
    std::reverse(out.begin(), out.end());
    return out;
}

// Headers of each format that declare a size and hold no pixels, so that
// any decoder would fail on them: only a header read can size them.
struct HeaderOnly {
    const char* format;
    std::string (*make)(std::uint32_t width, std::uint32_t height);
};

const HeaderOnly kHeadersOnly[] = {
    {"PNG",
     [](std::uint32_t w, std::uint32_t h) {
         return std::string("\x89PNG\r\n\x1A\n", 8) + bigEndian(13, 4) + "IHDR" + bigEndian(w, 4) +
                bigEndian(h, 4) + std::string("\x08\x02\0\0\0", 5) + bigEndian(0, 4);
     }},
    {"JPEG",
     [](std::uint32_t w, std::uint32_t h) {
         return std::string("\xFF\xD8\xFF\xC0", 4) + bigEndian(11, 2) + "\x08" + bigEndian(h, 2) +
                bigEndian(w, 2) + std::string("\x01\x01\x11\x00\xFF\xD9", 6);
     }},
    {"GIF",
     [](std::uint32_t w, std::uint32_t h) {
         return "GIF89a" + littleEndian(w, 2) + littleEndian(h, 2) + std::string("\0\0\0\x2C", 4) +
                littleEndian(0, 4) + littleEndian(w, 2) + littleEndian(h, 2) +
                std::string("\0\x08\0;", 4);
     }},
    {"BMP",
     [](std::uint32_t w, std::uint32_t h) {
         return "BM" + littleEndian(54, 4) + littleEndian(0, 4) + littleEndian(54, 4) +
                littleEndian(40, 4) + littleEndian(w, 4) + littleEndian(h, 4) + littleEndian(1, 2) +
                littleEndian(24, 2) + std::string(24, '\0');
     }},
    {"WebP",
     [](std::uint32_t w, std::uint32_t h) {
         const std::string chunk = "VP8X" + littleEndian(10, 4) + std::string(4, '\0') +
                                   littleEndian(w - 1, 3) + littleEndian(h - 1, 3);
         return "RIFF" + littleEndian(static_cast<std::uint32_t>(4 + chunk.size()), 4) + "WEBP" +
                chunk;
     }},
    {"TIFF",
     [](std::uint32_t w, std::uint32_t h) {
         auto entry = [](int tag, std::uint32_t value) {
             return littleEndian(tag, 2) + littleEndian(4, 2) + littleEndian(1, 4) +
                    littleEndian(value, 4);
         };
         return std::string("II*\0", 4) + littleEndian(8, 4) + littleEndian(2, 2) + entry(256, w) +
                entry(257, h) + littleEndian(0, 4);
     }},
    {"PNM", [](std::uint32_t w, std::uint32_t h) { return pgmHeader(int(w), int(h)); }},
};

// A 46000 × 46000 picture is gigabytes once decoded; it must be refused
// from its header, before any decoder, lease or deadline.
TEST(OcrLimits, EveryFormatIsSizedFromItsHeaderWithoutADecoder) {
    HeldEngine engine({1, 0, 10min});
    engine.release();
    int reads = 0;
    for (const auto& f : kHeadersOnly) {
        for (const auto& [w, h, read] :
             {std::tuple{100u, 80u, true}, std::tuple{46000u, 46000u, false},
              std::tuple{4097u, 100u, false}, std::tuple{100u, 14u, false}}) {
            SCOPED_TRACE(std::string(f.format) + " " + std::to_string(w) + "x" + std::to_string(h));
            if (read) {
                const auto declared = service::readDeclaredPicture(f.make(w, h));
                ASSERT_EQ(declared.status, service::DeclaredPicture::Status::Ok) << declared.detail;
                EXPECT_EQ(declared.width, w);
                EXPECT_EQ(declared.height, h);
            }
            const auto result = engine.recognize(f.make(w, h));
            EXPECT_EQ(result.status, read ? Status::Ok : Status::WrongSize) << result.detail;
            if (read) ++reads;
            EXPECT_EQ(engine.started(), reads);
        }
    }
    // Formats read by no header reader here are no pictures at all.
    for (const std::string& other : {std::string("\0\0\0\x0CjP  \r\n\x87\n\0\0", 14),
                                     std::string("P7\nWIDTH 20\nHEIGHT 20\n")}) {
        EXPECT_EQ(engine.recognize(other).status, Status::NotAnImage);
    }
    EXPECT_EQ(engine.started(), reads);
}

struct PixHolder {
    Pix* pix;
    ~PixHolder() { pixDestroy(&pix); }
};

std::string encoded(Pix* pix, int format, bool progressive = false) {
    l_uint8* data = nullptr;
    size_t size = 0;
    const bool ok = format == IFF_JFIF_JPEG
                        ? pixWriteMemJpeg(&data, &size, pix, 80, progressive) == 0
                        : pixWriteMem(&data, &size, pix, format) == 0;
    std::string out = ok ? std::string(reinterpret_cast<char*>(data), size) : std::string();
    lept_free(data);
    return out;
}

TEST(OcrLimits, PicturesOfEveryFormatAreSizedAsTheirDecoderSeesThem) {
    PixHolder colour{pixCreate(40, 30, 32)};
    pixSetAllArbitrary(colour.pix, 0x20406000);
    PixHolder grey{pixConvertRGBToGray(colour.pix, 0, 0, 0)};
    const struct {
        const char* name;
        Pix* pix;
        int format;
        bool progressive;
    } cases[] = {
        {"PNG", colour.pix, IFF_PNG, false},
        {"JPEG", colour.pix, IFF_JFIF_JPEG, false},
        {"progressive JPEG", colour.pix, IFF_JFIF_JPEG, true},
        {"GIF", grey.pix, IFF_GIF, false},
        {"BMP", colour.pix, IFF_BMP, false},
        {"WebP", colour.pix, IFF_WEBP, false},
        {"TIFF", colour.pix, IFF_TIFF_ZIP, false},
        {"PNM", grey.pix, IFF_PNM, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = encoded(c.pix, c.format, c.progressive);
        ASSERT_FALSE(bytes.empty());
        const service::DeclaredPicture declared = service::readDeclaredPicture(bytes);
        ASSERT_EQ(declared.status, service::DeclaredPicture::Status::Ok) << declared.detail;
        EXPECT_EQ(declared.width, 40);
        EXPECT_EQ(declared.height, 30);
        const service::PixPtr decoded = service::readPicture(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(pixGetWidth(decoded.get()), 40);
        EXPECT_EQ(pixGetHeight(decoded.get()), 30);
    }
}

// A progressive JPEG is decoded once per scan: the same refinement scan
// repeated keeps the decoder busy past any deadline, and GIF decoders read
// every frame. Both are refused from their headers.
TEST(OcrLimits, ScanAndFrameBombsAreRefusedBeforeAnyEngineReads) {
    PixHolder colour{pixCreate(64, 64, 32)};
    pixSetAllArbitrary(colour.pix, 0x80604000);
    const std::string progressive = encoded(colour.pix, IFF_JFIF_JPEG, true);
    ASSERT_GT(progressive.size(), 4u);
    // The last scan, from its marker to the end of the picture.
    const std::size_t lastScan = progressive.rfind("\xFF\xDA");
    ASSERT_NE(lastScan, std::string::npos);
    const std::string scan = progressive.substr(lastScan, progressive.size() - 2 - lastScan);
    auto repeated = [&](int times) {
        std::string out = progressive.substr(0, progressive.size() - 2);
        for (int i = 0; i < times; ++i) out += scan;
        return out + "\xFF\xD9";
    };
    auto gif = [](std::uint32_t frameWidth, std::uint32_t frameHeight, int frames) {
        std::string out =
            "GIF89a" + littleEndian(100, 2) + littleEndian(100, 2) + std::string("\0\0\0", 3);
        for (int i = 0; i < frames; ++i)
            out += "\x2C" + littleEndian(0, 4) + littleEndian(frameWidth, 2) +
                   littleEndian(frameHeight, 2) + std::string("\0\x08\x01\0\0", 5);
        return out + ";";
    };
    const struct {
        const char* name;
        std::string picture;
        Status expected;
    } cases[] = {
        {"a few more scans", repeated(5), Status::Ok},
        {"scan bomb", repeated(service::kMaxJpegScans), Status::NotAnImage},
        {"frames within the bound", gif(1024, 1024, 16), Status::Ok},
        {"frames beyond the bound", gif(4096, 4096, 2), Status::WrongSize},
        {"a frame wider than the rule", gif(5000, 20, 1), Status::WrongSize},
    };
    HeldEngine engine({1, 0, 10min});
    engine.release();
    int reads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = engine.recognize(c.picture);
        EXPECT_EQ(result.status, c.expected) << result.detail;
        if (c.expected == Status::Ok) ++reads;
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
    explicit OcrRoute(std::shared_ptr<OcrEngine> engine, service::ServerLimits limits = {})
        : store_(openStore(dir_ / "store.sqlite3")),
          context_{*store_, lists_, [] { return std::string("2026-1-5"); }, {}, {}},
          server_(limits) {
        EXPECT_TRUE(store_->ensureUser(1, "tester", "tester-password-1", {}).has_value());
        token_ = store_->createSession({1, "tester"}).value().ocrToken;
        service::registerOcrRoutes(server_, context_, std::move(engine));
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        EXPECT_TRUE(eventually([this] { return server_.is_running(); }));
    }
    ~OcrRoute() {
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }

    Json::Value recognize(const std::string& imageBytes) const {
        return post(token_, "image=" + percentEncode(toUtf16("data:image/png;base64," +
                                                             base64Encode(imageBytes))));
    }

    Json::Value post(const std::string& token, const std::string& body) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(120);
        auto res = client.Post(std::string(service::kOcrPath) + "?access_token=" + token, body,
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
    std::unique_ptr<service::Store> store_;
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

// 40 held uploads of 24 MiB with a bad token once took 1.3 GB: the token is
// checked before the body is read, and nothing of the body is kept.
TEST(OcrLimits, AnUploadWithABadTokenIsRefusedBeforeItsBodyIsRead) {
    // A read deadline far beyond the test: only a refusal that does not wait
    // for the body can answer in time.
    auto engine = std::make_shared<HeldEngine>(OcrLimits{1, 0, 10min});
    engine->release();
    OcrRoute route(engine, service::ServerLimits{10min});
    const int fd = connectLoopback(route.port());
    ASSERT_GE(fd, 0);
    const std::string start = std::string("POST ") + service::kOcrPath +
                              "?access_token=" + std::string(64, 'a') +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " +
                              std::to_string(service::kOcrMaxBodyBytes) + "\r\n\r\nimage=AAAA";
    ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
    // Read until the service ends the connection.
    std::string reply;
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_NE(reply.find("\"error_code\":110"), std::string::npos) << reply;

    // A client that sends its whole upload all the same reads the refusal.
    const Json::Value refused =
        route.post(std::string(64, 'a'), "image=" + std::string(4u << 20, 'A'));
    EXPECT_EQ(refused["error_code"].asInt(), 110);
    // And a good token still has its picture read.
    EXPECT_EQ(route.recognize(pgmHeader(100, 100))["words_result"][0]["words"].asString(), "held");
}

}  // namespace
}  // namespace wg::test
