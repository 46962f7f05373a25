// ServiceClient and ServiceApi over real HTTP on loopback against small
// scripted servers.
#include "net/service_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "common/text.h"
#include "net/service_api.h"
#include "support/loopback_server.h"

namespace wg {
namespace {

using namespace std::chrono_literals;
using Kind = TransferError::Kind;

// The body, or what ended the transfer, so that a failure shows what happened.
std::u16string textOf(HttpResult<std::u16string> reply) {
    if (!reply) return u"<failed: " + toUtf16(reply.error().message) + u">";
    return std::move(reply).value();
}
std::string bytesOf(HttpResult<std::string> reply) {
    if (!reply) return "<failed: " + reply.error().message + ">";
    return std::move(reply).value();
}

// Tests register their handlers first, then call start(), and only then use url() or the port,
// which is zero before that. Every request's headers are recorded, including those for paths
// without a handler.
class ScriptedServer {
  public:
    test::LoopbackServer loopback;
    // Refers into the member above, so it has to be declared after it.
    httplib::Server& server = loopback.http;
    int port = 0;
    // Guards the headers, which the server's threads append to while the test thread may read
    // them.
    std::mutex mutex;
    std::vector<httplib::Headers> headers;  // of every request, in order

    ScriptedServer() {
        // Recorded before the reply goes out, so the client never gets ahead of it.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex);
            headers.push_back(req.headers);
            // Tells the server to carry on with its normal routing, so recording doesn't replace a
            // test's own handlers.
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    // Returns a copy made under the lock, so the caller can walk through it while further requests
    // come in.
    std::vector<httplib::Headers> seenHeaders() {
        std::lock_guard lock(mutex);
        return headers;
    }
    // A failed ASSERT only leaves this function, not the test that called it. The port then stays
    // zero.
    void start() {
        ASSERT_TRUE(loopback.start());
        port = loopback.port();
    }
    // The handlers record into the members above: they end first.
    ~ScriptedServer() { loopback.stop(); }
    std::u16string url(const std::string& path) const { return toUtf16(loopback.origin() + path); }
};

// Needs a started server, because the port becomes part of the address. The second argument, an
// address for recognition, is not set.
Endpoints endpointsFor(const ScriptedServer& s) {
    return resolveEndpoints(("http://127.0.0.1:" + std::to_string(s.port)).c_str(), nullptr);
}

TEST(CompleteUrl, Table) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"http://a/b", u"http://a/b"},
        {u"https://a/b", u"https://a/b"},
        {u"httpx", u"httpx"},
        {u"HTTP://a/", u"http://HTTP://a/"},
        {u"img.example.com/a.jpg", u"http://img.example.com/a.jpg"},
        {u"//img.example.com/a.jpg", u"http:////img.example.com/a.jpg"},
        {u"", u"http://"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(completeUrl(in), want) << toUtf8(in);
}

TEST(ReplyDecoding, LenientUtf8) {
    // Decoding never fails. It stops at the first malformed byte and keeps what came before, so
    // "ok\xE6xx" gives "ok" without the two x. Well-formed sequences beyond the UTF-16 range
    // become U+FFFD and decoding goes on after them.
    const std::pair<std::string, std::u16string> cases[] = {
        {"abc", u"abc"},
        {"最好", u"最好"},
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"},  // 4 bytes: a surrogate pair
        {"ok\x80rest", u"ok"},                  // continuation byte as lead
        {"ok\xFE", u"ok"},
        {"ok\xFF", u"ok"},
        {"ok\xE6\x9C", u"ok"},                     // cut short by the end
        {"ok\xE6xx", u"ok"},                       // cut short by another byte
        {"\xC0\x80z", std::u16string(u"\0z", 2)},  // overlong forms are taken as they come
        {"\xF8\x88\x80\x80\x80!", u"\uFFFD!"},     // 5 bytes: U+200000, beyond UTF-16
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"", u""},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(decodeUtf8Lenient(in), want) << in;
    }
    // A raw zero byte ends the text, unlike the overlong C0 80 in the table, which yields a zero
    // character and lets the "z" after it through.
    EXPECT_EQ(decodeUtf8Lenient(std::string("ab\0cd", 5)), u"ab");
}

TEST(ServiceClient, BodiesWhateverTheStatus) {
    ScriptedServer s;
    s.server.Get("/404", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("找不到", "text/html");
    });
    s.server.Get("/500", [](const httplib::Request&, httplib::Response& r) {
        r.status = 500;
        r.set_content("server error", "text/plain");
    });
    s.server.Get("/zero", [](const httplib::Request&, httplib::Response& r) {
        // The length of 12 counts the zero in the middle, which a plain literal would end at.
        r.set_content(std::string("before\0after", 12), "application/octet-stream");
    });
    s.start();
    ServiceClient c(endpointsFor(s));
    // An error status is no failure of the transfer: the body comes back as it would with 200.
    EXPECT_EQ(textOf(c.fetchText(s.url("/404"), false, {})), u"找不到");
    EXPECT_EQ(textOf(c.fetchText(s.url("/500"), false, {})), u"server error");
    EXPECT_EQ(textOf(c.fetchText(s.url("/zero"), false, {})), u"before");
    // Fetched as bytes, the same reply keeps its zero and everything behind it, where the text
    // above ended.
    EXPECT_EQ(bytesOf(c.fetchBytes(s.url("/zero"))), std::string("before\0after", 12));
}

