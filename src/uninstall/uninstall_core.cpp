#include "uninstall/uninstall_core.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "common/text.h"
#include "platform/process.h"
#include "platform/xdg_dirs.h"

namespace wg::uninstall {

namespace {

std::string withoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string withTrailingSlash(const std::string& p) {
    if (p.empty()) return p;
    std::string out = withoutTrailingSlashes(p);
    if (out != "/") out += '/';
    return out;
}

// The path with every symbolic link resolved; "" when it does not exist.
std::string realPath(const std::string& p) {
    if (p.empty()) return {};
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return {};
    std::string out(r);
    std::free(r);
    return out;
}

// a is b or a directory above it; both absolute and without trailing '/'.
bool isSameOrAncestor(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    if (a == "/") return true;
    return b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/';
}

// How a folder of the user resolves: through its links when it exists, as
// written when it does not (then nothing inside it can be deleted either).
std::string resolvedFolder(const std::string& folder) {
    if (folder.empty()) return {};
    const std::string real = realPath(folder);
    return withoutTrailingSlashes(real.empty() ? folder : real);
}

bool isRegularFile(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool sameDirectory(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Where a deletion may go: the device of the directory it started from.
struct TreeWalk {
    dev_t device = 0;
    const DeviceLookup& deviceOf;
};

std::optional<dev_t> deviceOfDirectory(int fd, const std::string& path,
                                       const DeviceLookup& deviceOf) {
    if (deviceOf) return deviceOf(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return st.st_dev;
}

std::string childPath(const std::string& parent, const std::string& name) {
    return parent.ends_with('/') ? parent + name : parent + "/" + name;
}

bool clearDirectory(int dirFd, const std::string& dirPath, const TreeWalk& walk);

// Deletes the entry name of the open directory parentFd, a directory with
// everything below it as long as it lies on the walk's device.
bool removeEntry(int parentFd, const std::string& parentPath, const std::string& name,
                 unsigned char type, const TreeWalk& walk) {
    if (type == DT_DIR || type == DT_UNKNOWN) {
        // O_NOFOLLOW: a link that took the directory's place is not entered.
        const int sub =
            ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            const std::string path = childPath(parentPath, name);
            const std::optional<dev_t> device = deviceOfDirectory(sub, path, walk.deviceOf);
            if (!device || *device != walk.device) {
                // A mount point: what is there belongs to another file system.
                ::close(sub);
                return false;
            }
            const bool inner = clearDirectory(sub, path, walk);
            ::close(sub);
            return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 && inner;
        }
        if (errno != ENOTDIR && errno != ELOOP) {
            // A directory that cannot be opened may still be empty.
            return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
        }
    }
    // Files, and symbolic links themselves (never their targets).
    return ::unlinkat(parentFd, name.c_str(), 0) == 0;
}

// Deletes everything inside the open directory dirFd. Entries are listed
// first and deleted afterwards, so the listing never sees its own changes.
bool clearDirectory(int dirFd, const std::string& dirPath, const TreeWalk& walk) {
    const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return false;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.emplace_back(std::string(name), e->d_type);
    }
    ::closedir(dir);

    bool all = true;
    for (const auto& [name, type] : entries) {
        if (!removeEntry(dirFd, dirPath, name, type, walk)) all = false;
    }
    return all;
}

// The settings file's temporary copy: its name, a dot and six characters.
bool isSettingsTemporary(std::string_view name) {
    const std::string_view base = kSettingsFile;
    return name.size() == base.size() + 7 && name.starts_with(base) && name[base.size()] == '.';
}

pid_t firstProcess(const std::string& name, uid_t uid, pid_t excludePid,
                   const std::filesystem::path& procRoot,
                   const std::function<bool(const std::string& exe)>& accept) {
    if (name.empty()) return 0;
    const auto wanted = [&](const std::string& exe) {
        const auto slash = exe.rfind('/');
        const std::string_view base = slash == std::string::npos
                                          ? std::string_view(exe)
                                          : std::string_view(exe).substr(slash + 1);
        return equalsIgnoringAsciiCase(base, name) && (!accept || accept(exe));
    };
    for (const ProcessInfo& p : listUserProcesses(uid, wanted, procRoot)) {
        if (p.pid != excludePid) return p.pid;
    }
    return 0;
}

struct DirectoryCheck {
    DirectoryVerdict verdict = DirectoryVerdict::NotADirectory;
    std::string resolved;  // the directory to delete, no trailing '/'
};

DirectoryCheck inspectDirectory(const std::string& dir, const FolderEnvironment& env) {
    DirectoryCheck out;
    const std::string path = withoutTrailingSlashes(dir);
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
    out.resolved = realPath(path);
    if (out.resolved.empty()) return out;
    if (out.resolved == "/") {
        out.verdict = DirectoryVerdict::RootDirectory;
        return out;
    }
    if (isSameOrAncestor(out.resolved, resolvedFolder(env.home))) {
        out.verdict = DirectoryVerdict::HomeOrAncestor;
        return out;
    }
    if (isSameOrAncestor(out.resolved,
                         resolvedFolder(specialFolderPath(SpecialFolder::Desktop, env)))) {
        out.verdict = DirectoryVerdict::DesktopOrAncestor;
        return out;
    }
    if (!isRegularFile(out.resolved + "/" + kProgramFile)) {
        out.verdict = DirectoryVerdict::NoProgram;
        return out;
    }
    if (!isRegularFile(out.resolved + "/" + kInstallMarker)) {
        out.verdict = DirectoryVerdict::NoMarker;
        return out;
    }
    out.verdict = DirectoryVerdict::Deletable;
    return out;
}

// XDG_DESKTOP_DIR from user-dirs.dirs: "$HOME/..." or an absolute path, in
// double quotes with shell escapes. "" when the file does not say.
std::string desktopFromUserDirs(const FolderEnvironment& env) {
    std::ifstream in(std::filesystem::path(env.configHome) / "user-dirs.dirs");
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        constexpr std::string_view key = "XDG_DESKTOP_DIR=";
        if (line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        std::string text;
        for (size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size()) ++i;
            text += value[i];
        }
        if (text.rfind("$HOME", 0) == 0 && (text.size() == 5 || text[5] == '/')) {
            found = env.home + text.substr(5);
        } else if (!text.empty() && text[0] == '/') {
            found = text;
        }
        // Anything else is not a form the file may use; the last valid line wins.
    }
    return found;
}

}  // namespace

FolderEnvironment FolderEnvironment::fromEnvironment() {
    const XdgEnvironment xdg = XdgEnvironment::fromEnvironment();
    FolderEnvironment env;
    env.home = xdg.home.string();
    env.configHome = xdg.configHome.string();
    env.dataHome = xdg.dataHome.string();
    return env;
}

std::string specialFolderPath(SpecialFolder which, const FolderEnvironment& env) {
    switch (which) {
        case SpecialFolder::Desktop: {
            std::string desktop = desktopFromUserDirs(env);
            if (desktop.empty() && !env.home.empty()) desktop = env.home + "/Desktop";
            return withTrailingSlash(desktop);
        }
        case SpecialFolder::Applications:
            return env.dataHome.empty() ? std::string()
                                        : withTrailingSlash(env.dataHome + "/applications");
    }
    return {};
}

std::string ownExecutable() {
    return currentExecutablePath();
}

std::string directoryOf(const std::string& executable) {
    const auto slash = executable.rfind('/');
    return slash == std::string::npos ? std::string() : executable.substr(0, slash + 1);
}

std::string ownDirectory() {
    return directoryOf(ownExecutable());
}

pid_t findProcessIdByName(const std::string& name, uid_t uid, pid_t excludePid,
                          const std::filesystem::path& procRoot) {
    return firstProcess(name, uid, excludePid, procRoot, {});
}

pid_t findProcessInDirectory(const std::string& directory, const std::string& name, uid_t uid,
                             pid_t excludePid, const std::filesystem::path& procRoot) {
    const std::string dir = withoutTrailingSlashes(directory);
    if (dir.empty()) return 0;
    return firstProcess(name, uid, excludePid, procRoot, [&dir](const std::string& exe) {
        const std::string exeDir = withoutTrailingSlashes(directoryOf(exe));
        // /proc names the real path; the same directory by another name counts too.
        return !exeDir.empty() && (exeDir == dir || sameDirectory(exeDir, dir));
    });
}

bool deleteDirectoryTree(const std::string& path, const DeviceLookup& deviceOf) {
    // Without the trailing '/', O_NOFOLLOW also holds for the last component.
    const std::string p = withoutTrailingSlashes(path);
    if (p.empty()) return false;
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const std::optional<dev_t> device = deviceOfDirectory(fd, p, deviceOf);
    const bool inner = device && clearDirectory(fd, p, TreeWalk{*device, deviceOf});
    ::close(fd);
    return inner && ::rmdir(p.c_str()) == 0;
}

bool removeInstalledFiles(const std::string& dir, const DeviceLookup& deviceOf) {
    const std::string p = withoutTrailingSlashes(dir);
    if (p.empty()) return false;
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const std::optional<dev_t> device = deviceOfDirectory(fd, p, deviceOf);
    if (!device) {
        ::close(fd);
        return false;
    }
    const TreeWalk walk{*device, deviceOf};

    std::vector<std::string> names(std::begin(kInstalledEntries), std::end(kInstalledEntries));
    if (const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); listFd >= 0) {
        if (DIR* d = ::fdopendir(listFd)) {
            while (const dirent* e = ::readdir(d)) {
                if (isSettingsTemporary(e->d_name)) names.emplace_back(e->d_name);
            }
            ::closedir(d);
        } else {
            ::close(listFd);
        }
    }

