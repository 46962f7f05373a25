// The uninstaller's logic in a temporary home: the folders it finds, what it
// deletes and what it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "support/captured_run.h"
#include "support/fake_proc.h"
#include "support/uninstall_fixture.h"
#include "uninstall/uninstall_core.h"

extern char** environ;

namespace wg::uninstall {
namespace {

using test::addProcess;
using test::listTree;
using test::TempDir;
using test::TempHome;
using test::writeFile;
namespace fs = std::filesystem;

// --- the user's folders -------------------------------------------------

TEST(UninstallFolders, DesktopComesFromUserDirsAndMenuEntriesFromDataHome) {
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
    EXPECT_EQ(specialFolderPath(SpecialFolder::Applications, env),
              "/home/u/.local/share/applications/");
    EXPECT_EQ(specialFolderPath(SpecialFolder::Desktop, FolderEnvironment{}), "");
    EXPECT_EQ(specialFolderPath(SpecialFolder::Applications, FolderEnvironment{}), "");
}

TEST(UninstallFolders, EnvironmentDefaultsAndRelativeXdgValues) {
    TempHome home;
    FolderEnvironment env = FolderEnvironment::fromEnvironment();
    EXPECT_EQ(env.home, home.home().string());
    EXPECT_EQ(specialFolderPath(SpecialFolder::Desktop, env), home.desktop().string() + "/");
    EXPECT_EQ(specialFolderPath(SpecialFolder::Applications, env),
              home.applications().string() + "/");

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
    writeFile(home.applications() / "other.desktop", "[Desktop Entry]\n");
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
    EXPECT_EQ(listTree(home.applications()),
              (std::vector<std::string>{"other.desktop", "澜岳工坊"}));
    EXPECT_TRUE(fs::exists(home.installDir().parent_path() / "other-app/run"));
    EXPECT_TRUE(stopped.empty()) << "no wordguard process in the fake /proc";
}

// An install into a directory that others use too: only what the install
// and the program put there goes, the rest and the directory stay.
TEST(Uninstall, DeletesOnlyWhatWasInstalled) {
    struct Case {
        const char* name;
        fs::path dir;                     // relative to the temporary home
        std::vector<std::string> others;  // files of others in it, which stay
        std::vector<std::string> ours;    // files the program left there beside the install
    };
    const Case cases[] = {
        {"a shared prefix like ~/.local",
         ".local",
         {"bin/pip", "lib/python3/site.py", "share/fonts/a.ttf", "state/log"},
         {}},
        {"a folder holding the user's files",
         "Apps",
         {"notes.txt", ".hidden", "other-app/run", "vizivev.ini.old", "wordguard.png.bak",
          "usdata/x"},
         {"vizivev.ini.Ab12Z9", "wordguard-check"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path dir = home.home() / c.dir;
        for (const auto& f : c.others) writeFile(dir / f, "theirs");
        home.install(dir);
        writeFile(dir / "wordguard.png", "icon");
        for (const auto& f : c.ours) writeFile(dir / f, "ours");
        // A link of ours pointing at others' files: the link goes, they stay.
        fs::create_directory_symlink(dir / "share", dir / "Usdata/share-link");

        std::vector<pid_t> stopped;
        const UninstallReport report = runUninstallSteps(home.envFor(dir, &stopped));

        EXPECT_EQ(report.refusal, Refusal::None);
        EXPECT_FALSE(report.directoryDeleted);
        std::vector<std::string> left;
        for (const auto& f : listTree(dir)) {
            if (fs::is_regular_file(fs::symlink_status(dir / f))) left.push_back(f);
        }
        std::vector<std::string> others = c.others;
        std::sort(others.begin(), others.end());
        EXPECT_EQ(left, others);
        for (const auto& f : c.others) EXPECT_EQ(test::readFile(dir / f), "theirs") << f;
        for (const auto& f : home.shortcutFiles()) EXPECT_FALSE(fs::exists(fs::symlink_status(f)));
    }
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

TEST(Uninstall, AnUnfinishedUninstallKeepsTheMarkerAndCanBeRunAgain) {
    TempHome home;
    const fs::path dir = home.installDir();
    home.install(dir);
    std::vector<pid_t> stopped;
    {
        Undeletable lock(dir / "Usdata/weblod/app.js");
        if (!lock.ok()) GTEST_SKIP() << "cannot make a file undeletable here";
        const UninstallReport first = runUninstallSteps(home.envFor(dir, &stopped));
        EXPECT_FALSE(first.directoryDeleted);
        EXPECT_FALSE(fs::exists(dir / "vizivev.ini"));
        // What makes the directory an install is kept for the second run.
        EXPECT_TRUE(fs::exists(dir / "wordguard"));
        EXPECT_TRUE(fs::exists(dir / kInstallMarker));
    }
    const UninstallReport again = runUninstallSteps(home.envFor(dir, &stopped));
    EXPECT_EQ(again.refusal, Refusal::None);
    EXPECT_TRUE(again.directoryDeleted);
    EXPECT_FALSE(fs::exists(dir));
}

// --- other file systems -------------------------------------------------------

// A device lookup that puts the directories named in other on device 99 (or
// says it cannot tell, for unknown) and asks the file system for the rest.
DeviceLookup devicesWhere(std::vector<fs::path> other, std::vector<fs::path> unknown = {}) {
    return [other, unknown](int fd, const std::string& path) -> std::optional<dev_t> {
        for (const auto& p : unknown)
            if (p == path) return std::nullopt;
        for (const auto& p : other)
            if (p == path) return dev_t{99};
        struct stat st {};
        if (::fstat(fd, &st) != 0) return std::nullopt;
        return st.st_dev;
    };
}

TEST(DeleteDirectoryTree, NeverCrossesIntoAnotherFileSystem) {
    struct Case {
        const char* name;
        std::vector<std::string> other, unknown;  // relative to the tree
        bool deleted;
        std::vector<std::string> left;  // relative to the temporary directory
    };
    const Case cases[] = {
        {"all on one device", {}, {}, true, {}},
        {"a mount point below",
         {"a/mnt"},
         {},
         false,
         {"app", "app/a", "app/a/mnt", "app/a/mnt/keep.txt", "app/a/mnt/sub",
          "app/a/mnt/sub/keep.txt"}},
        {"a device that cannot be told",
         {},
         {"a/mnt"},
         false,
         {"app", "app/a", "app/a/mnt", "app/a/mnt/keep.txt", "app/a/mnt/sub",
          "app/a/mnt/sub/keep.txt"}},
        {"the tree's own device cannot be told",
         {},
         {""},
         false,
         {"app", "app/a", "app/a/b.txt", "app/a/mnt", "app/a/mnt/keep.txt", "app/a/mnt/sub",
          "app/a/mnt/sub/keep.txt", "app/c.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const fs::path tree = t / "app";
        for (const char* f : {"a/b.txt", "a/mnt/keep.txt", "a/mnt/sub/keep.txt", "c.txt"})
            writeFile(tree / f, "x");
        auto paths = [&tree](const std::vector<std::string>& rel) {
            std::vector<fs::path> out;
            for (const auto& r : rel) out.push_back(r.empty() ? tree : tree / r);
            return out;
        };

        EXPECT_EQ(deleteDirectoryTree(tree.string() + "/",
                                      devicesWhere(paths(c.other), paths(c.unknown))),
                  c.deleted);
        EXPECT_EQ(listTree(t.path()), c.left);
    }
}

TEST(Uninstall, LeavesWhatLiesOnAnotherFileSystem) {
    struct Case {
        const char* mountPoint;  // in the install directory
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"Usdata/weblod",
         {".wordguard-install", "Usdata", "Usdata/weblod", "Usdata/weblod/app.js",
          "Usdata/weblod/index.html", "wordguard"}},
        {"Usdata",
         {".wordguard-install", "Usdata", "Usdata/gf10001.pakv16", "Usdata/weblod",
          "Usdata/weblod/app.js", "Usdata/weblod/index.html", "wordguard"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mountPoint);
        TempHome home;
        const fs::path dir = home.installDir();
        home.install(dir);
        writeFile(dir / "Usdata/gf10001.pakv16", "cache");
        std::vector<pid_t> stopped;
        UninstallEnv env = home.envFor(dir, &stopped);
        env.deviceOf = devicesWhere({dir / c.mountPoint});

        const UninstallReport report = runUninstallSteps(env);

        EXPECT_FALSE(report.directoryDeleted);
        EXPECT_EQ(listTree(dir), c.left);
    }
}

// A tmpfs mounted in a mount namespace of this process's own, so no one else
// sees it; unmounted with the guard.
class PrivateMount {
  public:
    explicit PrivateMount(const fs::path& where) : where_(where) {
        fs::create_directories(where);
        if (::unshare(CLONE_NEWNS) != 0) return;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        ok_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~PrivateMount() {
        if (ok_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    PrivateMount(const PrivateMount&) = delete;
    PrivateMount& operator=(const PrivateMount&) = delete;
    bool ok() const { return ok_; }

  private:
    fs::path where_;
    bool ok_ = false;
};

TEST(DeleteDirectoryTree, StopsAtARealMountPoint) {
    TempDir t;
    const fs::path tree = t / "app";
    writeFile(tree / "a/b.txt", "x");
    PrivateMount mount(tree / "a/mnt");
    if (!mount.ok()) GTEST_SKIP() << "cannot mount a file system here";
    writeFile(tree / "a/mnt/keep/keep.txt", "keep");

    EXPECT_FALSE(deleteDirectoryTree(tree.string()));
    EXPECT_EQ(listTree(tree),
              (std::vector<std::string>{"a", "a/mnt", "a/mnt/keep", "a/mnt/keep/keep.txt"}));
}

// --- processes --------------------------------------------------------------

}  // namespace
}  // namespace wg::uninstall
