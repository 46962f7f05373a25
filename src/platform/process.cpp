#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace wg {

namespace {

std::string readLink(const std::filesystem::path& p) {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

constexpr std::string_view deletedMark = " (deleted)";

// The program file of the process whose /proc directory is procDir, without
// the mark of a deleted or replaced file; "" when /proc does not show it.
std::string programFileOf(const std::filesystem::path& procDir) {
    std::string exe = readLink(procDir / "exe");
    if (exe.ends_with(deletedMark)) exe.resize(exe.size() - deletedMark.size());
    return exe;
}

// The first number of the "Uid:" line of a /proc status file.
bool realUidIs(const std::filesystem::path& statusFile, uid_t uid) {
    std::ifstream in(statusFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        const char* p = line.c_str() + 4;
        char* end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(p, &end, 10);
        return end != p && errno == 0 && v == uid;
    }
    return false;
}

// A process of user uid running exe (a replaced binary counts too).
bool isCopyOf(const std::filesystem::path& procDir, const std::filesystem::path& exe, uid_t uid) {
    return programFileOf(procDir) == exe.string() && realUidIs(procDir / "status", uid);
}

// The process ids below procRoot (its all-digit entries), ascending.
std::vector<pid_t> processIds(const std::filesystem::path& procRoot) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(procRoot, ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (err != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
        pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

}  // namespace

std::string currentExecutablePath() {
    std::string exe = readLink("/proc/self/exe");
    if (exe.size() > deletedMark.size() && exe.ends_with(deletedMark)) {
        struct stat st {};
        if (::lstat(exe.c_str(), &st) != 0) exe.resize(exe.size() - deletedMark.size());
    }
    return exe;
}

std::vector<ProcessInfo> listUserProcesses(
    uid_t uid, const std::function<bool(const std::string& executable)>& wanted,
    const std::filesystem::path& procRoot) {
    std::vector<ProcessInfo> found;
    for (const pid_t pid : processIds(procRoot)) {
        const auto dir = procRoot / std::to_string(pid);
        std::string exe = programFileOf(dir);
        if (exe.empty() || (wanted && !wanted(exe)) || !realUidIs(dir / "status", uid)) continue;
        found.push_back({pid, std::move(exe)});
    }
    return found;
}

std::vector<pid_t> findProcessesByExe(const std::filesystem::path& exe, uid_t uid, pid_t excludePid,
                                      const std::filesystem::path& procRoot) {
    const std::string path = exe.string();
    std::vector<pid_t> found;
    for (const ProcessInfo& p : listUserProcesses(
             uid, [&](const std::string& e) { return e == path; }, procRoot)) {
        if (p.pid != excludePid) found.push_back(p.pid);
    }
    return found;
}

namespace {

// Argument and environment vectors, built before fork: after it only
// async-signal-safe calls are allowed.
struct ExecPlan {
    std::vector<std::string> environmentText;
    std::vector<char*> args;
    std::vector<char*> environment;  // empty: this process's own
    bool searchPath = false;
};

ExecPlan makeExecPlan(const std::vector<std::string>& argv, const EnvironmentOverrides& overrides) {
    ExecPlan plan;
    for (const auto& a : argv) plan.args.push_back(const_cast<char*>(a.c_str()));
    plan.args.push_back(nullptr);
    plan.searchPath = argv[0].find('/') == std::string::npos;
    if (!overrides.empty()) {
        for (char** e = environ; e && *e; ++e) {
            const std::string_view entry(*e);
            const bool replaced =
                std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
                    return entry.size() > o.first.size() &&
                           entry.substr(0, o.first.size()) == o.first &&
                           entry[o.first.size()] == '=';
                });
            if (!replaced) plan.environmentText.emplace_back(entry);
        }
        for (const auto& [name, value] : overrides) {
            std::string entry = name;
            entry += '=';
            entry += value;
            plan.environmentText.push_back(std::move(entry));
        }
        for (auto& e : plan.environmentText) plan.environment.push_back(e.data());
        plan.environment.push_back(nullptr);
    }
    return plan;
}

// In the child: a session of its own, no inherited descriptors beyond the
// standard three, no blocked signals, then the program. Reports exec's errno
// through errFd when the program cannot be run.
[[noreturn]] void execInChild(const ExecPlan& plan, int errFd) {
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    char* const* args = plan.args.data();
    if (plan.environment.empty()) {
        if (plan.searchPath) {
            ::execvp(args[0], args);
        } else {
            ::execv(args[0], args);
        }
    } else {
        char* const* env = plan.environment.data();
        if (plan.searchPath) {
            ::execvpe(args[0], args, env);
        } else {
            ::execve(args[0], args, env);
        }
    }
    const int err = errno;
    (void)!::write(errFd, &err, sizeof err);
    ::_exit(127);
}

// Bytes read from the error pipe once exec closed it or the child wrote errno
// (into `error`, when asked); closes the pipe.
ssize_t readExecError(int fd, int* error = nullptr) {
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (error) *error = err;
    return n;
}

pid_t waitForChild(pid_t child, int* status, int options) {
    pid_t r;
    do {
        r = ::waitpid(child, status, options);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Openers that outlived their wait; reaped once they end, so none lingers
// as a zombie for long.
std::mutex pendingMutex;
std::vector<pid_t> pendingChildren;

void reapPendingChildren() {
    std::lock_guard lock(pendingMutex);
    std::erase_if(pendingChildren, [](pid_t p) { return waitForChild(p, nullptr, WNOHANG) != 0; });
}

struct ProcessStat {
    char state = '?';
    unsigned long long startTime = 0;  // identifies the process across pid reuse
};

std::optional<ProcessStat> readProcessStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    ProcessStat stat;
    std::string skip;
    fields >> stat.state;
    for (int i = 0; i < 18 && fields; ++i) fields >> skip;  // fields 4 to 21
    fields >> stat.startTime;
    if (!fields) return std::nullopt;
    return stat;
}

struct Watched {
    pid_t pid;
    unsigned long long startTime;
};

// A zombie has let go of everything it held, so it counts as ended.
bool stillRunning(const Watched& w) {
    const auto stat = readProcessStat(w.pid);
    return stat && stat->startTime == w.startTime && stat->state != 'Z' && stat->state != 'X';
}

}  // namespace

bool spawnDetached(const std::vector<std::string>& argv, const EnvironmentOverrides& environment) {
    if (argv.empty() || argv[0].empty()) return false;
    const ExecPlan plan = makeExecPlan(argv, environment);

    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        return false;
    }
    if (child == 0) {
        ::close(errPipe[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        execInChild(plan, errPipe[1]);
    }
    ::close(errPipe[1]);
    int status = 0;
    waitForChild(child, &status, 0);
    const ssize_t n = readExecError(errPipe[0]);
    // Nothing read: exec closed the pipe, so the program runs.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

ProgramOutcome runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds wait) {
    reapPendingChildren();
    if (argv.empty() || argv[0].empty()) return ProgramOutcome::NotStarted;
    const ExecPlan plan = makeExecPlan(argv, {});

    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return ProgramOutcome::NotStarted;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        return ProgramOutcome::NotStarted;
    }
    if (child == 0) {
        ::close(errPipe[0]);
        ::setsid();
        execInChild(plan, errPipe[1]);
    }
    ::close(errPipe[1]);
    if (readExecError(errPipe[0]) != 0) {
        waitForChild(child, nullptr, 0);  // it ends right after reporting
        return ProgramOutcome::NotStarted;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int status = 0;
        const pid_t r = waitForChild(child, &status, WNOHANG);
        if (r == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ProgramOutcome::Succeeded
                                                                 : ProgramOutcome::Failed;
        }
        // Reaped elsewhere (children ignored): its status is lost, and it did start.
        if (r < 0) return ProgramOutcome::Succeeded;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(pendingMutex);
    pendingChildren.push_back(child);
    return ProgramOutcome::StillRunning;
}

void endProcesses(const std::vector<pid_t>& pids, int graceMs) {
    for (pid_t p : pids) ::kill(p, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (pid_t p : pids) {
        while (::kill(p, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
            // Reap it if it happens to be our child, so it does not linger as a zombie.
            ::waitpid(p, nullptr, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (::kill(p, 0) == 0) ::kill(p, SIGKILL);
    }
}

std::vector<pid_t> awaitProcessesEnd(const std::vector<pid_t>& pids,
                                     const std::filesystem::path& exe, uid_t uid,
                                     std::chrono::milliseconds wait) {
    const pid_t self = ::getpid();
    std::vector<Watched> watched;
    for (pid_t pid : pids) {
        if (pid <= 0 || pid == self) continue;
        if (std::any_of(watched.begin(), watched.end(),
                        [&](const Watched& w) { return w.pid == pid; }))
            continue;
        // The start time read on both sides of the executable test pins the
        // process, so a number reused meanwhile is never waited for or killed.
        const auto before = readProcessStat(pid);
        if (!before || !isCopyOf("/proc/" + std::to_string(pid), exe, uid)) continue;
        const auto after = readProcessStat(pid);
        if (!after || after->startTime != before->startTime) continue;
        watched.push_back({pid, before->startTime});
    }
    const auto allEnded = [&] {
        return std::none_of(watched.begin(), watched.end(), stillRunning);
    };
    const auto waitUntil = [&](std::chrono::steady_clock::time_point deadline) {
        while (!allEnded() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    waitUntil(std::chrono::steady_clock::now() + wait);

    std::vector<pid_t> killed;
    for (const Watched& w : watched) {
        if (stillRunning(w) && ::kill(w.pid, SIGKILL) == 0) killed.push_back(w.pid);
    }
    // A killed process still lets go of its files; give that a moment.
    if (!killed.empty()) waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    return killed;
}

Expected<PipedChild, std::string> startWithPipes(const std::vector<std::string>& argv,
                                                 const EnvironmentOverrides& environment) {
    if (argv.empty() || argv[0].empty()) return Unexpected(std::string("no program to start"));
    const ExecPlan plan = makeExecPlan(argv, environment);
    auto failed = [](const char* what) {
        return Unexpected(std::string(what) + ": " + std::strerror(errno));
    };
    int toChild[2];
    int fromChild[2];
    int errPipe[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return failed("pipe");
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        const auto error = failed("pipe");
        for (int fd : toChild) ::close(fd);
        return error;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const auto error = failed("pipe");
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
        return error;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const auto error = failed("fork");
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1], errPipe[0], errPipe[1]})
            ::close(fd);
        return error;
    }
    if (child == 0) {
        if (::dup2(toChild[0], 0) < 0 || ::dup2(fromChild[1], 1) < 0) {
            const int err = errno;
            (void)!::write(errPipe[1], &err, sizeof err);
            ::_exit(127);
        }
        // A reader that goes away ends the child, as in a shell's pipeline.
        ::signal(SIGPIPE, SIG_DFL);
        execInChild(plan, errPipe[1]);
    }
    for (int fd : {toChild[0], fromChild[1], errPipe[1]}) ::close(fd);
    int execError = 0;
    if (readExecError(errPipe[0], &execError) > 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        waitForChild(child, nullptr, 0);  // it ends right after reporting
        return Unexpected("cannot run " + argv[0] + ": " + std::strerror(execError));
    }
    // This side never blocks: a child that stops reading must not hold the
    // caller past its deadline in the middle of a write.
    for (int fd : {toChild[1], fromChild[0]})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return PipedChild{child, toChild[1], fromChild[0]};
}

}  // namespace wg
