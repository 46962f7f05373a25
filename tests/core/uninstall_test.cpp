// The uninstaller's logic in a temporary home: what it deletes, what it
// refuses, and which process it stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "shell/process.h"
#include "uninstall/uninstall_core.h"
#include "uninstall_fixture.h"

extern char** environ;

namespace wg::uninstall {
namespace {

using test::listTree;
using test::TempDir;
using test::TempHome;
using test::writeFile;
namespace fs = std::filesystem;

// --- the user's folders -------------------------------------------------

TEST(UninstallFolders, DesktopComesFromUserDirsAndStartMenuFromDataHome) {
    TempDir dir;
    const FolderEnvironment env{"/home/u", (dir / "cfg").string(), "/home/u/.local/share"};
    struct Case {
        const char* userDirs;  // nullptr: no user-dirs.dirs
        const char* desktop;
    } cases[] = {
        {nullptr, "/home/u/Desktop/"},
        {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", "/home/u/桌面/"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desk top/\"\n", "/home/u/Desk top/"},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk/"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/u/"},
        {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", "/home/u/a\"b/"},
        {"  XDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DESKTOP_DIR=\"$HOME/d\"\r\n", "/home/u/d/"},
        // Forms the file may not use fall back to the default.
        {"XDG_DESKTOP_DIR=\"desk\"\n", "/home/u/Desktop/"},
        {"XDG_DESKTOP_DIR=\"$HOMEX/d\"\n", "/home/u/Desktop/"},
        {"XDG_DESKTOP_DIR=$HOME/d\n", "/home/u/Desktop/"},
        {"# XDG_DESKTOP_DIR=\"$HOME/d\"\n", "/home/u/Desktop/"},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "cfg/user-dirs.dirs");
        if (c.userDirs) writeFile(dir / "cfg/user-dirs.dirs", c.userDirs);
        EXPECT_EQ(specialFolderPath(SpecialFolder::Desktop, env), c.desktop)
            << (c.userDirs ? c.userDirs : "none");
    }
    EXPECT_EQ(specialFolderPath(SpecialFolder::StartMenu, env),
              "/home/u/.local/share/applications/");
    EXPECT_EQ(specialFolderPath(SpecialFolder::Desktop, FolderEnvironment{}), "");
    EXPECT_EQ(specialFolderPath(SpecialFolder::StartMenu, FolderEnvironment{}), "");
}

TEST(UninstallFolders, EnvironmentDefaultsAndRelativeXdgValues) {
    TempHome home;
    FolderEnvironment env = FolderEnvironment::fromEnvironment();
    EXPECT_EQ(env.home, home.home().string());
    EXPECT_EQ(specialFolderPath(SpecialFolder::Desktop, env), home.desktop().string() + "/");
    EXPECT_EQ(specialFolderPath(SpecialFolder::StartMenu, env), home.startMenu().string() + "/");

    // Relative XDG values are not valid and fall back to the defaults.
    ::setenv("XDG_DATA_HOME", "data", 1);
    ::setenv("XDG_CONFIG_HOME", "", 1);
    env = FolderEnvironment::fromEnvironment();
    EXPECT_EQ(env.dataHome, home.home().string() + "/.local/share");
    EXPECT_EQ(env.configHome, home.home().string() + "/.config");
}

TEST(UninstallFolders, OwnDirectoryIsThisProgramsDirectory) {
    const std::string exe = ownExecutable();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(fs::path(exe).filename(), "uninstall_tests");
    EXPECT_EQ(ownDirectory(), fs::path(exe).parent_path().string() + "/");
    EXPECT_EQ(directoryOf("/opt/wg/uninstall"), "/opt/wg/");
    EXPECT_EQ(directoryOf("/uninstall"), "/");
    EXPECT_EQ(directoryOf("uninstall"), "");
}

// --- the whole uninstall --------------------------------------------------

