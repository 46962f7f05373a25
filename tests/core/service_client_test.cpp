// ServiceClient over real HTTP on loopback against small scripted servers.
#include "net/service_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "common/text.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

class ScriptedServer {
  public:
    httplib::Server server;
    int port = 0;
    std::mutex mutex;
    std::vector<httplib::Headers> headers;  // of every request, in order

    ScriptedServer() {
        // Recorded before the reply goes out, so the client never gets ahead of it.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex);
            headers.push_back(req.headers);
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    std::vector<httplib::Headers> seenHeaders() {
        std::lock_guard lock(mutex);
        return headers;
    }
    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(5ms);
    }
    ~ScriptedServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::u16string url(const std::string& path) const {
        return toUtf16("http://127.0.0.1:" + std::to_string(port) + path);
    }

  private:
    std::thread thread_;
};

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
        r.set_content(std::string("before\0after", 12), "application/octet-stream");
    });
    s.start();
    ServiceClient c(endpointsFor(s));
    EXPECT_EQ(c.fetchText(s.url("/404"), false, {}), u"找不到");
    EXPECT_EQ(c.fetchText(s.url("/500"), false, {}), u"server error");
    EXPECT_EQ(c.fetchText(s.url("/zero"), false, {}), u"before");
    EXPECT_EQ(c.fetchBytes(s.url("/zero")), std::string("before\0after", 12));
}

TEST(ServiceClient, RequestsCarryNothingOfOurOwn) {
    ScriptedServer s;
    std::string postSeen;
    s.server.Get("/set", [](const httplib::Request&, httplib::Response& r) {
        r.set_header("Set-Cookie", "session=abc; Path=/");
        r.set_content("set", "text/plain");
    });
    s.server.Post("/post", [&](const httplib::Request& req, httplib::Response& r) {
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
    c.fetchText(s.url("/set"), false, {});
    c.fetchText(s.url("/again"), false, {});
    EXPECT_EQ(c.fetchText(s.url("/post"), true, u"image=a%2Bb"), u"ok");
    EXPECT_EQ(postSeen, "11|application/x-www-form-urlencoded|image=a%2Bb");
    EXPECT_EQ(c.getWordLibraries(u""), u"getciku:");
    EXPECT_EQ(c.getOcrToken(u"k1"), u"getocrtoken:k1");
    for (const auto& h : s.seenHeaders()) {
        EXPECT_EQ(h.count("User-Agent"), 0u);
        EXPECT_EQ(h.count("Cookie"), 0u);
        EXPECT_EQ(h.count("Accept-Encoding"), 0u);
    }
}

TEST(ServiceClient, RedirectsFollowedWithinBounds) {
    ScriptedServer s;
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
    EXPECT_EQ(c.fetchText(s.url("/hop/3"), false, {}), u"arrived");
    EXPECT_EQ(c.fetchText(s.url("/hop/10"), false, {}), u"arrived");
    EXPECT_EQ(c.fetchText(s.url("/hop/11"), false, {}), u"");
    EXPECT_EQ(c.fetchText(s.url("/loop"), false, {}), u"");
    EXPECT_EQ(c.fetchText(s.url("/to-file"), false, {}), u"");
    EXPECT_EQ(c.fetchBytes(s.url("/to-file")), "");
    EXPECT_EQ(c.fetchText(s.url("/to-ftp"), false, {}), u"");
    EXPECT_EQ(c.fetchText(u"file:///etc/passwd", false, {}), u"");
}

TEST(ServiceClient, StalledHugeOrUnreachableEndEmpty) {
    ScriptedServer s;
    s.server.Get("/stall", [](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("s", 1);
                return true;
            }
            std::this_thread::sleep_for(6s);  // then nothing more
            sink.done();
            return true;
        });
    });
    s.server.Get("/huge", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(std::string(4096, 'x'), "text/plain");
    });
    s.server.Get("/huge-chunked", [](const httplib::Request&, httplib::Response& r) {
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
    s.start();
    TransferLimits limits;
    limits.lowSpeedSeconds = 1;
    limits.maxBodyBytes = 2048;
    ServiceClient c(endpointsFor(s), limits);
    EXPECT_EQ(c.fetchText(s.url("/stall"), false, {}), u"");
    EXPECT_EQ(c.fetchText(s.url("/huge"), false, {}), u"");
    EXPECT_EQ(c.fetchBytes(s.url("/huge-chunked")), "");

    // Nothing listens on the port of a server that was stopped.
    ScriptedServer gone;
    gone.start();
    const auto url = gone.url("/x");
    gone.server.stop();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.fetchText(url, false, {}), u"");
    EXPECT_EQ(c.fetchBytes(url), "");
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
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const std::string id = std::to_string(t * 100 + i);
                if (c.fetchText(s.url("/echo/" + id), i % 2 == 1, u"x=1") != toUtf16("reply " + id))
                    ++wrong;
                if (i % 5 == 0 && c.fetchBytes(s.url("/echo/" + id)) != "reply " + id) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace wg
