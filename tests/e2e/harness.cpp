/*
 * Runs the program under test from a throwaway directory and gives it a local HTTP server to talk
 * to. Server threads record each GET under mutex_ and signal cv_, while a test thread blocks in
 * waitFor until its path turns up. start() forks the program into a process group of its own, and
 * stop() signals that whole group and reaps the child. Both destructors shut down first, before
 * the members still in use are destroyed.
 */
#include "e2e/harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace wg::e2e {

TestServer::TestServer() {
    server_.http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::multimap<std::string, std::string> params(req.params.begin(), req.params.end());
        std::string body;
        bool found = false;
        {
            // The page is copied out under the lock, so the response is built without holding it.
            // The request is recorded before the notify, so a woken waiter finds it.
            std::lock_guard lock(mutex_);
            requests_.emplace_back(req.path, params);
            auto it = pages_.find(req.path);
            if (it != pages_.end()) {
                body = it->second;
                found = true;
            }
        }
        cv_.notify_all();
        res.set_header("Access-Control-Allow-Origin", "*");
        if (found) {
            res.set_content(body, "text/html; charset=utf-8");
        } else {
            res.set_content("<html><body>ok</body></html>", "text/html; charset=utf-8");
        }
    });
    server_.start();
}

// The handlers use the members below the server: they end first.
TestServer::~TestServer() {
    server_.stop();
}

void TestServer::page(const std::string& path, const std::string& html) {
    std::lock_guard lock(mutex_);
    pages_[path] = html;
}

std::optional<std::multimap<std::string, std::string>> TestServer::waitFor(
    const std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::multimap<std::string, std::string>> found;
    // The predicate is tested before any waiting, so a request that came earlier counts at once.
    // Entries are never removed: a second wait for the same path returns the first request again.
    // A timeout leaves found empty.
    cv_.wait_for(lock, timeout, [&] {
        for (const auto& [p, params] : requests_) {
            if (p == path) {
                found = params;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool TestServer::seen(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : requests_) {
        if (r.first == path) return true;
    }
    return false;
}

Program::Program(const std::optional<std::string>& indexHtml) : dir_("wge2e") {
    std::error_code ec;
    std::filesystem::create_hard_link(WORDGUARD_BINARY, dir_ / "wordguard", ec);
    // Hard links cannot cross file systems, so a failed link falls back to a real copy, which
    // throws if it fails too.
    if (ec) std::filesystem::copy_file(WORDGUARD_BINARY, dir_ / "wordguard");
    std::filesystem::create_directories(dir_ / "home");
    if (indexHtml) {
        std::filesystem::create_directories(dir_ / "Usdata/weblod");
        std::ofstream(dir_ / "Usdata/weblod/index.html", std::ios::binary) << *indexHtml;
    }
}

// The program ends before its directory goes.
Program::~Program() {
    stop();
}

void Program::start(const std::string& serviceUrl, const std::string& ocrUrl) {
    const std::string exe = (dir_ / "wordguard").string();
    const std::string home = (dir_ / "home").string();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("WORDGUARD_SERVICE_URL", serviceUrl.c_str(), 1);
        if (!ocrUrl.empty()) ::setenv("WORDGUARD_OCR_URL", ocrUrl.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::chdir("/");
        ::execl(exe.c_str(), exe.c_str(), nullptr);
        ::_exit(127);
    }
}

bool Program::running() {
    if (pid_ <= 0) return false;
    // waitpid gives 0 only while the child is still running. Once it has ended, this call also
    // reaps it.
    return ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

void Program::stop() {
    if (pid_ <= 0) return;
    const pid_t group = pid_;
    // Cleared first, so the destructor's stop() after an explicit one returns at once.
    pid_ = -1;
    ::kill(-group, SIGTERM);
    bool exited = false;
    // At most 100 polls of 30 ms, about three seconds, for a voluntary exit.
    for (int i = 0; i < 100 && !exited; ++i) {
        exited = ::waitpid(group, nullptr, WNOHANG) != 0;
        if (!exited) ::usleep(30000);
    }
    ::kill(-group, SIGKILL);  // what is left of the group, engine helpers included
    // Needed only when the loop did not reap the child.
    if (!exited) ::waitpid(group, nullptr, 0);
}

}  // namespace wg::e2e
