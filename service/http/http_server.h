#pragma once
// The service's HTTP server: httplib's server with what a public service
// needs around it. Every connection has a deadline for reading its request
// (headers and body) however slowly a client sends, so slow clients cannot
// hold the workers; workers are made as connections need them, up to a
// bound; the listen queue is deep; requests for another host are refused;
// and stopping ends every connection at once.
//
// Routes register through Get and Post here, not httplib's own, so that the
// read deadline ends when a route starts its work.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace wg::service {

struct ServerLimits {
    // From the first byte of a request to the end of its body (and, between
    // requests of one connection, the wait for the next one).
    std::chrono::milliseconds requestDeadline{10'000};
    std::size_t maxWorkers = 1024;  // connections served at once
    int listenBacklog = 1024;
};

class HttpServer : public httplib::Server {
  public:
    explicit HttpServer(ServerLimits limits = {});
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Routes: the handler runs once the request is read in full.
    HttpServer& Get(const std::string& pattern, Handler handler);
    HttpServer& Post(const std::string& pattern, Handler handler);
    // The handler reads the body itself and calls requestBodyRead() when done.
    HttpServer& Post(const std::string& pattern, HandlerWithContentReader handler);

    // Runs after the server's own checks (host, ranges).
    HttpServer& set_pre_routing_handler(HandlerWithResponse handler);

    // Host header values (host or host:port) this service answers; others get
    // 421. Empty: any.
    void setAllowedHosts(std::vector<std::string> hosts);

    // After bind_to_port / bind_to_any_port: a listen queue of the limit's depth.
    bool deepenListenQueue();

    // Stops accepting and ends every connection, in-flight work included.
    void stopNow();

    struct Impl;

  protected:
    bool process_and_close_socket(socket_t sock) override;

  private:
    void warmUp();

    std::unique_ptr<Impl> impl_;
};

// For routes that work long on one request (any thread that serves one).
// True once the client of this thread's request has gone, or the service
// is stopping.
bool requestCancelled();
// The body of this thread's request is read: its read deadline ends.
void requestBodyRead();
// The route answers this thread's request without reading its body: the
// connection ends after the reply, and what the client still sends is read
// and dropped until the request's deadline, so that it sees the reply
// rather than a reset. Nothing of the body is kept.
void requestBodyLeftUnread();
// True once the service is stopping (on a thread that serves a request).
bool serviceStopping();

}  // namespace wg::service
