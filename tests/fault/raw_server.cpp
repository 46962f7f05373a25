/*
 * Runs a small HTTP server on loopback sockets for tests. One accept thread owns the listening
 * socket and starts a thread per connection, which runs the handler that was set at that moment
 * and then closes the socket. A handler reads and answers through RawConnection, whose waits are
 * short polls that also watch the server's stopping flag, so the destructor can join the threads.
 * The mutex guards the handler, the thread list and the wanted listening state; a condition
 * variable tells setListening that the accept thread has acted.
 */
#include "fault/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace wg::test {

namespace {

using namespace std::chrono_literals;

// Changes ASCII letters alone ('A' 65 + 32 = 'a' 97), so the length and the byte positions stay
// those of the input.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
}

// The value of a header in a block of header lines, or empty.
std::string headerValue(const std::string& head, const std::string& name) {
    const std::string l = lower(head);
    // The leading line break ties the name to the start of a line: "Length" does not match inside
    // "Content-Length:".
    const std::string key = "\r\n" + lower(name) + ":";
    const auto at = l.find(key);
    if (at == std::string::npos) return {};
    auto from = at + key.size();
    const auto end = head.find("\r\n", from);
    while (from < end && head[from] == ' ') ++from;
    return head.substr(from, end - from);
}

}  // namespace

bool RawConnection::readRequest(RawRequest& out) {
    std::string data;
    char buf[4096];
    size_t headEnd = std::string::npos;
    // Waits for bytes in short steps so that a stopping server is not held up.
    const auto receive = [&]() -> bool {
        // 500 steps of 10 ms: about five seconds of silence end one call, and the next call starts
        // a new count.
        for (int waited = 0; waited < 500 && !stopping_; ++waited) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<size_t>(n));
            return true;
        }
        return false;
    };
    // Searches the whole buffer again after a read, since the blank line may arrive split over two
    // reads.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > (1 << 20) || !receive()) return false;
    }
    // Keeps the last header's line break, which headerValue needs to find the end of that value.
    const std::string head = data.substr(0, headEnd + 2);
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    // "GET /a?b=1 HTTP/1.1" has its spaces at 3 and 10: method "GET", target the 6 bytes from 4.
    out.method = head.substr(0, sp1);
    out.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    // Without the header the value is empty and strtoul gives 0, so no body is waited for.
    const size_t length = std::strtoul(headerValue(head, "Content-Length").c_str(), nullptr, 10);
    // Must come before the body is awaited: a client that sent Expect may hold the body back until
    // this answer.
    if (lower(headerValue(head, "Expect")) == "100-continue" &&
        !send("HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
    }
    // The read that completed the headers may already have brought part of the body.
    out.body = data.substr(headEnd + 4);
    while (out.body.size() < length) {
        data.clear();
        if (!receive()) return false;
        out.body += data;
    }
    return true;
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping_) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE and end the test
        // process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void RawConnection::stall() {
    char buf[256];
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;  // the peer gave up
    }
}

void RawConnection::resetOnClose() {
    // Lingering on with a zero timeout makes close drop unsent data and send RST.
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::string httpResponse(int status, std::string_view contentType, std::string_view body) {
    std::string r = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error");
    r += "\r\nContent-Type: ";
    r += contentType;
    r += "\r\nContent-Length: " + std::to_string(body.size());
    r += "\r\nConnection: close\r\n\r\n";
    r += body;
    return r;
}

RawServer::RawServer() {
    openListener();
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
    stopping_ = true;
    // The accept thread goes first, so no connection thread can be added once the list is taken.
    acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

bool RawServer::openListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Zero on the first call, so the system picks a port; a later call binds that same port again.
    a.sin_port = htons(static_cast<uint16_t>(port_.load()));
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return false;
    }
    port_ = ntohs(a.sin_port);
    listenFd_ = fd;
    return true;
}

void RawServer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void RawServer::setListening(bool on) {
    std::unique_lock lock(mutex_);
    wantListening_ = on;
    // Waiting releases the mutex, which the accept thread needs to make the change.
    changed_.wait(lock, [&] { return (listenFd_ >= 0) == on; });
}

void RawServer::acceptLoop() {
    while (!stopping_) {
        int fd = -1;
        {
            // Sockets are opened and closed here, between polls, so this thread does not poll a
            // descriptor another thread has just closed.
            std::lock_guard lock(mutex_);
            if (wantListening_ && listenFd_ < 0) {
                openListener();
                changed_.notify_all();
            } else if (!wantListening_ && listenFd_ >= 0) {
                ::close(listenFd_);
                listenFd_ = -1;
                changed_.notify_all();
            }
            fd = listenFd_;
        }
        if (fd < 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        // The handler is copied under the lock, so a later setHandler leaves this connection's
        // copy alone.
        threads_.emplace_back([this, c, handler = handler_] {
            RawConnection conn(c, stopping_);
            if (handler) handler(conn);
            ::close(c);
        });
    }
}

}  // namespace wg::test
