// scripts/install into a temporary home, then the uninstaller's window on the
// installed copy: what lands where, that the entries start the installed
// programs, reinstalls, the directories the installer refuses, and that an
// uninstall leaves nothing of the program behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "platform/launch.h"
#include "platform/process.h"
#include "support/captured_run.h"
#include "support/qt_environment.h"
#include "support/uninstall_fixture.h"
#include "uninstall/uninstall_window.h"

extern char** environ;

namespace wg::uninstall {
namespace {

using test::listTree;
using test::readFile;
using test::TempHome;
using test::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new wg::test::QtEnvironment());

// An environment variable removed for the guard's lifetime.
class Unset {
  public:
    explicit Unset(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        ::unsetenv(name);
    }
    ~Unset() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
    }
    Unset(const Unset&) = delete;
    Unset& operator=(const Unset&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

using ScriptRun = test::CapturedRun;

// A program with this process's environment, its output gathered.
ScriptRun runProgram(std::vector<std::string> args) {
    return test::runCapturing(std::move(args));
}

// scripts/install on this build.
ScriptRun runInstall(const std::vector<std::string>& dirArgs) {
    std::vector<std::string> args{"/bin/bash", WORDGUARD_SOURCE_DIR "/scripts/install",
                                  "--build-dir", WORDGUARD_BUILD_DIR};
    args.insert(args.end(), dirArgs.begin(), dirArgs.end());
    return runProgram(std::move(args));
}

// Where one installation goes: the install directory given to the script
// (none: its default) and the user's folders it must find on its own.
struct Layout {
    const char* name;
    bool xdgVariables;   // false: no XDG_* set, so ~/.config, ~/.local/share, ~/Desktop
    std::string dirArg;  // relative to the temporary root; "" for the default
};

const Layout kLayouts[] = {
    {"default directory, no XDG variables", false, ""},
    // Blanks and the characters the Exec quoting must escape, and a desktop
    // folder named by user-dirs.dirs.
    {"odd directory, XDG folders", true, "My Apps/澜岳 \"wg\" $HOME `x`"},
};

struct Installed {
    fs::path dir;
    fs::path desktop;
    fs::path applications;
    std::vector<std::string> dirArgs;
};

Installed where(const TempHome& home, const Layout& layout) {
    Installed in;
    in.dir =
        layout.dirArg.empty() ? home.home() / ".local/opt/wordguard" : home.root() / layout.dirArg;
    if (!layout.dirArg.empty()) in.dirArgs.push_back(in.dir.string());
    in.desktop = layout.xdgVariables ? home.desktop() : home.home() / "Desktop";
    in.applications =
        layout.xdgVariables ? home.applications() : home.home() / ".local/share/applications";
    return in;
}

// The command a desktop entry runs, as a launcher splits it.
std::vector<std::string> execOf(const fs::path& file) {
    const auto entry = readDesktopEntry(file);
    const auto it = entry.find("Exec");
    if (it == entry.end()) return {};
    // The parser appends a target when the line takes none; there is none here.
    auto argv = expandExecLine(it->second, "<target>", entry).value_or(std::vector<std::string>{});
    if (!argv.empty() && argv.back() == "<target>") argv.pop_back();
    return argv;
}

// The quoting a strict launcher demands of an Exec value: only the string
// escapes \s \n \t \r \\; reserved characters only inside double quotes, and
// there '"', '`', '$' and '\' only behind a backslash.
bool quotedByTheRules(const std::string& value) {
    std::string exec;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            exec += value[i];
            continue;
        }
        if (++i == value.size()) return false;
        switch (value[i]) {
            case 's':
                exec += ' ';
                break;
            case 'n':
                exec += '\n';
                break;
            case 't':
                exec += '\t';
                break;
            case 'r':
                exec += '\r';
                break;
            case '\\':
                exec += '\\';
                break;
            default:
                return false;
        }
    }
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted && c == '\\') {
            if (++i == exec.size() ||
                std::string_view("\"`$\\").find(exec[i]) == std::string_view::npos)
                return false;
        } else if (quoted ? (c == '`' || c == '$')
                          : std::string_view("\t\n'\\><~|&;$*?#()`").find(c) !=
                                std::string_view::npos) {
            return false;
        }
    }
    return !quoted;
}