TEST(Uninstall, FullInstallThenUninstallLeavesNothingBehind) {
    TempHome home;
    const fs::path dir = home.installDir();
    home.install(dir);
    // A link out of the tree: the link goes, the canary and its contents stay.
    writeFile(home.root() / "canary/keep.txt", "keep");
    fs::create_directory_symlink(home.root() / "canary", dir / "Usdata/outside");
    // Things of the user beside ours stay.
    writeFile(home.desktop() / "notes.txt", "mine");
    writeFile(home.startMenu() / "other.desktop", "[Desktop Entry]\n");
    writeFile(home.installDir().parent_path() / "other-app/run", "x");

    std::vector<pid_t> stopped;
    const UninstallReport report = runUninstallSteps(home.envFor(dir, &stopped));

    EXPECT_EQ(report.refusal, Refusal::None);
    EXPECT_TRUE(report.directoryDeleted);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    EXPECT_EQ(report.removedFiles.size(), 5u);
    for (const auto& f : home.shortcutFiles()) EXPECT_FALSE(fs::exists(fs::symlink_status(f))) << f;
    EXPECT_EQ(test::readFile(home.root() / "canary/keep.txt"), "keep");
    EXPECT_EQ(listTree(home.desktop()), std::vector<std::string>{"notes.txt"});
    // The vendor folder stays, empty: other programs of the vendor may use it.
    EXPECT_EQ(listTree(home.startMenu()), (std::vector<std::string>{"other.desktop", "澜岳工坊"}));
    EXPECT_TRUE(fs::exists(home.installDir().parent_path() / "other-app/run"));
    EXPECT_TRUE(stopped.empty()) << "no wordguard process in the fake /proc";
}

