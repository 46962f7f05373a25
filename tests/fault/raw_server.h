#pragma once
// A loopback HTTP server written on bare sockets, so that a test can make it
// misbehave in ways a real HTTP library will not: refuse, reset, stall, answer
// junk or stream a body without end. Each connection gets a thread of its own.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wg::test {

struct RawRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
};

class RawConnection {
  public:
    RawConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    // Reads the request line, the headers and a Content-Length body.
    bool readRequest(RawRequest& out);
    // False once the peer has gone or the server stops.
    bool send(std::string_view bytes);
    // Keeps the connection open and silent until the peer gives up or the
    // server stops.
    void stall();
    // Makes the close that follows a reset (RST) instead of an orderly end.
    void resetOnClose();

  private:
    int fd_;
    const std::atomic<bool>& stopping_;
};

std::string httpResponse(int status, std::string_view contentType, std::string_view body);

class RawServer {
  public:
    using Handler = std::function<void(RawConnection&)>;

    RawServer();
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // For connections accepted from now on.
    void setHandler(Handler handler);
    // Off closes the listening socket, so connecting is refused; on listens
    // again on the same port. Returns once it is so.
    void setListening(bool on);
    int connections() const { return connections_; }

  private:
    void acceptLoop();
    bool openListener();

    std::atomic<int> port_{0};
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool wantListening_ = true;
    Handler handler_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

}  // namespace wg::test
