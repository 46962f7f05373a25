#pragma once
// An HTTP server of the test's own on a free port of 127.0.0.1, serving from
// a thread of its own. Routes go on `http` before start().

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace wg::test {

class LoopbackServer {
  public:
    LoopbackServer() = default;
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds a free port and returns once requests are served; false when no
    // port could be bound.
    bool start() {
        port_ = http.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    // Waits for the requests under way. A fixture whose handlers use its own
    // members calls this in its destructor, before those members go.
    void stop() {
        http.stop();
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    httplib::Server http;

  private:
    std::thread thread_;
    int port_ = 0;
};

}  // namespace wg::test