    // Removes one of ours; a name that is not there is fine.
    auto remove = [&](const std::string& name) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        const unsigned char type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        return removeEntry(fd, p, name, type, walk);
    };
    bool all = true;
    for (const auto& name : names) {
        if (name != kProgramFile && !remove(name)) all = false;
    }
    // The program file and the marker go last: while any of ours is left, the
    // directory stays known as an install, to be installed over and uninstalled again.
    if (all && remove(kProgramFile)) remove(kInstallMarker);
    ::close(fd);
    // Succeeds only when nothing but ours was in it.
    return ::rmdir(p.c_str()) == 0;
}

DirectoryVerdict checkApplicationDirectory(const std::string& dir, const FolderEnvironment& env) {
    return inspectDirectory(dir, env).verdict;
}

std::vector<std::string> removeSelfCommand(const std::string& executable) {
    return {"/bin/sh", "-c", "rm -f -- \"$1\"", "sh", executable};
}

UninstallEnv UninstallEnv::forThisProcess() {
    UninstallEnv env;
    env.ownDirectory = uninstall::ownDirectory();
    env.folders = FolderEnvironment::fromEnvironment();
    env.uid = ::getuid();
    env.selfPid = ::getpid();
    env.stopProcess = [](pid_t pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; };
    return env;
}

