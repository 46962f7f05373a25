// The service misbehaving while the program downloads its lists and reads
// images: each fault ends the call with the empty result, the cache files and
// the lists from before stay as they were, the busy overlay ends closed, and
// the next attempt against a healthy service succeeds.
#include <gtest/gtest.h>

#include <random>

#include "capture/product_record.h"
#include "common/text.h"
#include "core/app_core.h"
#include "fault/fault_support.h"
#include "page/check_wire.h"
#include "platform/config.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::RawRequest;

enum class Fault {
    down,           // nothing listens on the port
    reset,          // accepts, then resets the connection
    closeSilently,  // reads the request, closes without a word
    stall,          // reads the request, then sends nothing
    junkNoHttp,     // random bytes instead of an HTTP reply
    junkBody,       // HTTP 200 with random bytes
    htmlError,      // HTTP 500 with an HTML page
    truncatedJson,  // HTTP 200 with half the right reply, length matching
    cutShort,       // the right length announced, half of it sent, then closed
    hugeUnsized,    // over 64 MiB, no length, until the client stops reading
    hugeDeclared,   // over 64 MiB announced
};

struct FaultCase {
    const char* name;
    Fault fault;
};

const FaultCase faultCases[] = {
    {"Down", Fault::down},
    {"Reset", Fault::reset},
    {"CloseWithoutReply", Fault::closeSilently},
    {"StallSilently", Fault::stall},
    {"JunkInsteadOfHttp", Fault::junkNoHttp},
    {"JunkBody", Fault::junkBody},
    {"HtmlErrorPage", Fault::htmlError},
    {"TruncatedJson", Fault::truncatedJson},
    {"CutShort", Fault::cutShort},
    {"Over64MiBUnsized", Fault::hugeUnsized},
    {"Over64MiBDeclared", Fault::hugeDeclared},
};

constexpr size_t hugeBytes = (64u << 20) + (1u << 20);

// Sends `total` bytes that start like the list reply, one mebibyte at a time:
// the body never exists as a whole, here or anywhere else in the test.
void streamHuge(RawConnection& c, bool declared) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    if (declared) head += "Content-Length: " + std::to_string(hugeBytes) + "\r\n";
    head += "\r\n{\"gfck\":\"";
    if (!c.send(head)) return;
    const std::string chunk(1u << 20, 'A');
    for (size_t sent = 9; sent < hugeBytes; sent += chunk.size()) {
        if (!c.send(chunk)) return;
    }
}

std::string randomBytes(unsigned seed, size_t n) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

test::RawServer::Handler faultHandler(Fault fault, test::ScriptedService& service) {
    return [fault, &service](RawConnection& c) {
        if (fault == Fault::reset) {
            c.resetOnClose();
            return;
        }
        RawRequest request;
        if (!c.readRequest(request)) return;
        const std::string good = service.goodReply(request);
        const std::string body = good.substr(good.find("\r\n\r\n") + 4);
        switch (fault) {
            case Fault::closeSilently:
                return;
            case Fault::stall:
                c.stall();
                return;
            case Fault::junkNoHttp:
                c.send(randomBytes(1, 4096));
                return;
            case Fault::junkBody:
                c.send(test::httpResponse(200, "application/json", randomBytes(2, 4096)));
                return;
            case Fault::htmlError:
                c.send(test::httpResponse(
                    500, "text/html",
                    "<html><head><title>500</title></head><body>服务器错误</body></html>"));
                return;
            case Fault::truncatedJson:
                c.send(
                    test::httpResponse(200, "application/json", body.substr(0, body.size() / 2)));
                return;
            case Fault::cutShort: {
                const std::string full = test::httpResponse(200, "application/json", body);
                c.send(full.substr(0, full.size() - body.size() / 2));
                return;
            }
            case Fault::hugeUnsized:
            case Fault::hugeDeclared:
                streamHuge(c, fault == Fault::hugeDeclared);
                return;
            case Fault::down:
            case Fault::reset:
                return;
        }
    };
}

// A product page whose only main image lies on the (faulty) service.
class OneImagePage : public ProductPageCapturer {
  public:
    explicit OneImagePage(std::string imageUrl) : url_(std::move(imageUrl)) {}
    PageCapture capture(const std::u16string&, std::stop_token) override {
        return {toUtf16(R"({"biaoti":"标题","zhutu":")" + url_ + R"("})"), std::nullopt, 0, {}};
    }

  private:
    std::string url_;
};

const std::u16string libraryOpen(libraryBusyOpen);
const std::u16string libraryClose(libraryBusyClose);

bool isLibraryScript(const std::u16string& s) {
    return s == libraryOpen || s == libraryClose;
}
bool isResult(const std::u16string& s) {
    return s.rfind(u"dizevuz.showjxc(", 0) == 0;
}

class ServiceFaults : public ::testing::TestWithParam<FaultCase> {
  protected:
    test::TempDir prog;
    test::ScriptedService service;  // outlives the server that calls it
    test::RawServer server;
    std::shared_ptr<test::RecordingPage> page = std::make_shared<test::RecordingPage>();
    std::unique_ptr<AppCore> core;
    const test::ListSet small = test::smallLists();
    const test::ListSet large = test::largeLists();
    const std::string user{test::faultUser};