TEST(Uninstall, RefusesAnythingButAnInstalledCopyAndTouchesNothing) {
    struct Case {
        const char* name;
        // Prepares the directory to run from; returns it ("" for none).
        std::function<std::string(const TempHome&)> prepare;
        Refusal refusal;
        DirectoryVerdict verdict;
    };
    auto installedAt = [](const fs::path& p) {
        return [p](const TempHome& h) {
            h.install(h.root() / p);
            return (h.root() / p).string();
        };
    };
    const Case cases[] = {
        {"desktop folder", installedAt("home/桌面"), Refusal::DesktopFolder,
         DirectoryVerdict::Deletable},
        {"desktop folder named through a link",
         [](const TempHome& h) {
             // The folder the user-dirs file names is a link to where the copy is.
             h.install(h.root() / "real-desk");
             fs::remove_all(h.desktop());
             fs::create_directory_symlink(h.root() / "real-desk", h.desktop());
             return (h.root() / "real-desk").string();
         },
         Refusal::DesktopFolder, DirectoryVerdict::Deletable},
        {"root directory", [](const TempHome&) { return std::string("/"); },
         Refusal::NotApplicationFolder, DirectoryVerdict::RootDirectory},
        {"home directory", installedAt("home"), Refusal::NotApplicationFolder,
         DirectoryVerdict::HomeOrAncestor},
        {"parent of home", installedAt(""), Refusal::NotApplicationFolder,
         DirectoryVerdict::HomeOrAncestor},
        {"holds the desktop folder",
         [](const TempHome& h) {
             h.install(h.root() / "outer");
             writeFile(h.home() / "cfg/user-dirs.dirs",
                       "XDG_DESKTOP_DIR=\"" + (h.root() / "outer/desk").string() + "\"\n");
             fs::create_directories(h.root() / "outer/desk");
             return (h.root() / "outer").string();
         },
         Refusal::NotApplicationFolder, DirectoryVerdict::DesktopOrAncestor},
        {"no program",
         [](const TempHome& h) {
             h.install(h.installDir());
             fs::remove(h.installDir() / "wordguard");
             return h.installDir().string();
         },
         Refusal::NotApplicationFolder, DirectoryVerdict::NoProgram},
        {"program is only a link",
         [](const TempHome& h) {
             h.install(h.installDir());
             fs::remove(h.installDir() / "wordguard");
             fs::create_symlink("uninstall", h.installDir() / "wordguard");
             return h.installDir().string();
         },
         Refusal::NotApplicationFolder, DirectoryVerdict::NoProgram},
        {"no marker",
         [](const TempHome& h) {
             h.install(h.installDir());
             fs::remove(h.installDir() / ".wordguard-install");
             return h.installDir().string();
         },
         Refusal::NotApplicationFolder, DirectoryVerdict::NoMarker},
        {"marker is a directory",
         [](const TempHome& h) {
             h.install(h.installDir());
             fs::remove(h.installDir() / ".wordguard-install");
             fs::create_directory(h.installDir() / ".wordguard-install");
             return h.installDir().string();
         },
         Refusal::NotApplicationFolder, DirectoryVerdict::NoMarker},
        {"empty path", [](const TempHome&) { return std::string(); }, Refusal::NotApplicationFolder,
         DirectoryVerdict::NotADirectory},
        {"missing directory", [](const TempHome& h) { return (h.root() / "gone").string(); },
         Refusal::NotApplicationFolder, DirectoryVerdict::NotADirectory},
        {"link to an installed copy",
         [](const TempHome& h) {
             h.install(h.installDir());
             fs::create_directory_symlink(h.installDir(), h.root() / "via-link");
             return (h.root() / "via-link").string();
         },
         Refusal::NotApplicationFolder, DirectoryVerdict::NotADirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const std::string dir = c.prepare(home);
        // A wordguard process that would be stopped if the uninstall went on.
        std::vector<pid_t> stopped;
        UninstallEnv env = home.envFor(dir, &stopped);
        env.ownDirectory = dir.empty() || dir == "/" ? dir : dir + "/";
        env.procRoot = "/proc";
        env.processName = "uninstall_tests";
        env.selfPid = 0;
        const std::vector<std::string> before = listTree(home.root());

        const UninstallReport report = runUninstallSteps(env);

        EXPECT_EQ(report.refusal, c.refusal);
        EXPECT_EQ(report.directoryVerdict, c.verdict);
        EXPECT_FALSE(report.directoryDeleted);
        EXPECT_TRUE(report.removedFiles.empty());
        EXPECT_TRUE(stopped.empty());
        EXPECT_EQ(listTree(home.root()), before);
    }
}

// --- deleting the tree ----------------------------------------------------

TEST(DeleteDirectoryTree, RemovesLinksNeverTheirTargets) {
    TempDir t;
    writeFile(t / "canary/dir/keep.txt", "keep");
    writeFile(t / "canary-file", "keep");
    const fs::path tree = t / "app";
    writeFile(tree / "a/b/c/deep.txt", "x");
    writeFile(tree / "文件 with spaces", "x");
    fs::create_directory_symlink(t / "canary", tree / "a/to-canary-dir");
    fs::create_symlink(t / "canary-file", tree / "to-canary-file");
    fs::create_directory_symlink("..", tree / "a/b/loop");
    fs::create_symlink(t / "nowhere", tree / "dangling");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);

    EXPECT_TRUE(deleteDirectoryTree(tree.string() + "/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(listTree(t.path()), (std::vector<std::string>{"canary", "canary-file", "canary/dir",
                                                            "canary/dir/keep.txt"}));
}

TEST(DeleteDirectoryTree, ALinkGivenAsTheTreeIsNotFollowed) {
    TempDir t;
    writeFile(t / "canary/keep.txt", "keep");
    fs::create_directory_symlink(t / "canary", t / "link");
    EXPECT_FALSE(deleteDirectoryTree((t / "link").string()));
    EXPECT_FALSE(deleteDirectoryTree((t / "link").string() + "/"));
    EXPECT_TRUE(fs::is_symlink(t / "link"));
    EXPECT_EQ(test::readFile(t / "canary/keep.txt"), "keep");
    EXPECT_FALSE(deleteDirectoryTree((t / "missing").string()));
    EXPECT_FALSE(deleteDirectoryTree(""));
}

