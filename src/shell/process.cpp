/*
 * Processes are found by walking the numeric directories of a proc tree and comparing each
 * executable link and real user id. Programs are started through two forks, with a pipe that
 * reports whether exec worked. Ending processes is a polite signal, a polled wait and then a
 * forced kill.
 */
#include "shell/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace wg {

namespace {

std::string readLink(const std::filesystem::path& p) {
    std::vector<char> buf(4096);
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

bool realUidIs(const std::filesystem::path& statusFile, uid_t uid) {
    std::ifstream in(statusFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            try {
                // stoul skips the tab and stops after the first number, the real uid:
                // "Uid:\t1000\t0\t0\t0" gives 1000. It throws when no number follows.
                return std::stoul(line.substr(4)) == uid;
            } catch (...) {
                return false;
            }
        }
    }
    return false;
}

}  // namespace

std::string currentExecutablePath() {
    return readLink("/proc/self/exe");
}

std::vector<pid_t> findProcessesByExe(const std::filesystem::path& exe, uid_t uid, pid_t excludePid,
                                      const std::filesystem::path& procRoot) {
    std::vector<pid_t> found;
    const std::string want = exe.string();
    const std::string wantDeleted = want + " (deleted)";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(procRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = 0;
        try {
            pid = static_cast<pid_t>(std::stol(name));
        } catch (...) {
            continue;
        }
        if (pid == excludePid) continue;
        const std::string target = readLink(entry.path() / "exe");
        // The comparison is by text, so exe must be the resolved path, as the kernel reports it; a
        // path through a symbolic link finds nothing.
        if (target != want && target != wantDeleted) continue;
        if (!realUidIs(entry.path() / "status", uid)) continue;
        found.push_back(pid);
    }
    return found;
}

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    // Everything the children use is prepared before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which must stay unchanged until exec.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const bool searchPath = argv[0].find('/') == std::string::npos;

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
        // The middle process exits at once, so the parent's wait is short and the grandchild is
        // left to be adopted. Not being the session leader, it also cannot gain a controlling
        // terminal by opening one.
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        // The signal mask survives exec, so signals blocked in the caller would stay blocked in
        // the new program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (searchPath) {
            ::execvp(args[0], args.data());
        } else {
            ::execv(args[0], args.data());
        }
        const int err = errno;
        (void)!::write(errPipe[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(errPipe[1]);
    // The exit status is needed beside the pipe: if the second fork fails, the pipe also closes
    // with nothing read, and only status 1 tells of the failure.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = ::read(errPipe[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(errPipe[0]);
    // Nothing read: exec closed the pipe, so the program runs.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

void endProcesses(const std::vector<pid_t>& pids, int graceMs) {
    for (pid_t p : pids) ::kill(p, SIGTERM);
    // One deadline serves the whole list: with graceMs 1000, if the first process takes 900 ms,
    // the next has about 100 left. The pids must be positive, since kill treats 0 and negative
    // values as groups.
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

}  // namespace wg