bool isExecutableFile(const fs::path& p) {
    return fs::is_regular_file(fs::symlink_status(p)) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::string> topLevelWebFilesButTheExtractionScript() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(WORDGUARD_WEB_DIR)) {
        if (e.is_regular_file() && e.path().filename() != "waibu.js")
            names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Install, LaysOutTheProgramAndEntriesThatStartIt) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        TempHome home;
        Unset dbus("DBUS_SESSION_BUS_ADDRESS");  // no desktop session of the real user is touched
        std::optional<Unset> config, data;
        if (!layout.xdgVariables) {
            config.emplace("XDG_CONFIG_HOME");
            data.emplace("XDG_DATA_HOME");
        }
        const Installed in = where(home, layout);

        const ScriptRun run = runInstall(in.dirArgs);
        ASSERT_EQ(run.exitCode, 0) << run.output;

        EXPECT_TRUE(isExecutableFile(in.dir / "wordguard"));
        EXPECT_TRUE(isExecutableFile(in.dir / "uninstall"));
        EXPECT_TRUE(isExecutableFile(in.dir / "wordguard-check"));
        EXPECT_EQ(listTree(in.dir / "Usdata/check"),
                  (std::vector<std::string>{"official-general.json", "official-shortvideo.json"}));
        EXPECT_EQ(readFile(in.dir / "wordguard.png"),
                  readFile(WORDGUARD_SOURCE_DIR "/resources/app-icon.png"));
        EXPECT_EQ(readFile(in.dir / ".wordguard-install").rfind("wordguard ", 0), 0u);
        const auto web = topLevelWebFilesButTheExtractionScript();
        EXPECT_EQ(listTree(in.dir / "Usdata/weblod"), web);
        for (const auto& name : web) {
            EXPECT_EQ(readFile(in.dir / "Usdata/weblod" / name),
                      readFile(fs::path(WORDGUARD_WEB_DIR) / name))
                << name;
        }

        const std::string program = (in.dir / "wordguard").string();
        const std::string uninstaller = (in.dir / "uninstall").string();
        struct Expected {
            fs::path file;
            std::vector<std::string> exec;
            const char* name;
        };
        const Expected entries[] = {
            {in.desktop / kDesktopShortcut, {program}, "澜岳vodiredod"},
            {in.applications / kApplicationEntries[0], {program}, "澜岳vodiredod"},
            {in.applications / kApplicationEntries[1],
             {"xdg-open", WORDGUARD_WEBSITE_URL},
             "澜岳vodiredod官网"},
            {in.applications / kApplicationEntries[2], {uninstaller}, "卸载澜岳vodiredod"},
            {in.applications / kUninstallEntry, {uninstaller}, "澜岳vodiredod"},
        };
        for (const auto& e : entries) {
            SCOPED_TRACE(e.file.string());
            ASSERT_TRUE(fs::is_regular_file(e.file));
            const auto entry = readDesktopEntry(e.file);
            EXPECT_EQ(execOf(e.file), e.exec);
            EXPECT_TRUE(quotedByTheRules(entry.count("Exec") ? entry.at("Exec") : ""))
                << readFile(e.file);
            EXPECT_EQ(entry.count("Type") ? entry.at("Type") : "", "Application");
            EXPECT_EQ(entry.count("Name") ? entry.at("Name") : "", e.name);
            EXPECT_NE(readFile(e.file).find(std::string("\nName[zh_CN]=") + e.name + "\n"),
                      std::string::npos);
            EXPECT_EQ(entry.count("Icon") ? entry.at("Icon") : "",
                      (in.dir / "wordguard.png").string());
        }
        // A desktop launcher runs only when it may be executed; the uninstall
        // entry is a record, not a second menu item.
        EXPECT_TRUE(isExecutableFile(in.desktop / kDesktopShortcut));
        EXPECT_EQ(readDesktopEntry(in.applications / kUninstallEntry).at("NoDisplay"), "true");
    }
}

