#pragma once
// Restarting the program and handing addresses to the desktop.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xdg_dirs.h"

namespace wg {

struct RestartPlan {
    std::vector<pid_t> processesToEnd;  // every other copy of this program of this user
    std::vector<std::string> command;   // this program again, by its full path
};

RestartPlan planRestart(const std::string& executable, uid_t uid, pid_t self,
                        const std::filesystem::path& procRoot = "/proc");

// Set only for the copy a restart starts: the processes (decimal ids, comma
// separated) it must outlive before it opens its data directory.
inline constexpr const char* restartWaitVariable = "WORDGUARD_RESTART_AFTER";

// How long a restarted copy waits for the earlier ones before it kills them.
inline constexpr std::chrono::milliseconds restartWait{5000};

// Starts this program again, told to wait for this process and every other
// copy, then asks the other copies to end. Returns whether the new copy
// started; the caller then ends this process (or keeps running if not).
bool restartApplication();

// The decimal process ids of a restartWaitVariable value; anything else in it
// is skipped.
std::vector<pid_t> parseProcessList(std::string_view text);

// First thing in a restarted copy: takes restartWaitVariable out of the
// environment (so nothing started later inherits it) and waits, at most
// `wait`, until the copies it names have ended; those still running are
// killed. Does nothing in a copy started any other way.
void awaitEarlierCopies(std::chrono::milliseconds wait = restartWait);

// Locates the .desktop file of the default handler for mimeType in the XDG
// directories of env (those that are empty are skipped).
std::optional<std::filesystem::path> defaultHandlerFile(const XdgEnvironment& env,
                                                        const std::string& mimeType);

// Splits a desktop entry's Exec value into arguments and puts target in place
// of %u/%U/%f/%F (appended when there is none). nullopt for a malformed line.
std::optional<std::vector<std::string>> expandExecLine(
    const std::string& exec, const std::string& target,
    const std::map<std::string, std::string>& entry = {});

// Reads the [Desktop Entry] group of a .desktop file (keys without locale).
std::map<std::string, std::string> readDesktopEntry(const std::filesystem::path& file);

// The command that opens target with the default text/html handler.
std::optional<std::vector<std::string>> htmlHandlerCommand(const XdgEnvironment& env,
                                                           const std::string& target);

// What openExternal needs from the platform; the desktop layer implements it.
class DesktopLauncher {
  public:
    virtual ~DesktopLauncher() = default;
    virtual bool openWithDesktop(const std::string& target) = 0;
    // Whether a file manager (or a folder window) could be asked to show it.
    virtual bool revealInFileManager(const std::string& path) = 0;
    virtual bool startProgram(const std::vector<std::string>& argv) = 0;
    virtual XdgEnvironment xdgEnvironment() = 0;
};

// "browse://" (any letter case) reveals the rest as a file; anything else is
// opened through the desktop, and on failure by the default text/html handler.
// Returns whether something was started to show it.
bool openExternal(const std::u16string& target, DesktopLauncher& launcher);

// What the seller is told when openExternal started nothing for target.
std::u16string openFailedMessage(const std::u16string& target);

}  // namespace wg
