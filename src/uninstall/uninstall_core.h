#pragma once
// Removing an installed copy of wordguard: what the uninstaller does, without
// any window. The uninstaller treats the directory it runs from as the
// application directory and acts only when it really is one; even then it
// deletes only what the install and the program put there, stays on that
// directory's file system, and stops only the program installed there.
//
// Test executables (and the install tests) drive a whole uninstall with
//     UninstallEnv env = UninstallEnv::forThisProcess();
//     env.ownDirectory = "/tmp/x/opt/wordguard/";          // where the copy lies
//     env.stopProcess = [](pid_t) { return true; };          // kill nothing real
//     UninstallReport r = runUninstallSteps(env);
// with HOME, XDG_CONFIG_HOME and XDG_DATA_HOME pointing into a temporary home
// before forThisProcess() is called (or env.folders set by hand).

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/wire_names.h"

namespace wg::uninstall {

// Names the installation creates.
inline constexpr const char* kProcessName = "wordguard";
inline constexpr const char* kProgramFile = "wordguard";
inline constexpr const char* kInstallMarker = ".wordguard-install";
inline constexpr const char* kDesktopShortcut = "澜岳vodiredod.desktop";
inline constexpr const char* kApplicationEntries[] = {
    "澜岳工坊/澜岳vodiredod.desktop",
    "澜岳工坊/澜岳vodiredod官网.desktop",
    "澜岳工坊/卸载_澜岳vodiredod.desktop",
};
inline constexpr const char* kUninstallEntry = "vizivev.desktop";  // among the menu entries

// What the install and the program put into the install directory, by name;
// the uninstaller deletes these and the marker, and nothing else there.
// The settings file's temporary copies ("vizivev.ini.XXXXXX", left by a write
// that was cut off) count too.
inline constexpr const char* kInstalledEntries[] = {
    "wordguard",
    "uninstall",
    "wordguard.png",
    wire::folder::data.data(),
    wire::setting::fileName.data(),
    "wordguard-check",
};
inline constexpr const char* kSettingsFile = wire::setting::fileName.data();

// Where the user's folders are: HOME and the XDG base directories, as
// XdgEnvironment reads them (relative XDG values ignored), without trailing '/'.
struct FolderEnvironment {
    std::string home;        // $HOME, else the password database
    std::string configHome;  // $XDG_CONFIG_HOME if absolute, else home/.config
    std::string dataHome;    // $XDG_DATA_HOME if absolute, else home/.local/share

    static FolderEnvironment fromEnvironment();
};

enum class SpecialFolder {
    Desktop,       // XDG_DESKTOP_DIR of configHome/user-dirs.dirs, else home/Desktop
    Applications,  // dataHome/applications: the menu entries
};

// The folder's path ending with '/'; empty when home is unknown.
std::string specialFolderPath(SpecialFolder which, const FolderEnvironment& env);

// Full path of this process's program file ("" when /proc cannot tell).
std::string ownExecutable();

// Directory of a program file: the path cut after its last '/'.
std::string directoryOf(const std::string& executable);

// ownExecutable's directory, with a trailing '/'.
std::string ownDirectory();

// Id of the first process (ascending id) of user uid whose program file's name
// equals name, ASCII letters compared without case; never excludePid. 0 when
// none. A program file replaced since the start ("... (deleted)") still counts.
pid_t findProcessIdByName(const std::string& name, uid_t uid, pid_t excludePid,
                          const std::filesystem::path& procRoot = "/proc");

// The same, counting only a process whose program file lies directly in
// directory: another program that merely bears the name is never a match.
pid_t findProcessInDirectory(const std::string& directory, const std::string& name, uid_t uid,
                             pid_t excludePid, const std::filesystem::path& procRoot = "/proc");

// The device an open directory lies on; path names the same directory, for
// tests that stand in for the file system. nullopt when it cannot be told.
// An empty lookup asks the file system (fstat).
using DeviceLookup = std::function<std::optional<dev_t>(int fd, const std::string& path)>;

// Deletes the directory path with everything below it. Symbolic links are
// removed, never followed, also when path itself is one (then nothing is
// deleted and the result is false). Never crosses into another file system:
// a directory below path that lies on another device than path (a mount
// point), or whose device cannot be told, is neither entered nor removed.
// Goes on past entries that cannot be deleted; true only when everything,
// the directory included, is gone.
bool deleteDirectoryTree(const std::string& path, const DeviceLookup& deviceOf = {});

// Deletes from the install directory dir only the entries of
// kInstalledEntries (the program file last) and then the marker, the two
// only once all the others are gone, so that after an unfinished uninstall
// the directory is still known as an install (to install over and uninstall
// again); then dir itself when that left it empty. Anything else in dir
// stays, and so does dir. Within the entries it acts as deleteDirectoryTree,
// never leaving dir's device. True when dir is gone.
bool removeInstalledFiles(const std::string& dir, const DeviceLookup& deviceOf = {});

// Why a directory is not one the uninstaller may delete.
enum class DirectoryVerdict {
    Deletable,
    NotADirectory,      // empty path, missing, or a symbolic link
    RootDirectory,      // "/"
    HomeOrAncestor,     // the home directory or a directory above it
    DesktopOrAncestor,  // the desktop folder or a directory above it
    NoProgram,          // no regular file "wordguard" in it
    NoMarker,           // no regular file ".wordguard-install" in it
};

DirectoryVerdict checkApplicationDirectory(const std::string& dir, const FolderEnvironment& env);

// The command that deletes the uninstaller's own file after it has ended:
// /bin/sh -c 'rm -f -- "$1"' sh <executable>, the path never inside the script.
std::vector<std::string> removeSelfCommand(const std::string& executable);

// Everything an uninstall needs from its surroundings; tests replace parts.
struct UninstallEnv {
    std::string ownDirectory;  // with a trailing '/'
    FolderEnvironment folders;
    std::string processName = kProcessName;
    std::filesystem::path procRoot = "/proc";
    uid_t uid = 0;
    pid_t selfPid = 0;
    // Ends one process at once, without waiting for it (SIGKILL by default).
    std::function<bool(pid_t)> stopProcess;
    // The device of a directory being deleted; empty: the file system's answer.
    DeviceLookup deviceOf;

    // This process: its own directory, this user, $HOME and XDG, SIGKILL.
    static UninstallEnv forThisProcess();
};

enum class Refusal {
    None,
    DesktopFolder,         // running from the desktop folder
    NotApplicationFolder,  // directoryVerdict says why
};

struct UninstallReport {
    Refusal refusal = Refusal::None;
    DirectoryVerdict directoryVerdict = DirectoryVerdict::Deletable;
    pid_t stoppedProcess = 0;       // the process told to end, 0 when none was found
    bool directoryDeleted = false;  // the application directory is gone (nothing else was in it)
    std::vector<std::string> removedFiles;  // uninstall entry and shortcuts removed
};

// Whether the uninstall may go ahead at all. Nothing is touched.
Refusal refusalFor(const UninstallEnv& env, DirectoryVerdict* verdict = nullptr);

// The removal proper, for a directory that refusalFor accepted: stops the
// first application process running from that directory, deletes what was
// installed there (removeInstalledFiles), the uninstall entry and the
// shortcuts (the folder 澜岳工坊 stays: other programs of ours may use it).
// No step stops the ones after it.
UninstallReport removeApplication(const UninstallEnv& env);

// refusalFor, then removeApplication when nothing refuses.
UninstallReport runUninstallSteps(const UninstallEnv& env);

}  // namespace wg::uninstall