TEST(Install, ThenUninstallLeavesNothingOfTheProgramBehind) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        TempHome home;
        Unset dbus("DBUS_SESSION_BUS_ADDRESS");
        std::optional<Unset> config, data;
        if (!layout.xdgVariables) {
            config.emplace("XDG_CONFIG_HOME");
            data.emplace("XDG_DATA_HOME");
        }
        const Installed in = where(home, layout);
        const auto before = listTree(home.root());

        ASSERT_EQ(runInstall(in.dirArgs).exitCode, 0);
        // What using the program leaves in its directory.
        writeFile(in.dir / "vizivev.ini", "[winfrom]\ncikuup=2024-5-1\n");
        writeFile(in.dir / "Usdata/gf10001.pakv16", "cache");
        writeFile(in.dir / "Usdata/tmp/ocrtmp.jpg", "jpeg");

        // The installed program running: a process table with one copy of it.
        const fs::path proc = home.root() / "proc";
        writeFile(proc / "4242/status", "Uid:\t" + std::to_string(::getuid()) + "\n");
        fs::create_symlink(in.dir / "wordguard", proc / "4242/exe");

        UninstallEnv env = UninstallEnv::forThisProcess();
        env.ownDirectory = in.dir.string() + "/";
        env.procRoot = proc;
        std::vector<pid_t> stopped;
        env.stopProcess = [&stopped](pid_t pid) {
            stopped.push_back(pid);
            return true;
        };
        SelfRemoval self;
        self.executable = (in.dir / "uninstall").string();
        std::vector<std::vector<std::string>> started;
        self.startDetached = [&started](const std::vector<std::string>& argv) {
            started.push_back(argv);
            return spawnDetached(argv);
        };
        int ended = 0;
        self.endProcess = [&ended] { ++ended; };

        UninstallStartup startup(std::move(env), std::move(self));
        startup.start();
        UninstallWindow* window = startup.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::mouseClick(window->button(kConfirmButtonId), Qt::LeftButton);

        EXPECT_EQ(window->windowTitle(), QString::fromUtf8(kUninstallingTitle));
        EXPECT_EQ(stopped, std::vector<pid_t>{4242});
        EXPECT_TRUE(window->report().directoryDeleted);
        EXPECT_FALSE(fs::exists(fs::symlink_status(in.dir)));
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].back(), (in.dir / "uninstall").string());
        EXPECT_EQ(ended, 1);

        fs::remove_all(proc);
        const auto after = listTree(home.root());
        const std::set<std::string> existed(before.begin(), before.end());
        for (const auto& p : after) {
            if (existed.count(p)) continue;
            // Folders the install created around the program's own may stay
            // (the menu folder 澜岳工坊 among them); no file may.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(home.root() / p)))
                << "left behind: " << p;
        }
    }
}

