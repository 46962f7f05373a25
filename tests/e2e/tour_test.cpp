// The demo tour as a test: the tour program runs from a program directory of
// its own, against the reference service (online) or with the local page and
// no service at all (offline). Any failed step of the tour fails the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/service_process.h"
#include "support/tmp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto tourLimit = 480s;  // OCR with Tesseract takes seconds per image

struct TourRun {
    int exitCode = -1;  // -1: killed at the time limit
    std::string output;
};

// A program directory holding the tour binary (and, for the offline tour, the
// local interface page), removed afterwards.
class TourProgram {
  public:
    explicit TourProgram(bool localPage) : dir_("wgtour") {
        std::error_code ec;
        fs::create_hard_link(WORDGUARD_TOUR_BINARY, dir_ / "wordguard-tour", ec);
        if (ec) fs::copy_file(WORDGUARD_TOUR_BINARY, dir_ / "wordguard-tour");
        fs::create_directories(dir_ / "home");
        fs::permissions(dir_ / "home", fs::perms::owner_all, fs::perm_options::replace);
        if (localPage) {
            const fs::path weblod = dir_ / "Usdata" / "weblod";
            fs::create_directories(weblod);
            for (const auto& entry :
                 fs::directory_iterator(fs::path(WORDGUARD_SOURCE_DIR) / "web")) {
                if (entry.is_regular_file())
                    fs::copy_file(entry.path(), weblod / entry.path().filename());
            }
        }
    }

    TourRun run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env) {
        const fs::path log = dir_ / "tour.log";
        const std::string exe = (dir_ / "wordguard-tour").string();
        const std::string home = (dir_ / "home").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            FILE* out = std::freopen(log.c_str(), "w", stdout);
            if (!out) ::_exit(126);
            ::dup2(::fileno(stdout), STDERR_FILENO);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            ::chdir("/");
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        TourRun result;
        int status = 0;
        bool exited = false;
        const auto deadline = std::chrono::steady_clock::now() + tourLimit;
        while (!exited && std::chrono::steady_clock::now() < deadline) {
            exited = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!exited) std::this_thread::sleep_for(100ms);
        }
        // What is left of the group (engine helpers) goes with it.
        ::kill(-pid, SIGKILL);
        if (!exited) ::waitpid(pid, &status, 0);
        if (exited && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        result.output = text.str();
        return result;
    }

    const fs::path& dir() const { return dir_.path(); }

  private:
    wg::test::TempDir dir_;
};

// A loopback port where nothing listens.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::map<std::string, std::string> serviceEnv(const std::string& origin) {
    return {{"WORDGUARD_SERVICE_URL", origin},
            {"WORDGUARD_OCR_URL", origin + "/rest/2.0/ocr/v1/general_basic"}};
}

// Fresh each run; the latest set stays for a look.
std::string shotsDir(const std::string& name) {
    const fs::path dir = fs::path(WORDGUARD_TOUR_SHOTS_DIR) / name;
    std::error_code ec;
    fs::remove_all(dir, ec);
    return dir.string();
}

TEST(Tour, Online) {
    wg::test::ServiceProcess service;
    ASSERT_TRUE(service.running());
    TourProgram program(false);
    const TourRun run = program.run({"--out", shotsDir("online"), "--user", "demo", "--password",
                                     "demo-password-1", "--timeout", "120"},
                                    serviceEnv(service.origin()));
    std::cout << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// A tour that cannot sign in must say so and fail, not pass quietly.
TEST(Tour, OnlineRefusesWrongPassword) {
    wg::test::ServiceProcess service;
    ASSERT_TRUE(service.running());
    TourProgram program(false);
    const TourRun run = program.run({"--out", (program.dir() / "shots").string(), "--user", "demo",
                                     "--password", "not-the-password", "--timeout", "60"},
                                    serviceEnv(service.origin()));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("signin: FAILED: sign-in refused"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("tour: FAILED"), std::string::npos) << run.output;
}

TEST(Tour, Offline) {
    TourProgram program(true);
    const TourRun run = program.run({"--out", shotsDir("offline"), "--offline", "--timeout", "120"},
                                    serviceEnv("http://127.0.0.1:" + std::to_string(closedPort())));
    std::cout << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