    void SetUp() override {
        std::filesystem::create_directories(prog / "Usdata/tmp");
        service.setLibrary("A", test::libraryReply(small, user, test::dayOne));
        service.setLibrary("B", test::libraryReply(large, user, test::dayOne));
        service.setOcrReply(R"({"words_result":[{"words":"第一顶级好物"}]})");
        server.setHandler(service.handler());

        AppCoreOptions o;
        o.programDir = prog.path();
        o.endpoints = resolveEndpoints(server.origin().c_str(), (server.origin() + "/ocr").c_str());
        o.page = page;
        o.today = [] { return std::string(test::dayOne); };
        o.limits.connectTimeoutSeconds = 5;
        o.limits.lowSpeedSeconds = 1;  // a stall ends after a second or two
        o.codec = std::make_shared<test::FakeCodec>();
        core = std::make_unique<AppCore>(std::move(o));
        core->setProductPageCapturer(
            std::make_unique<OneImagePage>(server.origin() + "/img/1.jpg"));
        core->captureRunner()->setPrefetch(1);
    }
    void TearDown() override {
        if (core) {
            EXPECT_TRUE(core->workers().waitIdle(60s));
        }
    }

    std::vector<std::u16string> download(const char16_t* loginKey) {
        page->take();
        core->libraries().downloadWordLibraries(LibraryUser{toUtf16(user), loginKey});
        return page->take();
    }
    // One check through the worker, as the page starts it; all its scripts.
    std::vector<std::u16string> check(const char16_t* kind, std::u16string content) {
        page->take();
        core->startCheck(checkRequestFromWire(kind, std::move(content), u"all"));
        EXPECT_TRUE(core->workers().waitIdle(60s));
        return page->take();
    }
    std::vector<std::string> files() { return test::libraryFiles(prog.path()); }
};

const std::u16string imageCheck =
    uR"([{"id":"p1","img":"data:image/png;base64,ZmFrZWltYWdl"}])";  // "fakeimage"

// The last script of a check is its one result, and it is the only one.
// The one result script of a check (line boxes may follow it).
std::u16string onlyResult(const std::vector<std::u16string>& scripts) {
    std::vector<std::u16string> results;
    for (const auto& s : scripts)
        if (isResult(s)) results.push_back(s);
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? std::u16string() : results.back();
}

bool contains(const std::u16string& text, std::u16string_view part) {
    return text.find(part) != std::u16string::npos;
}

TEST_P(ServiceFaults, CallEndsEmptyOldDataStaysNextAttemptWorks) {
    // A healthy first download: version A on disk and in memory.
    auto scripts = download(u"A");
    ASSERT_TRUE(core->libraries().libraryReady());
    const auto before = files();
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(before[i], test::cacheBytes(small, i, user, test::dayOne));
    }

    const Fault fault = GetParam().fault;
    if (fault == Fault::down) {
        server.setListening(false);
    } else {
        server.setHandler(faultHandler(fault, service));
    }

    // The download fails: nothing on disk changes, the lists from before stay.
    scripts = download(u"B");
    std::vector<std::u16string> library;
    for (const auto& s : scripts) {
        if (isLibraryScript(s)) library.push_back(s);
    }
    ASSERT_FALSE(library.empty());
    EXPECT_EQ(library.back(), libraryClose) << "the busy overlay must end closed";
    EXPECT_EQ(files(), before) << "a failed download must not touch the cache or settings";
    EXPECT_EQ(test::strayFiles(prog.path()), std::vector<std::string>{});
    EXPECT_TRUE(core->libraries().libraryReady()) << "today's cache from before is still good";
    EXPECT_EQ(
        toUtf8(onlyResult(check(u"wenan", u"最好的第一名"))),
        toUtf8(
            uR"(dizevuz.showjxc(`wenan`,`[{\"jixianci\":\"最好\"},{\"jixianci\":\"第一\"}]`,`最好的第一名`))"));

    // The OCR path: token, recognition and image download all fail quietly.
    const std::u16string image = onlyResult(check(u"chuantu", imageCheck));
    EXPECT_TRUE(contains(image, u"识别失败")) << toUtf8(image);
    const std::u16string link = onlyResult(check(u"lianjie", u"https://item.example.com/1"));
    EXPECT_TRUE(contains(link, u"识别失败")) << toUtf8(link);

    // The service recovers: the same program downloads and recognises again.
    server.setListening(true);
    server.setHandler(service.handler());
    scripts = download(u"B");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back(),
              libraryStateScript(libraryStateName(LibraryState::ready), toUtf16(test::dayOne)));
    scripts.pop_back();
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back(), libraryClose);
    EXPECT_TRUE(core->libraries().libraryReady());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(test::readBytes(test::cachePath(prog.path(), i)),
                  test::cacheBytes(large, i, user, test::dayOne));
    }
    EXPECT_EQ(test::readBytes(prog / "vizivev.ini"), test::settingsWithCikuup(test::dayOne));
    EXPECT_EQ(core->library().get(WordListId::OfficialGeneral)->entries.size(), 300u);
    const std::u16string recognised = onlyResult(check(u"chuantu", imageCheck));
    EXPECT_TRUE(contains(recognised, u"[第一顶级好物]")) << toUtf8(recognised);
    EXPECT_TRUE(contains(recognised, uR"({\"jixianci\":\"顶级\")")) << toUtf8(recognised);
    const std::u16string linked = onlyResult(check(u"lianjie", u"https://item.example.com/1"));
    EXPECT_TRUE(contains(linked, u"[第一顶级好物]")) << toUtf8(linked);
}

INSTANTIATE_TEST_SUITE_P(All, ServiceFaults, ::testing::ValuesIn(faultCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wg