TEST(ServiceClient, RequestsCarryNothingOfOurOwn) {
    ScriptedServer s;
    std::string postSeen;
    s.server.Get("/set", [](const httplib::Request&, httplib::Response& r) {
        // Gives the client a cookie that a later request would send back if cookies were kept
        // between requests.
        r.set_header("Set-Cookie", "session=abc; Path=/");
        r.set_content("set", "text/plain");
    });
    s.server.Post("/post", [&](const httplib::Request& req, httplib::Response& r) {
        // Written by the server's thread and read by the test only after the reply has arrived.
        postSeen = req.get_header_value("Content-Length") + "|" +
                   req.get_header_value("Content-Type") + "|" + req.body;
        r.set_content("ok", "text/plain");
    });
    s.server.Get(R"(/jxc/app/appget\.html)", [](const httplib::Request& req, httplib::Response& r) {
        r.set_content(req.get_param_value("typs") + ":" + req.get_param_value("loginkey"),
                      "text/plain");
    });
    s.start();
    ServiceClient c(endpointsFor(s));
    (void)c.fetchText(s.url("/set"), false, {});
    (void)c.fetchText(s.url("/again"), false, {});
    EXPECT_EQ(textOf(c.fetchText(s.url("/post"), true, u"image=a%2Bb")), u"ok");
    // The body goes out exactly as passed in, with its %2B not encoded again: "image=a%2Bb" is 11
    // bytes.
    EXPECT_EQ(postSeen, "11|application/x-www-form-urlencoded|image=a%2Bb");
    ServiceApi api(c);
    // An empty login key still makes a valid request, which the server answers with nothing after
    // the colon.
    EXPECT_EQ(textOf(api.getWordLibraries(u"")), u"getciku:");
    EXPECT_EQ(textOf(api.getOcrToken(u"k1")), u"getocrtoken:k1");
    // Covers all requests so far, also the one to /again, which no handler answers but whose
    // headers were recorded.
    for (const auto& h : s.seenHeaders()) {
        EXPECT_EQ(h.count("User-Agent"), 0u);
        EXPECT_EQ(h.count("Cookie"), 0u);
        EXPECT_EQ(h.count("Accept-Encoding"), 0u);
    }
}

