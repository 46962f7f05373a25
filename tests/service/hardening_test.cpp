// The service against clients that do not play fair: slow senders, many
// ranges, other host names, and stopping in every state.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/loopback.h"
#include "support/service_under_test.h"
#include "support/tmp_dir.h"

namespace wg::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Drives a running service over plain sockets, so that a test decides exactly which bytes arrive
// and when, down to requests that are never finished. The fixture's start() must come first, since
// the port and the Host value are taken from the running service. A request is then written with
// RawSocket, collected by readAll until the connection ends or time runs out, and picked apart by
// statusOf and bodyOf. Destroying a RawSocket closes its connection, so tests that need many open
// clients keep them in a vector.
class RawSocket {
  public:
    explicit RawSocket(int port) : fd_(connectLoopback(port)) {}
    ~RawSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& text) {
        // MSG_NOSIGNAL turns a write to a connection the service has closed into a failed send;
        // otherwise SIGPIPE would end the whole test program. A partial write also counts as
        // failure.
        return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(text.size());
    }
    // Everything until the service closes the connection or `wait` passes.
    std::string readAll(std::chrono::milliseconds wait, bool* closed = nullptr) {
        std::string out;
        const auto until = Clock::now() + wait;
        if (closed) *closed = false;
        while (Clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            // The time left rounds down to 0 ms near the end and can turn negative after the
            // loop's check. A negative timeout would make poll wait without limit, hence the floor
            // of 1.
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1))) <= 0)
                continue;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero is an orderly close and a negative value an error such as a reset; both count
            // as closed.
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

  private:
    int fd_ = -1;
};

int statusOf(const std::string& reply) {
    // Twelve characters are the 9 of "HTTP/1.1 " and a three-digit code. An empty or foreign reply
    // gives 0, which equals no real status.
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
    return std::stoi(reply.substr(9, 3));
}

std::string bodyOf(const std::string& reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

struct Hardening : ::testing::Test {
    // Declared before the service so that it is destroyed after it.
    TempDir data;
    std::unique_ptr<ServiceUnderTest> service;

    void start(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--demo-password", "pw-hardening-1"});
        service = std::make_unique<ServiceUnderTest>(data.path(), extra);
    }
    std::string hostHeader() const { return "127.0.0.1:" + std::to_string(service->port()); }
    std::string get(const std::string& path, const std::string& extraHeaders = "") {
        RawSocket s(service->port());
        // Each extra header must bring its own line end. "Connection: close" lets readAll return
        // when the reply is complete instead of waiting out its 10 s.
        s.send("GET " + path + " HTTP/1.1\r\nHost: " + hostHeader() + "\r\n" + extraHeaders +
               "Connection: close\r\n\r\n");
        return s.readAll(10s);
    }
};

TEST_F(Hardening, SlowSendersAreCutOffAndDoNotHoldOthers) {
    start({"--request-deadline", "1500"});
    // More slow clients than a small fixed pool of workers would have.
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<RawSocket>(service->port()));
        ASSERT_TRUE(slow.back()->connected());
        // Without the blank line that ends the headers, the request stays incomplete.
        slow.back()->send("GET /jxc/app/api/session HTTP/1.1\r\n");
    }
    // Meanwhile every normal request is answered.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(statusOf(get("/jxc/app/api/session")), 200);
    }
    // A client that keeps sending a header line now and then still has only
    // its deadline: the service closes the connection without an answer.
    RawSocket dripping(service->port());
    dripping.send("GET /jxc/app/api/session HTTP/1.1\r\n");
    bool closed = false;
    std::string got;
    // At most 20 rounds of 400 ms, 8 s in all. A time limit that started afresh with every line
    // received could be kept alive by these drips.
    for (int i = 0; i < 20 && !closed; ++i) {
        dripping.send("X-Drip: " + std::to_string(i) + "\r\n");
        got += dripping.readAll(400ms, &closed);
    }
    EXPECT_TRUE(closed) << "a client sending one header line at a time was never cut off";
    EXPECT_NE(statusOf(got), 200) << got;
    // The silent ones are gone too.
    for (auto& s : slow) {
        // readAll first resets the flag, so a true left by an earlier client cannot pass for this
        // one.
        s->readAll(5s, &closed);
        EXPECT_TRUE(closed);
    }
}