// Makes file undeletable: a read-only directory around it, or for root (who
// ignores permissions) the immutable flag. Undone by the destructor.
class Undeletable {
  public:
    explicit Undeletable(const fs::path& file) : file_(file) {
        if (::geteuid() != 0) {
            fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
            ok_ = true;
            return;
        }
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            ok_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) ::close(fd);
    }
    ~Undeletable() {
        std::error_code ec;
        fs::permissions(file_.parent_path(), fs::perms::owner_all, fs::perm_options::add, ec);
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
    }
    bool ok() const { return ok_; }

  private:
    fs::path file_;
    bool ok_ = false;
};

TEST(DeleteDirectoryTree, GoesOnPastEntriesThatCannotBeDeleted) {
    TempDir t;
    const fs::path tree = t / "app";
    for (const char* f : {"a/1", "b/locked/keep", "b/2", "c/3", "z"}) writeFile(tree / f, "x");
    // Enough neighbours that some are listed after the stuck one, in any order.
    for (int i = 0; i < 20; ++i) writeFile(tree / ("n" + std::to_string(i)), "x");
    Undeletable lock(tree / "b/locked/keep");
    if (!lock.ok()) GTEST_SKIP() << "cannot make a file undeletable here";

    EXPECT_FALSE(deleteDirectoryTree(tree.string()));
    // Only the entry that could not go, and the directories holding it, are left.
    EXPECT_EQ(listTree(tree), (std::vector<std::string>{"b", "b/locked", "b/locked/keep"}));
}

// --- processes --------------------------------------------------------------

// A fake /proc: one directory per process with an exe link and a status file.
void addProcess(const fs::path& proc, int pid, const std::string& exe, uid_t uid) {
    const auto dir = proc / std::to_string(pid);
    fs::create_directories(dir);
    fs::create_symlink(exe, dir / "exe");
    writeFile(dir / "status", "Name:\tx\nUmask:\t0022\nUid:\t" + std::to_string(uid) + "\t" +
                                  std::to_string(uid) + "\t0\t0\n");
}

TEST(FindProcessIdByName, FirstByIdOfThisUserIgnoringLetterCaseNeverItself) {
    TempDir proc;
    addProcess(proc.path(), 50, "/opt/a/wordguard", 1001);          // another user's
    addProcess(proc.path(), 60, "/opt/a/wordguard-old", 1000);      // other name
    addProcess(proc.path(), 70, "/opt/wordguard/uninstall", 1000);  // other name, our directory
    addProcess(proc.path(), 80, "/opt/a/wordguard", 1000);          // the caller itself
    addProcess(proc.path(), 1000, "/opt/b/wordguard", 1000);
    addProcess(proc.path(), 999, "/opt/c/WordGuard (deleted)",
               1000);  // replaced, other case: "first"
    fs::create_directories(proc / "self");
    fs::create_directories(proc / "acpi");
    writeFile(proc / "uptime", "1");

    EXPECT_EQ(findProcessIdByName("wordguard", 1000, 80, proc.path()), 999);
    EXPECT_EQ(findProcessIdByName("WORDGUARD", 1000, 80, proc.path()), 999);
    EXPECT_EQ(findProcessIdByName("wordguard", 1000, 0, proc.path()), 80);
    EXPECT_EQ(findProcessIdByName("wordguard", 1001, 0, proc.path()), 50);
    EXPECT_EQ(findProcessIdByName("wordguard", 1002, 0, proc.path()), 0);
    EXPECT_EQ(findProcessIdByName("wordguar", 1000, 0, proc.path()), 0);
    EXPECT_EQ(findProcessIdByName("", 1000, 0, proc.path()), 0);
    EXPECT_EQ(findProcessIdByName("wordguard", 1000, 0, proc / "missing"), 0);
}

