#pragma once
// End-to-end harness: the real wordguard program, started from a temporary
// program directory under the offscreen platform, against a loopback server
// that serves test pages and records every request.

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "support/tmp_dir.h"

namespace wg::e2e {

using namespace std::chrono_literals;

class TestServer {
  public:
    TestServer();
    ~TestServer();
    int port() const { return server_.port(); }
    std::string origin() const { return server_.origin(); }
    // The same server under another origin.
    std::string otherOrigin() const { return "http://localhost:" + std::to_string(port()); }

    void page(const std::string& path, const std::string& html);
    // Waits for a request to path; returns its query parameters.
    std::optional<std::multimap<std::string, std::string>> waitFor(
        const std::string& path, std::chrono::milliseconds timeout);
    bool seen(const std::string& path) const;

  private:
    test::LoopbackServer server_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, std::string> pages_;
    std::vector<std::pair<std::string, std::multimap<std::string, std::string>>> requests_;
};

class Program {
  public:
    // A program directory with a copy of the binary; indexHtml becomes the
    // local interface page when given.
    explicit Program(const std::optional<std::string>& indexHtml);
    ~Program();
    void start(const std::string& serviceUrl, const std::string& ocrUrl = {});
    void stop();
    bool running();
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    test::TempDir dir_;
    pid_t pid_ = -1;
};

}  // namespace wg::e2e