TEST(ServiceApi, RoutesOfTheScriptAndTheRecognition) {
    ScriptedServer s;
    std::string recognition;
    s.server.Get("/application/jxc/view/default/cssjs/waibu.js",
                 [](const httplib::Request&, httplib::Response& r) {
                     r.set_content("var a='最';\xFFrest", "application/javascript");
                 });
    s.server.Post("/ocr", [&](const httplib::Request& req, httplib::Response& r) {
        // Joins the query value and the raw body, so one comparison shows which part travelled
        // where.
        recognition = req.get_param_value("access_token") + "|" + req.body;
        r.set_content(R"({"words_result":[]})", "application/json");
    });
    s.start();
    const std::string origin = "http://127.0.0.1:" + std::to_string(s.port);
    ServiceClient c(resolveEndpoints(origin.c_str(), (origin + "/ocr").c_str()));
    ServiceApi api(c);
    // The script decoded as replies are: up to the first malformed byte.
    EXPECT_EQ(textOf(api.getExtractionScript()), u"var a='最';");
    // The three bytes FF D8 FF are "/9j/" in base64. As a form value each slash becomes %2F, as do
    // the other reserved characters of the data URL in front.
    EXPECT_EQ(textOf(api.recognizeImage(u"T1", std::string("\xFF\xD8\xFF", 3))),
              uR"({"words_result":[]})");
    // The token goes into the address, the image as a form value.
    EXPECT_EQ(recognition, "T1|image=data%3Aimage%2Fjpeg%3Bbase64%2C%2F9j%2F");
    // The same reply fetched as an image is not decoded, so the malformed byte and the text behind
    // it are kept.
    EXPECT_EQ(bytesOf(api.getImage(s.url("/application/jxc/view/default/cssjs/waibu.js"))),
              "var a='最';\xFFrest");
}

TEST(ServiceClient, RedirectsFollowedWithinBounds) {
    ScriptedServer s;
    // A request to /hop/n takes n redirects before it arrives, so the number in the path is the
    // number of redirects followed.
    s.server.Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& r) {
        const int n = std::stoi(req.matches[1]);
        if (n == 0) {
            r.set_content("arrived", "text/plain");
        } else {
            r.set_redirect("/hop/" + std::to_string(n - 1));
        }
    });
    s.server.Get("/loop",
                 [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
    s.server.Get("/to-file", [](const httplib::Request&, httplib::Response& r) {
        r.set_redirect("file:///etc/passwd");
    });
    s.server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& r) {
        r.set_redirect("ftp://127.0.0.1/x");
    });
    s.start();
    ServiceClient c(endpointsFor(s));
    EXPECT_EQ(textOf(c.fetchText(s.url("/hop/3"), false, {})), u"arrived");
    // Ten redirects are the most that are followed, and /hop/11 in the table below is the first to
    // fail.
    EXPECT_EQ(textOf(c.fetchText(s.url("/hop/10"), false, {})), u"arrived");
    const struct {
        std::u16string address;
        Kind kind;
        long status;  // of the last reply that came
    } refused[] = {
        {s.url("/hop/11"), Kind::tooManyRedirects, 302},
        {s.url("/loop"), Kind::tooManyRedirects, 302},
        {s.url("/to-file"), Kind::unsupportedAddress, 302},
        {s.url("/to-ftp"), Kind::unsupportedAddress, 302},
        // Gets "http://" in front, so it asks for a host named "file".
        {u"file:///etc/passwd", Kind::connect, 0},
    };
    // Text and byte fetches must refuse an address for the same reason. The ASSERTs come before
    // error() is used, as there is no error to read in a successful result.
    for (const auto& r : refused) {
        const auto text = c.fetchText(r.address, false, {});
        ASSERT_FALSE(text) << toUtf8(r.address);
        EXPECT_EQ(text.error().kind, r.kind) << toUtf8(r.address) << ": " << text.error().message;
        EXPECT_EQ(text.error().httpStatus, r.status) << toUtf8(r.address);
        EXPECT_NE(text.error().curlCode, CURLE_OK) << toUtf8(r.address);
        const auto bytes = c.fetchBytes(r.address);
        ASSERT_FALSE(bytes) << toUtf8(r.address);
        EXPECT_EQ(bytes.error().kind, r.kind) << toUtf8(r.address);
    }
}