// A copy of a sleeping program under another name, started by this test.
class Decoy {
  public:
    explicit Decoy(const fs::path& program) {
        std::string arg0 = program.string();
        std::string secs = "60";
        char* argv[] = {arg0.data(), secs.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    }
    ~Decoy() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool running() const { return !reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Waits a while for its end; true when SIGKILL ended it.
    bool killed() {
        int status = 0;
        for (int i = 0; i < 500 && !reaped_; ++i) {
            reaped_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!reaped_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return reaped_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

  private:
    pid_t pid_ = 0;
    bool reaped_ = false;
};

// A view of /proc that shows only the given real processes, so that no other
// program of this user named wordguard can be hit by the test.
fs::path procViewOf(const TempDir& t, const std::vector<pid_t>& pids) {
    const fs::path view = t / "proc-view";
    fs::create_directories(view);
    for (pid_t p : pids)
        fs::create_directory_symlink("/proc/" + std::to_string(p), view / std::to_string(p));
    return view;
}

TEST(FindProcessIdByName, SeesRealProcessesByTheirProgramFile) {
    TempDir t;
    const std::string name = "wg-decoy-" + std::to_string(::getpid());
    fs::copy_file("/bin/sleep", t / name);
    Decoy decoy(t / name);
    ASSERT_GT(decoy.pid(), 0);
    pid_t found = 0;
    for (int i = 0; i < 200 && found == 0; ++i) {
        found = findProcessIdByName(name, ::getuid(), ::getpid());
        if (found == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(found, decoy.pid());
    EXPECT_EQ(findProcessIdByName(name, ::getuid() + 1, ::getpid()), 0) << "another user's";
    // The calling process is never its own match.
    const std::string self = fs::path(ownExecutable()).filename().string();
    const fs::path view = procViewOf(t, {::getpid()});
    EXPECT_EQ(findProcessIdByName(self, ::getuid(), ::getpid(), view), 0);
    EXPECT_EQ(findProcessIdByName(self, ::getuid(), 0, view), ::getpid());
}

TEST(Uninstall, StopsOnlyTheFirstOfTwoRunningCopies) {
    TempHome home;
    const fs::path dir = home.installDir();
    home.install(dir);
    // Two copies of a sleeping program named wordguard, outside the directory.
    fs::copy_file("/bin/sleep", home.root() / "wordguard");
    Decoy first(home.root() / "wordguard");
    Decoy second(home.root() / "wordguard");
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    const pid_t lower = std::min(first.pid(), second.pid());
    Decoy& expectStopped = first.pid() == lower ? first : second;
    Decoy& expectRunning = first.pid() == lower ? second : first;
    // Wait until both run the program (the exe link shows it after exec).
    for (int i = 0; i < 200; ++i) {
        const auto a = fs::read_symlink("/proc/" + std::to_string(first.pid()) + "/exe");
        const auto b = fs::read_symlink("/proc/" + std::to_string(second.pid()) + "/exe");
        if (a.filename() == "wordguard" && b.filename() == "wordguard") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    UninstallEnv env = UninstallEnv::forThisProcess();  // the real SIGKILL
    env.ownDirectory = dir.string() + "/";
    TempDir viewDir;
    env.procRoot = procViewOf(viewDir, {::getpid(), second.pid(), first.pid()});

    const UninstallReport report = runUninstallSteps(env);

    EXPECT_EQ(report.stoppedProcess, lower);
    EXPECT_TRUE(expectStopped.killed());
    EXPECT_TRUE(expectRunning.running());
    EXPECT_TRUE(report.directoryDeleted);
}

// --- deleting its own file ----------------------------------------------------

TEST(RemoveSelf, TheShellGetsThePathAsAnArgumentNeverAsScript) {
    TempDir t;
    const fs::path victim = t / "-n un \"$(touch pwned)\" '; touch pwned2;'";
    writeFile(victim, "x");
    const auto argv = removeSelfCommand(victim.string());
    EXPECT_EQ(argv, (std::vector<std::string>{"/bin/sh", "-c", "rm -f -- \"$1\"", "sh",
                                              victim.string()}));

    // The shell runs where this process does: any injected command would act here.
    const fs::path cwd = fs::current_path();
    fs::current_path(t.path());
    const bool started = spawnDetached(argv);
    fs::current_path(cwd);
    ASSERT_TRUE(started);
    for (int i = 0; i < 500 && fs::exists(victim); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_FALSE(fs::exists(t / "pwned"));
    EXPECT_FALSE(fs::exists(t / "pwned2"));
}

}  // namespace
}  // namespace wg::uninstall
