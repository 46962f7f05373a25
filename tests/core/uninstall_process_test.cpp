// The uninstaller's process side in a temporary home: which running copy it
// stops, how it removes itself, and where the install step may write.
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
    // Another program named wordguard, started first, outside the directory:
    // it is never the one stopped, whatever its id.
    fs::copy_file("/bin/sleep", home.root() / "wordguard");
    Decoy stranger(home.root() / "wordguard");
    // Two copies of the installed program (a sleeping one) running from the directory.
    fs::copy_file("/bin/sleep", dir / "wordguard", fs::copy_options::overwrite_existing);
    Decoy first(dir / "wordguard");
    Decoy second(dir / "wordguard");
    ASSERT_GT(stranger.pid(), 0);
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    const pid_t lower = std::min(first.pid(), second.pid());
    Decoy& expectStopped = first.pid() == lower ? first : second;
    Decoy& expectRunning = first.pid() == lower ? second : first;
    // Wait until all run the program (the exe link shows it after exec).
    for (int i = 0; i < 200; ++i) {
        bool all = true;
        for (const Decoy* d : {&stranger, &first, &second}) {
            const auto exe = fs::read_symlink("/proc/" + std::to_string(d->pid()) + "/exe");
            all = all && exe.filename() == "wordguard";
        }
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    UninstallEnv env = UninstallEnv::forThisProcess();  // the real SIGKILL
    env.ownDirectory = dir.string() + "/";
    TempDir viewDir;
    env.procRoot = procViewOf(viewDir, {::getpid(), second.pid(), first.pid(), stranger.pid()});

    const UninstallReport report = runUninstallSteps(env);

    EXPECT_EQ(report.stoppedProcess, lower);
    EXPECT_TRUE(expectStopped.killed());
    EXPECT_TRUE(expectRunning.running());
    EXPECT_TRUE(stranger.running());
    EXPECT_TRUE(report.directoryDeleted);
}