Refusal refusalFor(const UninstallEnv& env, DirectoryVerdict* verdict) {
    if (verdict) *verdict = DirectoryVerdict::Deletable;
    const std::string desktop = specialFolderPath(SpecialFolder::Desktop, env.folders);
    if (sameDirectory(withTrailingSlash(env.ownDirectory), desktop)) return Refusal::DesktopFolder;
    const DirectoryVerdict v = checkApplicationDirectory(env.ownDirectory, env.folders);
    if (verdict) *verdict = v;
    return v == DirectoryVerdict::Deletable ? Refusal::None : Refusal::NotApplicationFolder;
}

UninstallReport removeApplication(const UninstallEnv& env) {
    UninstallReport report;
    report.refusal = refusalFor(env, &report.directoryVerdict);
    if (report.refusal != Refusal::None) return report;

    const DirectoryCheck dir = inspectDirectory(env.ownDirectory, env.folders);
    if (dir.verdict == DirectoryVerdict::Deletable) {
        // Only the copy installed here: a program elsewhere that bears the name is not ours.
        report.stoppedProcess = findProcessInDirectory(dir.resolved, env.processName, env.uid,
                                                       env.selfPid, env.procRoot);
        if (report.stoppedProcess != 0 && env.stopProcess) env.stopProcess(report.stoppedProcess);
        report.directoryDeleted = removeInstalledFiles(dir.resolved, env.deviceOf);
    }

    const std::string applications = specialFolderPath(SpecialFolder::Applications, env.folders);
    const std::string desktop = specialFolderPath(SpecialFolder::Desktop, env.folders);
    std::vector<std::string> files;
    if (!applications.empty()) files.push_back(applications + kUninstallEntry);
    if (!desktop.empty()) files.push_back(desktop + kDesktopShortcut);
    if (!applications.empty()) {
        for (const char* s : kApplicationEntries) files.push_back(applications + s);
    }
    for (const auto& f : files) {
        if (::unlink(f.c_str()) == 0) report.removedFiles.push_back(f);
    }
    return report;
}

UninstallReport runUninstallSteps(const UninstallEnv& env) {
    return removeApplication(env);
}

}  // namespace wg::uninstall
