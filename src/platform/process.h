#pragma once
// Processes by executable, and starting programs detached from this one.
// Programs always get an argument vector; no shell ever sees outside text.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/expected.h"

namespace wg {

// Path of the running executable; "" when /proc cannot tell. Once the file
// has been deleted or replaced, /proc shows "<path> (deleted)": the mark is
// taken off unless a file of that very name exists.
std::string currentExecutablePath();

// One process as /proc shows it.
struct ProcessInfo {
    pid_t pid = 0;
    // The program file's path. A file deleted or replaced since the start
    // (shown as "<path> (deleted)") gives the path without the mark.
    std::string executable;
};

// Every process of user uid (its real user id) whose program file passes
// `wanted` (all when it is empty), in ascending id order. Processes whose
// program file /proc does not show (kernel threads, other users' without the
// right to look) are left out. procRoot is /proc except in tests.
std::vector<ProcessInfo> listUserProcesses(
    uid_t uid, const std::function<bool(const std::string& executable)>& wanted = {},
    const std::filesystem::path& procRoot = "/proc");

// Processes of user uid whose executable is exe (a replaced binary counts
// too), never excludePid; listUserProcesses' rules.
std::vector<pid_t> findProcessesByExe(const std::filesystem::path& exe, uid_t uid, pid_t excludePid,
                                      const std::filesystem::path& procRoot = "/proc");

// Environment entries (name, value) set for one started program only.
using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

// Starts argv[0] (a full path, or a name looked up in PATH) with argv as a
// process of its own session, not a child of this one. True once exec succeeded.
bool spawnDetached(const std::vector<std::string>& argv,
                   const EnvironmentOverrides& environment = {});

enum class ProgramOutcome {
    NotStarted,    // missing or not executable
    Succeeded,     // ended with status 0
    Failed,        // ended with another status or by a signal
    StillRunning,  // not ended within the wait; left running and reaped later
};

// Runs argv (as spawnDetached finds it) in a session of its own and waits at
// most `wait` for it to end.
ProgramOutcome runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds wait);

// SIGTERM, then SIGKILL for those still alive after graceMs.
void endProcesses(const std::vector<pid_t>& pids, int graceMs);

// Waits until each of pids that is a process of user uid running exe has ended,
// at most `wait`; those still running then get SIGKILL, and are waited for a
// little longer. Other processes named in pids, and this one, are never
// touched. Returns the processes that had to be killed.
std::vector<pid_t> awaitProcessesEnd(const std::vector<pid_t>& pids,
                                     const std::filesystem::path& exe, uid_t uid,
                                     std::chrono::milliseconds wait);

// A child program whose standard input and output are pipes to this
// process; its standard error is this process's own.
struct PipedChild {
    pid_t pid = -1;
    int input = -1;   // for writing to the child's standard input
    int output = -1;  // for reading its standard output
};

// Starts argv (as spawnDetached finds it) as a child of this process, with
// both pipe ends here non-blocking and closed on exec, and no other
// descriptor inherited. The error says why it could not start, naming the
// program when exec failed. The caller closes the ends and reaps the child.
Expected<PipedChild, std::string> startWithPipes(const std::vector<std::string>& argv,
                                                 const EnvironmentOverrides& environment = {});

}  // namespace wg