// Blocks until pid has ended; kills it first.
void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(Install, ReinstallKeepsTheUsersDataAndRefreshesProgramsAndPage) {
    TempHome home;
    Unset dbus("DBUS_SESSION_BUS_ADDRESS");
    const fs::path dir = home.installDir();
    ASSERT_EQ(runInstall({}).exitCode, 0);

    writeFile(dir / "vizivev.ini", "[winfrom]\nzsua=1\n");
    writeFile(dir / "Usdata/gr10001.pakv16", "personal list");
    writeFile(dir / "Usdata/weblod/dropped.js", "from an older version");
    // A link in the page folder to a directory of the user's: refreshing the
    // page removes the link and leaves what it points to.
    writeFile(home.root() / "canary/keep.txt", "mine");
    fs::create_directory_symlink(home.root() / "canary", dir / "Usdata/weblod/mine");

    // The installed uninstaller, started from its install directory, runs
    // during the reinstall, and its file is older than the build's, so the
    // reinstall has to replace a running program's file.
    const std::string exe = (dir / "uninstall").string();
    fs::last_write_time(exe, fs::last_write_time(exe) - std::chrono::hours(24 * 365));
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
    pid_t running = -1;
    ASSERT_EQ(::posix_spawn(&running, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    std::this_thread::sleep_for(500ms);
    int status = 0;
    ASSERT_EQ(::waitpid(running, &status, WNOHANG), 0)
        << "the installed uninstaller did not stay up";

    const ScriptRun again = runInstall({});
    const bool stillRunning = ::waitpid(running, &status, WNOHANG) == 0;
    killAndReap(running);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(stillRunning);

    EXPECT_EQ(readFile(dir / "vizivev.ini"), "[winfrom]\nzsua=1\n");
    EXPECT_EQ(readFile(dir / "Usdata/gr10001.pakv16"), "personal list");
    EXPECT_EQ(listTree(dir / "Usdata/weblod"), topLevelWebFilesButTheExtractionScript());
    EXPECT_EQ(readFile(home.root() / "canary/keep.txt"), "mine");
    EXPECT_TRUE(isExecutableFile(dir / "wordguard"));
    EXPECT_TRUE(isExecutableFile(dir / "uninstall"));
    // Replaced by the build's file, whose time the install keeps (to the second).
    const auto age =
        fs::last_write_time(WORDGUARD_BUILD_DIR "/bin/uninstall") - fs::last_write_time(exe);
    EXPECT_LT(std::chrono::abs(age), std::chrono::seconds(2));
    EXPECT_EQ(execOf(home.applications() / kUninstallEntry), std::vector<std::string>{exe});
}

// The uninstaller deletes the directory it lies in, so the installer puts it
// only into a directory of its own.
TEST(Install, RefusesDirectoriesThatAreNotTheProgramsOwn) {
    struct Case {
        const char* name;
        std::function<fs::path(const TempHome&)> dir;  // set up and returned
        const char* says;
    };
    const Case cases[] = {
        {"the root", [](const TempHome&) { return fs::path("/"); }, "into /"},
        {"the home directory", [](const TempHome& h) { return h.home(); }, "home directory"},
        {"above the home directory", [](const TempHome& h) { return h.root(); }, "home directory"},
        {"a link to the home directory",
         [](const TempHome& h) {
             fs::create_directory_symlink(h.home(), h.root() / "link");
             return h.root() / "link";
         },
         "home directory"},
        {"the desktop folder", [](const TempHome& h) { return h.desktop(); }, "desktop folder"},
        {"a folder of the user's",
         [](const TempHome& h) {
             writeFile(h.root() / "docs/keep.txt", "mine");
             return h.root() / "docs";
         },
         "not empty"},
        {"the shared prefix ~/.local, even while missing",
         [](const TempHome& h) { return h.home() / ".local"; },
         "a prefix that other programs install into"},
        {"a file",
         [](const TempHome& h) {
             writeFile(h.root() / "file", "mine");
             return h.root() / "file";
         },
         "not a directory"},
        {"a backslash in the name", [](const TempHome& h) { return h.root() / "a\\b"; },
         "may not hold"},
        {"a percent sign in the name", [](const TempHome& h) { return h.root() / "100%"; },
         "may not hold"},
        {"a second install beside the first",
         [](const TempHome& h) {
             EXPECT_EQ(runInstall({(h.root() / "first").string()}).exitCode, 0);
             return h.root() / "second";
         },
         "is installed in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        Unset dbus("DBUS_SESSION_BUS_ADDRESS");
        const fs::path dir = c.dir(home);
        const auto before = listTree(home.root());
        const std::string entryBefore = readFile(home.applications() / kUninstallEntry);

        const ScriptRun run = runInstall({dir.string()});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(listTree(home.root()), before);
        EXPECT_EQ(readFile(home.applications() / kUninstallEntry), entryBefore);
        EXPECT_FALSE(fs::exists("/.wordguard-install"));
    }
}

// A plain cmake --install checks its prefix the same way, before it copies anything.
TEST(Install, CmakeInstallGoesOnlyIntoADirectoryOfItsOwn) {
    TempHome home;
    writeFile(home.home() / ".local/bin/tool", "theirs");
    writeFile(home.home() / ".local/share/fonts/a.ttf", "theirs");
    const auto before = listTree(home.root());

    const ScriptRun shared = runProgram({WORDGUARD_CMAKE_COMMAND, "--install", WORDGUARD_BUILD_DIR,
                                         "--prefix", (home.home() / ".local").string()});
    EXPECT_NE(shared.exitCode, 0);
    EXPECT_NE(shared.output.find("refusing to install into"), std::string::npos) << shared.output;
    EXPECT_EQ(listTree(home.root()), before);

    const fs::path own = home.home() / ".local/opt/wordguard";
    const ScriptRun nested = runProgram(
        {WORDGUARD_CMAKE_COMMAND, "--install", WORDGUARD_BUILD_DIR, "--prefix", own.string()});
    ASSERT_EQ(nested.exitCode, 0) << nested.output;
    EXPECT_TRUE(isExecutableFile(own / "wordguard"));
    EXPECT_TRUE(fs::is_regular_file(own / ".wordguard-install"));
}

}  // namespace
}  // namespace wg::uninstall
