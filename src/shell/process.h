#pragma once
// Processes by executable, and starting programs detached from this one.
// Programs always get an argument vector; no shell ever sees outside text.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace wg {

// Path of the running executable.
std::string currentExecutablePath();

// Processes of user uid whose executable is exe (a replaced binary, shown as
// "exe (deleted)", counts too), never excludePid. procRoot is /proc except in tests.
std::vector<pid_t> findProcessesByExe(const std::filesystem::path& exe, uid_t uid, pid_t excludePid,
                                      const std::filesystem::path& procRoot = "/proc");

// Starts argv[0] (a full path, or a name looked up in PATH) with argv as a
// process of its own session, not a child of this one. True once exec succeeded.
bool spawnDetached(const std::vector<std::string>& argv);

// SIGTERM, then SIGKILL for those still alive after graceMs.
void endProcesses(const std::vector<pid_t>& pids, int graceMs);

}  // namespace wg