// Ranges are not served: every request gets the whole reply once.
TEST_F(Hardening, RangesGetTheWholeReplyOnce) {
    start();
    // With the 499 repeats below this asks for 500 ranges, each covering the whole resource.
    std::string many = "bytes=0-";
    for (int i = 0; i < 499; ++i) many += ",0-";
    for (const char* path : {"/jxc/app/init", "/jxc/app/app.js", "/demo/img/plain-blue.png"}) {
        const std::string whole = bodyOf(get(path));
        // The range 0-99 is 100 bytes long, so only a longer body can tell a partial reply from a
        // whole one.
        ASSERT_GT(whole.size(), 100u) << path;
        for (const std::string& range :
             {many, std::string("bytes=0-99"), std::string("bytes=-5")}) {
            const std::string reply = get(path, "Range: " + range + "\r\n");
            EXPECT_EQ(statusOf(reply), 200) << path << " " << range.substr(0, 20);
            EXPECT_EQ(bodyOf(reply), whole) << path << " " << range.substr(0, 20);
        }
    }
}

TEST_F(Hardening, OnlyTheServicesOwnNamesAreAnswered) {
    start({"--host-name", "wordguard.example:8443"});
    const std::string port = std::to_string(service->port());
    struct Case {
        std::string host;  // empty: no Host header at all
        int status;
    };
    // The bare address is refused because the port is part of the name. The ".evil" entry starts
    // like an accepted name, so comparing only the beginning would let it through.
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},           {"localhost:" + port, 200},
        {"wordguard.example:8443", 200},      {"evil.example", 421},
        {"evil.example:" + port, 421},        {"127.0.0.1", 421},
        {"LOCALHOST:" + port + ".evil", 421}, {"", 421},
    };
    for (const auto& c : cases) {
        RawSocket s(service->port());
        const std::string host = c.host.empty() ? std::string() : "Host: " + c.host + "\r\n";
        s.send("GET /jxc/app/api/session HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
        EXPECT_EQ(statusOf(s.readAll(10s)), c.status) << "Host: " << c.host;
    }
}

// Exit status and time from SIGTERM; the time only as a guard against a hang.
TEST_F(Hardening, StopsOnSignalInEveryState) {
    struct Case {
        const char* name;
        int slowClients;
        bool midRequest;  // one request in its body when the signal comes
    };
    const Case cases[] = {
        {"idle", 0, false},
        {"with slow clients", 60, false},
        {"with a request half sent", 0, true},
    };
    for (const auto& c : cases) {
        start();
        // Lives until the end of the round, so these connections are still open while the service
        // stops.
        std::vector<std::unique_ptr<RawSocket>> clients;
        for (int i = 0; i < c.slowClients; ++i) {
            clients.push_back(std::make_unique<RawSocket>(service->port()));
            clients.back()->send("GET / HTTP/1.1\r\n");
        }
        if (c.midRequest) {
            clients.push_back(std::make_unique<RawSocket>(service->port()));
            // The body sent is 9 bytes of the 1000 announced, which leaves the request waiting for
            // the rest.
            clients.back()->send("POST /jxc/app/api/login HTTP/1.1\r\nHost: " + hostHeader() +
                                 "\r\nContent-Length: 1000\r\n\r\nname=demo");
        }
        // Gives the service time to take up the connections before the signal.
        std::this_thread::sleep_for(200ms);
        const int status = service->stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
        // Ends this instance before the next start(), which would otherwise build the new one on
        // the same data directory while the old object still existed.
        service.reset();
    }
}

}  // namespace
}  // namespace wg::test
