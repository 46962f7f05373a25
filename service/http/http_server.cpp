#include "service/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/worker.h"

namespace wg::service {

namespace {

using Clock = std::chrono::steady_clock;

// The address of a socket's peer or of its own end, as text and port.
void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

// One client connection: reads wait at most until the request's deadline,
// and every wait also ends when the service stops.
class Connection : public httplib::Stream {
  public:
    Connection(int sock, int stopEvent, const std::atomic<bool>& stopping,
               std::chrono::milliseconds writeTimeout)
        : stopping(stopping), sock_(sock), stopEvent_(stopEvent), writeTimeout_(writeTimeout) {}

    const std::atomic<bool>& stopping;

    bool bodyLeftUnread = false;

    void setReadDeadline(Clock::time_point deadline) { readDeadline_ = deadline; }
    void endReadDeadline() { readDeadline_ = Clock::time_point::max(); }
    int fd() const { return sock_; }

    // Waits until the socket can be read (or buffered data is there).
    bool waitReadable(Clock::time_point until) const {
        return pos_ < buffer_.size() || wait(POLLIN, until);
    }

    bool peerGone() const {
        pollfd p{sock_, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
        char byte;
        return ::recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    bool is_readable() const override { return waitReadable(readDeadline_); }
    bool is_writable() const override { return wait(POLLOUT, Clock::now() + writeTimeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ >= buffer_.size()) {
            if (!wait(POLLIN, readDeadline_)) return -1;
            buffer_.resize(16 * 1024);
            ssize_t n;
            do {
                n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                buffer_.clear();
                pos_ = 0;
                return n;
            }
            buffer_.resize(static_cast<size_t>(n));
            pos_ = 0;
        }
        const size_t count = std::min(size, buffer_.size() - pos_);
        std::memcpy(ptr, buffer_.data() + pos_, count);
        pos_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        addressOf(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        addressOf(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    bool wait(short events, Clock::time_point until) const {
        for (;;) {
            const auto now = Clock::now();
            if (now >= until) return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            pollfd p[2] = {{sock_, events, 0}, {stopEvent_, POLLIN, 0}};
            const int rc = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 60'000)));
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) return false;
            if (p[1].revents) return false;  // the service stops
            if (p[0].revents) return true;   // ready, or an error the next call reports
        }
    }

    int sock_;
    int stopEvent_;
    std::chrono::milliseconds writeTimeout_;
    Clock::time_point readDeadline_ = Clock::time_point::max();
    std::vector<char> buffer_;
    size_t pos_ = 0;
};

thread_local Connection* currentConnection = nullptr;

// A request held in memory, its reply thrown away.
class MemoryStream : public httplib::Stream {
  public:
    explicit MemoryStream(std::string request) : request_(std::move(request)) {}
    bool is_readable() const override { return pos_ < request_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, request_.size() - pos_);
        std::memcpy(ptr, request_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return -1; }

  private:
    std::string request_;
    size_t pos_ = 0;
};

// The server's connections on a WorkerPool: workers made as connections
// need them, up to a bound; idle ones wait for the next connection, and more
// connections than workers wait in the queue.
class ConnectionPool : public httplib::TaskQueue {
  public:
    explicit ConnectionPool(size_t maxWorkers) : pool_(maxWorkers) {}

    void enqueue(std::function<void()> fn) override {
        // With no thread to be had at all, the listening thread serves the
        // connection itself rather than leave it open and unanswered.
        if (!pool_.start([fn](std::stop_token) { fn(); })) fn();
    }

    // Every connection accepted is served to its end (a stopping service
    // ends them at once), then the workers go.
    void shutdown() override {
        while (!pool_.waitIdle(std::chrono::seconds(1))) {
        }
        pool_.shutdown();
    }

  private:
    WorkerPool pool_;
};

}  // namespace

struct HttpServer::Impl {
    ServerLimits limits;
    std::atomic<bool> stopping{false};
    HandlerWithResponse preRouting;
    std::vector<std::string> allowedHosts;
    int stopEvent = -1;
    std::mutex connectionsMutex;
    std::set<Connection*> connections;
};

HttpServer::HttpServer(ServerLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
    impl_->stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    warmUp();
    const size_t workers = limits.maxWorkers;
    new_task_queue = [workers] { return new ConnectionPool(workers); };

    httplib::Server::set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
            // A name that is not this service's (DNS rebinding, a misdirected
            // proxy) gets nothing from it.
            if (!impl_->allowedHosts.empty()) {
                const std::string host = req.get_header_value("Host");
                if (std::find(impl_->allowedHosts.begin(), impl_->allowedHosts.end(), host) ==
                    impl_->allowedHosts.end()) {
                    res.status = 421;
                    res.set_content("misdirected request\n", "text/plain; charset=utf-8");
                    return HandlerResponse::Handled;
                }
            }
            // Ranges are not served: many ranges of one file multiply the
            // reply, and a range of a reply whose status a route sets would
            // go out as a whole 200. Every request gets the whole reply once.
            // The request object is the server's own.
            const_cast<httplib::Request&>(req).ranges.clear();
            return impl_->preRouting ? impl_->preRouting(req, res) : HandlerResponse::Unhandled;
        });
}

HttpServer& HttpServer::set_pre_routing_handler(HandlerWithResponse handler) {
    impl_->preRouting = std::move(handler);
    return *this;
}

void HttpServer::warmUp() {
    // The library builds some tables on first use (the request methods it
    // knows, its range pattern) behind guards that ThreadSanitizer cannot
    // see in the uninstrumented library. One request handled here, before
    // any worker exists, orders that first use before every worker's.
    MemoryStream stream(
        "GET /warm-up HTTP/1.1\r\nHost: warm-up\r\nRange: bytes=0-1\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n\r\n");
    bool closed = false;
    process_request(stream, true, closed, nullptr);
}

HttpServer::~HttpServer() {
    if (impl_->stopEvent >= 0) ::close(impl_->stopEvent);
}

namespace {

// The library reads the body before it calls such a handler.
httplib::Server::Handler afterBodyRead(httplib::Server::Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        requestBodyRead();
        handler(req, res);
    };
}

}  // namespace

HttpServer& HttpServer::Get(const std::string& pattern, Handler handler) {
    httplib::Server::Get(pattern, afterBodyRead(std::move(handler)));
    return *this;
}

HttpServer& HttpServer::Post(const std::string& pattern, Handler handler) {
    httplib::Server::Post(pattern, afterBodyRead(std::move(handler)));
    return *this;
}

HttpServer& HttpServer::Post(const std::string& pattern, HandlerWithContentReader handler) {
    httplib::Server::Post(pattern, std::move(handler));
    return *this;
}

void HttpServer::setAllowedHosts(std::vector<std::string> hosts) {
    impl_->allowedHosts = std::move(hosts);
}

bool HttpServer::deepenListenQueue() {
    const int fd = svr_sock_;
    return fd >= 0 && ::listen(fd, impl_->limits.listenBacklog) == 0;
}

void HttpServer::stopNow() {
    impl_->stopping = true;
    if (impl_->stopEvent >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(impl_->stopEvent, &one, sizeof one);
    }
    {
        // Blocked sends and receives end at once.
        std::lock_guard lock(impl_->connectionsMutex);
        for (Connection* c : impl_->connections) ::shutdown(c->fd(), SHUT_RDWR);
    }
    // Once per listening socket: a second stop would find none to close.
    if (is_running() && svr_sock_ != INVALID_SOCKET) stop();
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    Connection connection(sock, impl_->stopEvent, impl_->stopping,
                          std::chrono::seconds(std::max<time_t>(write_timeout_sec_, 1)));
    {
        std::lock_guard lock(impl_->connectionsMutex);
        impl_->connections.insert(&connection);
    }
    currentConnection = &connection;
    bool ok = false;
    const auto keepAlive = std::chrono::seconds(std::max<time_t>(keep_alive_timeout_sec_, 0));
    bool first = true;
    for (size_t left = std::max<size_t>(keep_alive_max_count_, 1); left > 0 && !impl_->stopping;
         --left) {
        // The first request comes with the connection; later ones may keep
        // it waiting only as long as an idle connection is kept.
        if (!first && !connection.waitReadable(Clock::now() + keepAlive)) break;
        first = false;
        connection.setReadDeadline(Clock::now() + impl_->limits.requestDeadline);
        bool closed = false;
        ok = process_request(connection, left == 1, closed, nullptr);
        if (connection.bodyLeftUnread) {
            ::shutdown(sock, SHUT_WR);
            char dropped[16 * 1024];
            while (connection.read(dropped, sizeof dropped) > 0) {
            }
            break;
        }
        if (!ok || closed) break;
    }
    currentConnection = nullptr;
    {
        std::lock_guard lock(impl_->connectionsMutex);
        impl_->connections.erase(&connection);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

bool requestCancelled() {
    return currentConnection && (currentConnection->stopping || currentConnection->peerGone());
}

void requestBodyRead() {
    if (currentConnection) currentConnection->endReadDeadline();
}

void requestBodyLeftUnread() {
    if (currentConnection) currentConnection->bodyLeftUnread = true;
}

bool serviceStopping() {
    return currentConnection && currentConnection->stopping;
}

}  // namespace wg::service