TEST(ServiceClient, StalledHugeOrUnreachableEndInTheirErrors) {
    ScriptedServer s;
    s.server.Get("/stall", [](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("s", 1);
                return true;
            }
            // Six seconds of silence against a limit of one, so the client has to give up well
            // before the server finishes.
            std::this_thread::sleep_for(6s);  // then nothing more
            sink.done();
            return true;
        });
    });
    s.server.Get("/huge", [](const httplib::Request&, httplib::Response& r) {
        // Sent with its length of 4096 in the header, so the client can refuse it before reading
        // the body.
        r.set_content(std::string(4096, 'x'), "text/plain");
    });
    s.server.Get("/huge-chunked", [](const httplib::Request&, httplib::Response& r) {
        // A chunked reply announces no length. The pieces of 1024 bytes pass the limit of 2048
        // with the third one, long before the 8192 at which the server would stop.
        r.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 8192) {
                sink.done();
                return true;
            }
            const std::string chunk(1024, 'y');
            sink.write(chunk.data(), chunk.size());
            return true;
        });
    });
    s.server.Get("/small", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("small", "text/plain");
    });
    s.start();
    // Small limits keep the test short and let replies of a few kilobytes count as huge.
    TransferLimits limits;
    limits.lowSpeedSeconds = 1;
    limits.maxBodyBytes = 2048;
    ServiceClient c(endpointsFor(s), limits);
    const auto stalled = c.fetchText(s.url("/stall"), false, {});
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, Kind::timeout) << stalled.error().message;
    // The headers had arrived before the stall, so the error still carries their status.
    EXPECT_EQ(stalled.error().httpStatus, 200);
    // Refused by its declared length, and cut off while it streams.
    const auto huge = c.fetchText(s.url("/huge"), false, {});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, Kind::tooLarge) << huge.error().message;
    const auto chunked = c.fetchBytes(s.url("/huge-chunked"));
    ASSERT_FALSE(chunked);
    EXPECT_EQ(chunked.error().kind, Kind::tooLarge) << chunked.error().message;
    EXPECT_EQ(chunked.error().message, "reply larger than 2048 bytes");

    // Nothing listens on the port of a server that was stopped.
    ScriptedServer gone;
    // Started only to be given a port, and the address is noted before the server stops.
    gone.start();
    const auto url = gone.url("/x");
    gone.server.stop();
    // Gives the stopped server a moment to close its socket, since a connection accepted too early
    // would not end in a connect error.
    std::this_thread::sleep_for(50ms);
    const auto text = c.fetchText(url, false, {});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, Kind::connect) << text.error().message;
    EXPECT_EQ(text.error().httpStatus, 0);
    const auto bytes = c.fetchBytes(url);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, Kind::connect) << bytes.error().message;
    // The shared handle serves the next request as before.
    EXPECT_EQ(textOf(c.fetchText(s.url("/small"), false, {})), u"small");
}

TEST(ServiceClient, SharedHandleFromManyThreads) {
    ScriptedServer s;
    const auto echo = [](const httplib::Request& req, httplib::Response& r) {
        r.set_content("reply " + std::string(req.matches[1]), "text/plain");
    };
    s.server.Get(R"(/echo/(\d+))", echo);
    s.server.Post(R"(/echo/(\d+))", echo);
    s.start();
    ServiceClient c(endpointsFor(s));
    // The threads only count mismatches, and the test checks the sum once they have all ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Each thread has its own range of numbers, 0 to 24, 100 to 124 and so on, so a
                // reply that reached the wrong caller can't go unnoticed.
                const std::string id = std::to_string(t * 100 + i);
                // Odd rounds post and even ones get, so the shared handle keeps changing its
                // method and a setting left over from the previous request would show.
                if (textOf(c.fetchText(s.url("/echo/" + id), i % 2 == 1, u"x=1")) !=
                    toUtf16("reply " + id))
                    ++wrong;
                // Every fifth round also fetches bytes, mixing both kinds of call on the one
                // client.
                if (i % 5 == 0 && bytesOf(c.fetchBytes(s.url("/echo/" + id))) != "reply " + id)
                    ++wrong;
            }
        });
    }
    // Joined before the count is read and before the client and server they use go out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace wg
