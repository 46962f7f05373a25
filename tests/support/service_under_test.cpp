#include "support/service_under_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace wg::test {

namespace {

pid_t spawn(const std::vector<std::string>& args, int stdoutFd, int stderrFd = -1,
            const std::filesystem::path& program = {}) {
    std::vector<char*> argv;
    std::string binary = program.empty() ? std::string(WORDGUARD_SERVICE_BINARY) : program.string();
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (stdoutFd >= 0) ::dup2(stdoutFd, STDOUT_FILENO);
        if (stderrFd >= 0) ::dup2(stderrFd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

ServiceUnderTest::ServiceUnderTest(const std::filesystem::path& dataDir,
                                   const std::vector<std::string>& extraArgs,
                                   const std::filesystem::path& binary) {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {"--port", "0", "--data", dataDir.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = spawn(args, fds[1], -1, binary);
    ::close(fds[1]);
    out_ = fds[0];

    readLine();
    const std::string prefix = "wordguard-service listening on http://127.0.0.1:";
    if (lines_[0].rfind(prefix, 0) != 0)
        throw std::runtime_error("unexpected first line: " + lines_[0]);
    port_ = std::stoi(lines_[0].substr(prefix.size()));
    bool passwordGiven = false;
    for (const auto& a : extraArgs) passwordGiven = passwordGiven || a == "--demo-password";
    if (!passwordGiven) readLine();
    readLine();  // which OCR engine serves
}

ServiceUnderTest::~ServiceUnderTest() {
    stop();
}

void ServiceUnderTest::readLine() {
    // A guard against a service that never answers, not a speed check.
    constexpr int kGiveUpMs = 60000;
    while (pending_.find('\n') == std::string::npos) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, kGiveUpMs) <= 0) throw std::runtime_error("service printed no line");
        char buf[256];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("service ended before printing its address");
        pending_.append(buf, static_cast<size_t>(n));
    }
    const size_t nl = pending_.find('\n');
    lines_.push_back(pending_.substr(0, nl));
    pending_.erase(0, nl + 1);
}

httplib::Client ServiceUnderTest::client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(10);
    c.set_read_timeout(60);
    return c;
}

int ServiceUnderTest::stop() {
    if (pid_ < 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    return status;
}

int runServiceToExit(const std::vector<std::string>& args) {
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(args, devnull, devnull);
    ::close(devnull);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace wg::test