TEST(FindProcessInDirectory, OnlyAProgramFileLyingDirectlyInTheDirectory) {
    TempDir t;
    const fs::path dir = t / "opt/wordguard";
    fs::create_directories(dir / "Usdata");
    fs::create_directories(t / "opt/wordguard2");
    fs::create_directory_symlink(dir, t / "via-link");
    const uid_t me = 1000;
    struct Case {
        const char* name;
        std::string exe;
        uid_t uid;
        bool found;
    } cases[] = {
        {"the installed program", (dir / "wordguard").string(), me, true},
        {"replaced by a reinstall", (dir / "wordguard").string() + " (deleted)", me, true},
        {"other letter case", (dir / "WordGuard").string(), me, true},
        {"the directory named by a link", (t / "via-link/wordguard").string(), me, true},
        {"a program of that name elsewhere", "/usr/bin/wordguard", me, false},
        {"a directory whose name starts alike", (t / "opt/wordguard2/wordguard").string(), me,
         false},
        {"the directory's own name", dir.string(), me, false},
        {"below the directory", (dir / "Usdata/wordguard").string(), me, false},
        {"another user's copy", (dir / "wordguard").string(), me + 1, false},
        {"no path at all", "wordguard", me, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir proc;
        addProcess(proc.path(), 4242, c.exe, c.uid);
        EXPECT_EQ(findProcessInDirectory(dir.string(), "wordguard", me, 0, proc.path()),
                  c.found ? 4242 : 0);
        EXPECT_EQ(findProcessInDirectory(dir.string() + "/", "wordguard", me, 0, proc.path()),
                  c.found ? 4242 : 0);
    }

    // The first by id among those in the directory; others of the name come earlier.
    TempDir proc;
    addProcess(proc.path(), 10, "/usr/bin/wordguard", me);
    addProcess(proc.path(), 20, (t / "opt/wordguard2/wordguard").string(), me);
    addProcess(proc.path(), 40, (dir / "wordguard").string(), me);
    addProcess(proc.path(), 30, (dir / "wordguard").string(), me);
    EXPECT_EQ(findProcessInDirectory(dir.string(), "wordguard", me, 0, proc.path()), 30);
    EXPECT_EQ(findProcessInDirectory(dir.string(), "wordguard", me, 30, proc.path()), 40);
    EXPECT_EQ(findProcessInDirectory("", "wordguard", me, 0, proc.path()), 0);
}

TEST(Uninstall, NeverStopsAProgramOfThatNameFromElsewhere) {
    TempHome home;
    const fs::path dir = home.installDir();
    home.install(dir);
    const fs::path other = home.root() / "other-copy";
    home.install(other);  // another installed copy: not the one being removed

    struct Case {
        const char* name;
        std::vector<std::pair<pid_t, fs::path>> processes;
        std::vector<pid_t> stopped;
    } cases[] = {
        {"only programs elsewhere", {{10, "/usr/bin/wordguard"}, {11, other / "wordguard"}}, {}},
        {"elsewhere first, then ours",
         {{10, "/usr/bin/wordguard"}, {11, other / "wordguard"}, {12, dir / "wordguard"}},
         {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home.install(dir);
        std::vector<pid_t> stopped;
        UninstallEnv env = home.envFor(dir, &stopped);
        TempDir proc;
        for (const auto& [pid, exe] : c.processes)
            addProcess(proc.path(), pid, exe.string(), ::getuid());
        env.procRoot = proc.path();

        const UninstallReport report = runUninstallSteps(env);

        EXPECT_EQ(stopped, c.stopped);
        EXPECT_EQ(report.stoppedProcess, c.stopped.empty() ? 0 : c.stopped.front());
        EXPECT_TRUE(report.directoryDeleted);
        EXPECT_TRUE(fs::exists(other / "wordguard"));
    }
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

// --- the install step ---------------------------------------------------------

using GuardRun = test::CapturedRun;

// The install step's directory check, as cmake --install runs it first.
GuardRun runInstallGuard(const std::string& prefix, const std::string& destdir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).rfind("DESTDIR=", 0) != 0) env.emplace_back(*e);
    }
    if (!destdir.empty()) env.push_back("DESTDIR=" + destdir);
    return test::runCapturing({WORDGUARD_CMAKE_COMMAND, "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P",
                               WORDGUARD_INSTALL_GUARD},
                              std::move(env));
}

// cmake wraps long messages; the words are compared with single blanks.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

TEST(InstallStep, InstallsOnlyIntoADirectoryOfTheProgramsOwn) {
    struct Case {
        const char* name;
        // Sets up and returns the prefix; the DESTDIR, if any, goes to destdir.
        std::function<fs::path(const TempHome&, std::string* destdir)> prefix;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {"a new directory",
         [](const TempHome& h, std::string*) { return h.root() / "apps/wordguard"; }, nullptr},
        {"an empty directory",
         [](const TempHome& h, std::string*) {
             fs::create_directories(h.root() / "empty");
             return h.root() / "empty";
         },
         nullptr},
        {"an earlier install",
         [](const TempHome& h, std::string*) {
             h.install(h.installDir());
             return h.installDir();
         },
         nullptr},
        {"staged for packaging in an empty DESTDIR",
         [](const TempHome& h, std::string* destdir) {
             *destdir = (h.root() / "stage").string();
             return fs::path("/opt/wordguard");
         },
         nullptr},
        {"~/.local, holding other programs' files",
         [](const TempHome& h, std::string*) {
             writeFile(h.home() / ".local/bin/pip", "x");
             return h.home() / ".local";
         },
         "it is a prefix that other programs install into"},
        {"~/.local while it is still missing",
         [](const TempHome& h, std::string*) { return h.home() / ".local/"; },
         "it is a prefix that other programs install into"},
        {"/usr/local, staged in an empty DESTDIR",
         [](const TempHome& h, std::string* destdir) {
             *destdir = (h.root() / "stage").string();
             return fs::path("/usr/local");
         },
         "it is a prefix that other programs install into"},
        {"a folder of the user's",
         [](const TempHome& h, std::string*) {
             writeFile(h.root() / "docs/notes.txt", "mine");
             return h.root() / "docs";
         },
         "it holds other files and no wordguard install"},
        {"a folder with only a hidden file",
         [](const TempHome& h, std::string*) {
             writeFile(h.root() / "docs/.keep", "");
             return h.root() / "docs";
         },
         "it holds other files and no wordguard install"},
        {"a marker that is a directory",
         [](const TempHome& h, std::string*) {
             fs::create_directories(h.root() / "docs/.wordguard-install");
             return h.root() / "docs";
         },
         "it holds other files and no wordguard install"},
        {"a name with pattern characters",
         [](const TempHome& h, std::string*) {
             writeFile(h.root() / "a[1]*/notes.txt", "mine");
             return h.root() / "a[1]*";
         },
         "it holds other files and no wordguard install"},
        {"the home directory", [](const TempHome& h, std::string*) { return h.home(); },
         "it is the home directory or holds it"},
        {"above the home directory", [](const TempHome& h, std::string*) { return h.root(); },
         "it is the home directory or holds it"},
        {"a link to the home directory",
         [](const TempHome& h, std::string*) {
             fs::create_directory_symlink(h.home(), h.root() / "link");
             return h.root() / "link";
         },
         "it is the home directory or holds it"},
        {"the root", [](const TempHome&, std::string*) { return fs::path("/"); },
         "it is the root directory"},
        {"a file",
         [](const TempHome& h, std::string*) {
             writeFile(h.root() / "file", "mine");
             return h.root() / "file";
         },
         "it exists and is not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        std::string destdir;
        const fs::path prefix = c.prefix(home, &destdir);

        const GuardRun run = runInstallGuard(prefix.string(), destdir);

        const std::string said = oneLine(run.output);
        if (!c.refusal) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            continue;
        }
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(said.find(c.refusal), std::string::npos) << run.output;
        // It names a directory of the program's own inside the refused one.
        std::string nested = prefix.string();
        while (!nested.empty() && nested.back() == '/') nested.pop_back();
        nested += "/wordguard";
        EXPECT_NE(said.find("such as " + nested + ","), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace wg::uninstall
