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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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
                 fs::directory_iterator(fs::path(WORDGUARD_WEB_DIR))) {  // the built page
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

// A loopback port where nothing listens: one the system gave out and took
// back, or the discard port when it gave none.
int closedPort() {
    constexpr int discardPort = 9;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return discardPort;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    return bound ? ntohs(addr.sin_port) : discardPort;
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

// The records of a saved report CSV (quoted fields, doubled quotes, CRLF),
// its byte-order mark skipped.
std::vector<std::vector<std::string>> readCsv(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (!quoted && c == '\n') {
            record.push_back(std::move(field));
            records.push_back(std::move(record));
            record.clear();
            field.clear();
        } else if (quoted || c != '\r') {
            field += c;
        }
    }
    return records;
}

// Of a report CSV, the rows (of the batch item from `source`, when given)
// as 词|原文|类型|位置|状态, sorted.
std::vector<std::string> hitRows(const fs::path& file, const std::string& source = {}) {
    const auto records = readCsv(file);
    std::vector<std::string> rows;
    if (records.empty()) return rows;
    const auto& header = records.front();
    const auto column = [&](const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        return at == header.end() ? std::size_t(-1) : std::size_t(at - header.begin());
    };
    const std::size_t from = column("来源");
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto& r = records[i];
        const auto cell = [&](std::size_t c) { return c < r.size() ? r[c] : std::string(); };
        if (!source.empty() && cell(from) != source) continue;
        if (cell(column("词")).empty()) continue;
        rows.push_back(cell(column("词")) + "|" + cell(column("原文")) + "|" +
                       cell(column("类型")) + "|" + cell(column("位置")) + "|" +
                       cell(column("状态")));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(Tour, Online) {
    wg::test::ServiceProcess service;
    ASSERT_TRUE(service.running());
    TourProgram program(false);
    const std::string shots = shotsDir("online");
    const TourRun run = program.run(
        {"--out", shots, "--user", "demo", "--password", "demo-password-1", "--timeout", "120"},
        serviceEnv(service.origin()));
    std::cout << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;

    // The single link check of the disguised product 11 and the batch agree:
    // each disguised word a 变体 with its reasons, 最 in 最近 allowed.
    const std::vector<std::string> single = hitRows(fs::path(shots) / "report.csv");
    const std::vector<std::string> batch =
        hitRows(fs::path(shots) / "batch-report.csv", service.origin() + "/demo/item/11");
    EXPECT_EQ(single, batch);
    const auto has = [&](const std::string& prefix, const std::string& part) {
        return std::any_of(batch.begin(), batch.end(), [&](const std::string& row) {
            return row.rfind(prefix, 0) == 0 && row.find(part) != std::string::npos;
        });
    };
    EXPECT_TRUE(has("最好|蕞好|变体：形近字|标题|", "需修改"));
    EXPECT_TRUE(has("国家级|國家級|变体：繁体|详情|", "需修改"));
    EXPECT_TRUE(has("全网销量第一|", "数字写法|主图 1 第 2 行|需修改"));
    EXPECT_TRUE(has("最|最|", "可能误报（白名单：最近）"));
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
