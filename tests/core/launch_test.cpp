/*
 * Checks how processes are listed, ended and started, and how a link or file is handed to the
 * desktop. Lookups of processes and handlers run on made-up /proc and XDG trees in temporary
 * directories, while the restart and program tests fork real children and poll with time limits.
 * Those children belong to the test process, so each stays a zombie until waitpid collects it, and
 * its status can be collected only once. The later tests build on one another: Exec lines are
 * expanded first, then a handler is looked up through mimeapps.list, and finally openExternal
 * chooses between the desktop, that handler and the file manager.
 */
#include "platform/launch.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/text.h"
#include "platform/process.h"
#include "support/fake_proc.h"
#include "support/scoped_environment.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

using test::addProcess;
using test::ScopedEnvironment;
using test::TempDir;
using test::writeFile;

TEST(Restart, EndsOtherCopiesOfThisUserAndStartsByFullPath) {
    TempDir proc;
    const std::string exe = "/opt/wg/wordguard";
    addProcess(proc.path(), 100, exe, 1000);                 // this process
    addProcess(proc.path(), 101, exe, 1000);                 // second copy: ended
    addProcess(proc.path(), 102, exe + " (deleted)", 1000);  // replaced binary still running: ended
    addProcess(proc.path(), 103, exe, 1001);                 // another user's copy: kept
    addProcess(proc.path(), 104, "/usr/bin/wordguard", 1000);  // same name, other program: kept
    addProcess(proc.path(), 105, "/opt/wg/wordguard-old", 1000);
    std::filesystem::create_directories(proc / "self");
    writeFile(proc / "uptime", "1");

    // The third argument is the caller's own process id, which keeps 100 out of the plan although
    // its path and user match.
    const RestartPlan plan = planRestart(exe, 1000, 100, proc.path());
    std::vector<pid_t> ended = plan.processesToEnd;
    // Sorting first keeps the check independent of the order in which the plan lists the
    // processes.
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<pid_t>{101, 102}));
    EXPECT_EQ(plan.command, (std::vector<std::string>{exe}));
}

TEST(ListUserProcesses, AscendingIdsOfTheUserWithTheDeletedMarkTakenOff) {
    TempDir proc;
    // Entries are created out of order, and 30 and 4 would sort the other way round as text, so
    // the expected 4, 30 shows that ids are ordered as numbers.
    addProcess(proc.path(), 30, "/a/x (deleted)", 1000);  // replaced since it started
    addProcess(proc.path(), 4, "/a/y", 1000);
    addProcess(proc.path(), 100, "/a/x", 1001);       // another user's
    std::filesystem::create_directories(proc / "7");  // no program file shown (kernel thread)
    // The user matches here, so only the absent program file can keep 7 out of the list.
    writeFile(proc / "7/status", "Uid:\t1000\t1000\n");
    addProcess(proc.path(), 8, "/a/z", 1000);
    std::filesystem::remove(proc / "8/status");  // ended between the two reads
    addProcess(proc.path(), 9, "/a/w", 1000);
    // The program file exists but the Uid line holds no number, so the owner is unknown and the
    // process is left out.
    writeFile(proc / "9/status", "Name:\tw\nUid:\tnone\n");
    std::filesystem::create_directories(proc / "self");
    std::filesystem::create_directories(proc / "99999999999");  // no process id
    writeFile(proc / "uptime", "1");

    // An empty filter accepts every program, leaving the user id as the only selection.
    const auto all = listUserProcesses(1000, {}, proc.path());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].pid, 4);
    EXPECT_EQ(all[0].executable, "/a/y");
    EXPECT_EQ(all[1].pid, 30);
    EXPECT_EQ(all[1].executable, "/a/x");

    // The filter gets the path after the " (deleted)" mark is removed. That is why process 30,
    // whose link reads "/a/x (deleted)", matches a plain comparison.
    const auto wanted = [](const std::string& exe) { return exe == "/a/x"; };
    const auto mine = listUserProcesses(1000, wanted, proc.path());
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].pid, 30);
    const auto theirs = listUserProcesses(1001, wanted, proc.path());
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].pid, 100);
    // A process directory that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(listUserProcesses(1000, {}, proc / "missing").empty());
}

TEST(Restart, FindsARealProcessByExecutable) {
    // A copy of a sleeping program stands in for a second instance.
    TempDir dir;
    const auto copy = dir / "wordguard";
    // A private copy has a path no other process runs from, so the search cannot pick up an
    // unrelated sleep on the machine.
    std::filesystem::copy_file("/bin/sleep", copy);
    const pid_t child = ::fork();
    // If exec fails, the child must leave through _exit, or it would go on running the rest of the
    // tests as a second copy of this program.
    if (child == 0) {
        ::execl(copy.c_str(), "wordguard", "30", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    std::vector<pid_t> found;
    // Until exec has happened the child still shows the test program as its executable, so the
    // search is repeated, for at most 100 x 20 ms = 2 s.
    for (int i = 0; i < 100 && found.empty(); ++i) {
        found = findProcessesByExe(copy, ::getuid(), ::getpid());
        if (found.empty()) ::usleep(20000);
    }
    EXPECT_EQ(found, std::vector<pid_t>{child});
    endProcesses(found, 500);
    ::waitpid(child, nullptr, WNOHANG);
    // Signal 0 sends nothing and only asks whether the process exists. A zombie still counts as
    // existing, so the waitpid has to come before this check.
    EXPECT_EQ(::kill(child, 0), -1) << "the decoy is still running";
}

TEST(SpawnDetached, ReportsWhetherTheProgramStarted) {
    TempDir dir;
    const auto marker = dir / "ran";
    // The fourth word becomes $0 of the shell script. It holds quotes, spaces and a $x, so finding
    // it unchanged in the file shows that the arguments reach the program without passing through
    // another shell.
    EXPECT_TRUE(spawnDetached(
        {"/bin/sh", "-c", "echo \"$0\" > \"$1\"", "arg with 'quotes' $x", marker.string()}));
    // The shell creates the file for the redirection before echo writes to it. Existence alone is
    // therefore not enough, and a short pause follows the loop.
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) ::usleep(20000);
    ::usleep(50000);
    EXPECT_EQ(test::readFile(marker), "arg with 'quotes' $x\n");
    EXPECT_FALSE(spawnDetached({(dir / "no-such-program").string()}));
    EXPECT_FALSE(spawnDetached({}));
}

// Waits, without a time limit that matters, for cond; false after 30 s.
template <class Cond>
bool eventually(Cond cond) {
    // 1500 rounds of 20 ms make the 30 s.
    for (int i = 0; i < 1500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the last sleep, so a condition met during that sleep still counts.
    return cond();
}

// Starts exe with args; ignoreTerm makes it ignore SIGTERM (kept across exec).
pid_t startChild(const std::filesystem::path& exe, std::vector<std::string> args,
                 bool ignoreTerm = false, std::vector<std::string> environment = {}) {
    // The file name goes in as argv[0] before any pointers are taken, since inserting moves the
    // strings and would leave earlier pointers dangling.
    args.insert(args.begin(), exe.filename().string());
    std::vector<char*> argv;
    // The pointers borrow the strings of args, which must stay unchanged until exec. Both arrays
    // end in a null pointer, as exec requires.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
        // An empty list means that the child inherits the test's environment, not that it gets
        // none. With a list given, the child sees those variables and nothing else.
        if (environment.empty()) {
            ::execv(exe.c_str(), argv.data());
        } else {
            ::execve(exe.c_str(), argv.data(), envp.data());
        }
        ::_exit(127);
    }
    return child;
}

// A child's end as waitpid reports it, or -1 while it runs.
int endStatus(pid_t child) {
    // With WNOHANG, waitpid returns 0 while the child runs, which becomes -1 here. Getting a
    // status also reaps the child, so callers store the value if they need it more than once.
    int status = 0;
    return ::waitpid(child, &status, WNOHANG) == child ? status : -1;
}

bool isZombieOrGone(pid_t pid) {
    // The line reads "pid (name) state ...", and the name may itself hold spaces or brackets.
    // Searching for the last ")" finds the state even in "12 (a) b) Z", where the first one would
    // not.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No readable stat file means the process has gone. A zombie still has one, with Z as its
    // state.
    if (!std::getline(in, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 1, 2, " Z") == 0;
}

TEST(Restart, ProcessListKeepsOnlyProcessIds) {
    // Items that are not plain positive decimal numbers are dropped one by one without spoiling
    // the rest: "7 " fails on its space and "+8" on its sign. 2147483647 is the largest value a
    // 32-bit pid_t holds, so 2147483648 is dropped rather than wrapped to a negative id.
    const std::pair<std::string, std::vector<pid_t>> cases[] = {
        {"", {}},
        {"12", {12}},
        {"12,345,6", {12, 345, 6}},
        {"12,,x,-3,0,7 ,+8,9", {12, 9}},
        {"99999999999999999999,2147483647,2147483648", {2147483647}},
        {",5,", {5}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parseProcessList(text), want) << text;
}

TEST(Restart, WaitsForCopiesToEndAndKillsThoseThatDoNot) {
    // Copies of a sleeping program stand in for earlier copies of this one.
    TempDir dir;
    const auto copy = dir / "wordguard";
    std::filesystem::copy_file("/bin/sleep", copy);

    // One ends by itself: waited for, not killed, even while still a zombie.
    const pid_t ending = startChild(copy, {"1"});
    ASSERT_GT(ending, 0);
    // Another program is never waited for or touched, nor is this process.
    const pid_t bystander = startChild("/bin/sleep", {"30"});
    ASSERT_GT(bystander, 0);
    // The copy is recognised by its executable, which is right only after exec. Without this wait
    // the child could be taken for another program and not waited for.
    ASSERT_TRUE(eventually([&] { return !findProcessesByExe(copy, ::getuid(), 0).empty(); }));
    // The ids 0 and -1 are in the list because kill gives them a special meaning, the caller's
    // process group and every process it may signal. They must be ignored, like this process and
    // the bystander.
    std::vector<pid_t> killed = awaitProcessesEnd({::getpid(), 0, -1, ending, bystander}, copy,
                                                  ::getuid(), std::chrono::seconds(30));
    EXPECT_TRUE(killed.empty());
    const int status = endStatus(ending);
    // The copy sleeps for 1 s, well within the 30 s limit, and exits with 0. That the status can
    // still be read here also shows that awaitProcessesEnd did not reap the child; a -1 would fail
    // WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(endStatus(bystander), -1) << "the other program was ended";

    // One that ignores SIGTERM is killed once the wait is over.
    const pid_t stubborn = startChild(copy, {"30"}, true);
    ASSERT_GT(stubborn, 0);
    // The first copy has been reaped by now, so a match can only be the new child after its exec.
    ASSERT_TRUE(eventually([&] { return !findProcessesByExe(copy, ::getuid(), 0).empty(); }));
    // 300 ms is far shorter than the child's 30 s sleep, so the wait is sure to run out.
    killed =
        awaitProcessesEnd({stubborn, bystander}, copy, ::getuid(), std::chrono::milliseconds(300));
    // The returned ids are those that had to be killed, not all that were waited for; the
    // bystander is missing although it was passed in.
    EXPECT_EQ(killed, std::vector<pid_t>{stubborn});
    const int killedStatus = endStatus(stubborn);
    EXPECT_TRUE(WIFSIGNALED(killedStatus) && WTERMSIG(killedStatus) == SIGKILL) << killedStatus;
    EXPECT_EQ(endStatus(bystander), -1) << "the other program was ended";

    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, nullptr, 0);
    if (endStatus(stubborn) == -1) {
        ::kill(stubborn, SIGKILL);
        ::waitpid(stubborn, nullptr, 0);
    }
}

// The whole restart with real processes: the old copy restarts and lingers;
// a second copy ignores SIGTERM, a third ends on it.
TEST(Restart, NewCopyStartsOnlyAfterTheOldOnesEnded) {
    TempDir dir;
    const std::filesystem::path standin = WORDGUARD_RESTART_STANDIN;
    const auto environment = [&](const std::string& mode) {
        return std::vector<std::string>{"STANDIN_DIR=" + dir.path().string(),
                                        "STANDIN_WAIT_MS=4000", "STANDIN_MODE=" + mode,
                                        "PATH=/usr/bin:/bin"};
    };
    const pid_t stubborn = startChild(standin, {}, false, environment("stubborn"));
    const pid_t polite = startChild(standin, {}, false, environment("polite"));
    // Both copies must have reported ready before the old one starts. Otherwise the stubborn one
    // could be ended by a SIGTERM that arrives before it ignores that signal.
    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(dir / "stubborn-ready") &&
               std::filesystem::exists(dir / "polite-ready");
    }));

    const pid_t old = startChild(standin, {}, false, environment("old"));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "new"); }))
        << "the restarted copy never got going";
    // The new copy writes what it saw when it went on: the old process had ended, and the variable
    // was no longer in its environment.
    EXPECT_EQ(test::readFile(dir / "new"), "old-ended=1 variable=dropped");

    int status = 0;
    // This wait blocks until the old copy exits, and its exit code tells whether it could start
    // the new one.
    ASSERT_EQ(::waitpid(old, &status, 0), old);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the new copy did not start";
    // By the time the new copy went on, the others were gone too.
    status = endStatus(polite);
    // The signal shows which step ended each copy: the polite one went on SIGTERM, and SIGKILL was
    // used just for the one that ignored it. The test can read both because it is the parent of
    // both.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    status = endStatus(stubborn);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // Only a copy that is still running is killed. The blocking waitpid then returns soon in
    // either case, since it fails at once for a child already collected.
    for (pid_t p : {stubborn, polite}) {
        if (!isZombieOrGone(p)) ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
}

TEST(RunProgram, ReportsHowTheProgramEnded) {
    TempDir dir;
    // The file is written without execute permission, so it exists but cannot be started.
    writeFile(dir / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::vector<std::string> argv;
        ProgramOutcome want;
    };
    // A program that ran and ended badly, by exit code or by signal, is Failed. One that could not
    // be run at all is NotStarted, whether it is missing, not found in PATH, not executable or an
    // empty command.
    const Case cases[] = {
        {{"/bin/true"}, ProgramOutcome::Succeeded},
        {{"true"}, ProgramOutcome::Succeeded},  // found in PATH
        {{"/bin/sh", "-c", "exit 4"}, ProgramOutcome::Failed},
        {{"/bin/sh", "-c", "kill -9 $$"}, ProgramOutcome::Failed},
        {{(dir / "missing").string()}, ProgramOutcome::NotStarted},
        {{"wordguard-no-such-opener"}, ProgramOutcome::NotStarted},
        {{(dir / "not-executable").string()}, ProgramOutcome::NotStarted},
        {{}, ProgramOutcome::NotStarted},
    };
    for (const auto& c : cases) {
        // The last argument labels a failure; the empty command needs its own label because back()
        // on an empty vector is undefined.
        EXPECT_EQ(runProgram(c.argv, std::chrono::seconds(30)), c.want)
            << (c.argv.empty() ? "" : c.argv.back());
    }
}

TEST(RunProgram, LeavesALongRunnerRunningAndReapsItLater) {
    TempDir dir;
    const auto pidFile = dir / "pid";
    // Through exec, sleep takes over the shell's process and id, so the number written from $$ is
    // the id of the program that runProgram left behind.
    EXPECT_EQ(runProgram({"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 30", pidFile.string()},
                         std::chrono::milliseconds(200)),
              ProgramOutcome::StillRunning);
    ASSERT_TRUE(eventually([&] { return !test::readFile(pidFile).empty(); }));
    const pid_t runner = std::stoi(test::readFile(pidFile));
    EXPECT_EQ(::kill(runner, 0), 0) << "it was not left running";
    ::kill(runner, SIGKILL);
    // The killed runner stays a zombie until its parent collects it. Waiting for that state first
    // ensures there is something for the next run to reap.
    ASSERT_TRUE(eventually([&] { return isZombieOrGone(runner); }));
    // The next run collects it: no zombie stays behind.
    EXPECT_EQ(runProgram({"/bin/true"}, std::chrono::seconds(30)), ProgramOutcome::Succeeded);
    // A zombie keeps its /proc directory, so its absence proves that the process was reaped and
    // not merely dead.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(runner)));
}

TEST(SpawnDetached, SetsEnvironmentForThatProgramOnly) {
    TempDir dir;
    const auto marker = dir / "env";
    // The child's shell expands both variables: WG_ONE comes from the extra list, with its "=" and
    // comma intact, and HOME shows that the rest of the environment is still inherited.
    ASSERT_TRUE(spawnDetached({"/bin/sh", "-c", "echo \"$WG_ONE|$HOME\" > \"$0\"", marker.string()},
                              {{"WG_ONE", "a=b,c"}}));
    // echo ends with a newline, so once that is in the file the whole line has been written.
    ASSERT_TRUE(eventually([&] { return test::readFile(marker).find('\n') != std::string::npos; }));
    const char* home = std::getenv("HOME");
    EXPECT_EQ(test::readFile(marker), "a=b,c|" + std::string(home ? home : "") + "\n");
    EXPECT_EQ(std::getenv("WG_ONE"), nullptr);
}

TEST(ExecLine, ExpandsLikeTheDesktopEntryRules) {
    struct Case {
        std::string exec;
        std::optional<std::vector<std::string>> want;
    };
    // The target holds Chinese text, a space, quotes and an ampersand. It must arrive as one
    // unchanged argument, never split or unquoted by the rules meant for the Exec line.
    const std::string t = "https://例子.com/a b?x=1&y=\"2\"";
    // A field code inside quotes stays literal, so "%u" is kept and the target is appended because
    // nothing else took it; a line without a code gets it appended too. %i becomes two arguments,
    // %c the name, %% a percent sign, and %k disappears without leaving an empty argument. The \s
    // escape turns into a space before the line is split, so sh\s-c gives two words. An open quote
    // or a blank line gives no command.
    const Case cases[] = {
        {"firefox %u", std::vector<std::string>{"firefox", t}},
        {"/usr/bin/chromium --new-window %U",
         std::vector<std::string>{"/usr/bin/chromium", "--new-window", t}},
        {"\"/opt/My Browser/browser\" -x \"%u\"",
         std::vector<std::string>{"/opt/My Browser/browser", "-x", "%u", t}},
        {"browser", std::vector<std::string>{"browser", t}},
        {"browser %f --after", std::vector<std::string>{"browser", t, "--after"}},
        {"browser --url=%u", std::vector<std::string>{"browser", "--url=" + t}},
        {"browser %i %c %k %% %u",
         std::vector<std::string>{"browser", "--icon", "web", "Web", "%", t}},
        // In the file a literal backslash inside quotes is written \\\\ (both escape levels).
        {"\"a \\\"quoted\\\" \\\\\\\\ path\" %u",
         std::vector<std::string>{"a \"quoted\" \\ path", t}},
        {"sh\\s-c %u", std::vector<std::string>{"sh", "-c", t}},
        {"\"unterminated %u", std::nullopt},
        {"   ", std::nullopt},
    };
    const std::map<std::string, std::string> entry{{"Icon", "web"}, {"Name", "Web"}};
    for (const auto& c : cases) EXPECT_EQ(expandExecLine(c.exec, t, entry), c.want) << c.exec;
}

// A desktop session in a temporary tree: user and system lists, handlers.
struct FakeXdg {
    TempDir root;
    // These are paths only. No list or entry exists until a test writes one, so a fresh FakeXdg is
    // a session without handlers.
    XdgEnvironment env;
    FakeXdg() {
        env.configHome = root / "config";
        env.configDirs = {root / "etc-xdg"};
        env.dataHome = root / "data";
        env.dataDirs = {root / "usr-share"};
    }
    // The id may contain a subdirectory, such as "vendor/browser.desktop". The body supplies only
    // what differs between entries, since the group header and type are put in front.
    void desktopFile(const std::filesystem::path& dir, const std::string& id,
                     const std::string& body) {
        writeFile(dir / "applications" / id, "[Desktop Entry]\nType=Application\n" + body);
    }
};

TEST(HtmlHandler, UserChoiceBeatsSystemAndBrokenEntriesAreSkipped) {
    FakeXdg x;
    x.desktopFile(x.root / "usr-share", "sysbrowser.desktop", "Exec=sysbrowser %u\n");
    writeFile(x.root / "usr-share/applications/mimeapps.list",
              "[Default Applications]\ntext/html=sysbrowser.desktop\n");
    // The user has no list yet, so the system list decides.
    auto cmd = htmlHandlerCommand(x.env, "http://a/");
    ASSERT_TRUE(cmd);
    EXPECT_EQ(*cmd, (std::vector<std::string>{"sysbrowser", "http://a/"}));

    // The user's list names a missing entry, a hidden one, then a good one in a subdirectory.
    x.desktopFile(x.root / "data", "hidden.desktop", "Hidden=true\nExec=hidden %u\n");
    // An entry in a subdirectory is named in the lists with "-" in place of the slash:
    // vendor/browser.desktop is found as vendor-browser.desktop.
    x.desktopFile(x.root / "data", "vendor/browser.desktop",
                  "Exec=\"/opt/vendor browser\" --flag %U\n");
    writeFile(x.root / "config/mimeapps.list",
              "[Added Associations]\ntext/html=nope.desktop\n"
              "[Default "
              "Applications]\ntext/html=missing.desktop;hidden.desktop;vendor-browser.desktop;\n");
    // The Default Applications list is tried from left to right. The missing and hidden entries
    // are passed over instead of ending the search, and the user's third choice still wins over
    // the system's valid one.
    cmd = htmlHandlerCommand(x.env, "http://a/");
    ASSERT_TRUE(cmd);
    EXPECT_EQ(*cmd, (std::vector<std::string>{"/opt/vendor browser", "--flag", "http://a/"}));
}

TEST(HtmlHandler, NoneRegistered) {
    FakeXdg x;
    EXPECT_FALSE(htmlHandlerCommand(x.env, "http://a/"));
    writeFile(x.root / "config/mimeapps.list",
              "[Default Applications]\ntext/html=../../evil.desktop\n");
    // An id with path steps in it gives no handler, the same result as having no list.
    EXPECT_FALSE(htmlHandlerCommand(x.env, "http://a/"));
}

TEST(HtmlHandler, NoHomeReadsNoListOfTheWorkingDirectory) {
    FakeXdg x;
    // The entry and both lists lie where a lookup would land if an empty base directory were
    // joined with "mimeapps.list" or "applications/mimeapps.list" and so became relative to the
    // working directory.
    x.desktopFile(x.root.path(), "b.desktop", "Exec=browser %u\n");
    writeFile(x.root / "mimeapps.list", "[Default Applications]\ntext/html=b.desktop\n");
    writeFile(x.root / "applications/mimeapps.list",
              "[Default Applications]\ntext/html=b.desktop\n");
    x.env.configHome.clear();
    x.env.dataHome.clear();
    // The working directory is shared by the whole process. It is put back before the check, so
    // later tests do not start inside a temporary directory.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(x.root.path());
    const auto cmd = htmlHandlerCommand(x.env, "http://a/");
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(cmd);
}

using Paths = std::vector<std::filesystem::path>;

TEST(XdgEnvironment, RelativeValuesAreIgnored) {
    {
        // From "/x:rel:/y/::" the relative and empty items are dropped and the trailing slash is
        // cut, leaving /x and /y. If no item survives, as with "share:./s", the defaults apply.
        // Desktop names are lowercased.
        ScopedEnvironment env{{"HOME", "/h/"},
                              {"XDG_CONFIG_HOME", "/c//"},
                              {"XDG_CONFIG_DIRS", "/x:rel:/y/::"},
                              {"XDG_DATA_HOME", "data"},
                              {"XDG_DATA_DIRS", "share:./s"},
                              {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME:"}};
        const XdgEnvironment x = XdgEnvironment::fromEnvironment();
        EXPECT_EQ(x.home, "/h");
        EXPECT_EQ(x.configHome, "/c");
        EXPECT_EQ(x.configDirs, (Paths{"/x", "/y"}));
        EXPECT_EQ(x.dataHome, "/h/.local/share") << "relative: the default";
        EXPECT_EQ(x.dataDirs, (Paths{"/usr/local/share", "/usr/share"}))
            << "none left: the default";
        EXPECT_EQ(x.currentDesktops, (std::vector<std::string>{"ubuntu", "gnome"}));
    }
    {
        // An empty variable counts as unset. "~/data" is not expanded, as that is a shell's work;
        // it does not begin with a slash, so it is relative and ignored.
        ScopedEnvironment env{{"HOME", "/h"},
                              {"XDG_CONFIG_HOME", ""},
                              {"XDG_CONFIG_DIRS", nullptr},
                              {"XDG_DATA_HOME", "~/data"},
                              {"XDG_DATA_DIRS", ""},
                              {"XDG_CURRENT_DESKTOP", nullptr}};
        const XdgEnvironment x = XdgEnvironment::fromEnvironment();
        EXPECT_EQ(x.configHome, "/h/.config");
        EXPECT_EQ(x.configDirs, (Paths{"/etc/xdg"}));
        EXPECT_EQ(x.dataHome, "/h/.local/share");
        EXPECT_EQ(x.dataDirs, (Paths{"/usr/local/share", "/usr/share"}));
        EXPECT_TRUE(x.currentDesktops.empty());
    }
    {
        // No HOME: the password database's home directory.
        ScopedEnvironment env{{"HOME", nullptr}, {"XDG_CONFIG_HOME", nullptr}};
        const XdgEnvironment x = XdgEnvironment::fromEnvironment();
        const passwd* pw = ::getpwuid(::getuid());
        ASSERT_TRUE(pw && pw->pw_dir);
        // The expected value loses its trailing slashes, as a HOME of "/h/" does above, but a home
        // of "/" keeps its only character.
        std::string home = pw->pw_dir;
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        EXPECT_EQ(x.home, home);
        EXPECT_EQ(x.configHome, std::filesystem::path(home) / ".config");
    }
}

// Records what openExternal asks for and starts nothing. The three flags set what each attempt
// reports, which steers the fallback, and env is the session in which a handler is looked up.
class FakeLauncher : public DesktopLauncher {
  public:
    bool desktopWorks = true;
    XdgEnvironment env;
    std::vector<std::string> opened, revealed;
    std::vector<std::vector<std::string>> started;
    bool openWithDesktop(const std::string& t) override {
        opened.push_back(t);
        return desktopWorks;
    }
    bool revealWorks = true;
    bool handlerStarts = true;
    bool revealInFileManager(const std::string& p) override {
        revealed.push_back(p);
        return revealWorks;
    }
    bool startProgram(const std::vector<std::string>& argv) override {
        started.push_back(argv);
        return handlerStarts;
    }
    XdgEnvironment xdgEnvironment() override { return env; }
};

TEST(OpenExternal, BrowseRevealsAndOtherTargetsOpen) {
    FakeLauncher l;
    openExternal(u"BROWSE:///home/u/报告.txt", l);
    openExternal(u"browse://", l);
    openExternal(u"https://example.com/", l);
    EXPECT_EQ(l.revealed, (std::vector<std::string>{"/home/u/报告.txt", ""}));
    EXPECT_EQ(l.opened, (std::vector<std::string>{"https://example.com/"}));
    EXPECT_TRUE(l.started.empty());
}

TEST(OpenExternal, FallsBackToTheHtmlHandler) {
    FakeXdg x;
    x.desktopFile(x.root / "data", "b.desktop",
                  "Exec=\"/opt/b/browser\" --single-argument \"%u\" %u\n");
    writeFile(x.root / "config/mimeapps.list", "[Default Applications]\ntext/html=b.desktop\n");
    FakeLauncher l;
    // With the desktop refusing, openExternal has to look up the handler in env and start it
    // through startProgram.
    l.desktopWorks = false;
    l.env = x.env;
    openExternal(u"weird-scheme://x", l);
    ASSERT_EQ(l.started.size(), 1u);
    EXPECT_EQ(l.started[0], (std::vector<std::string>{"/opt/b/browser", "--single-argument", "%u",
                                                      "weird-scheme://x"}));

    // A target that would read as an option is never handed over.
    openExternal(u"--utility-cmd-prefix=/bin/sh", l);
    EXPECT_EQ(l.started.size(), 1u);

    // Only the paths are kept from this temporary FakeXdg, and no list was ever written below
    // them.
    l.env = FakeXdg().env;  // no handler: nothing happens
    openExternal(u"weird-scheme://y", l);
    EXPECT_EQ(l.started.size(), 1u);
}

// The caller learns whether anything was started, so the seller can be told.
TEST(OpenExternal, SaysWhetherAnythingStarted) {
    FakeXdg x;
    x.desktopFile(x.root / "data", "b.desktop", "Exec=/opt/b/browser %u\n");
    writeFile(x.root / "config/mimeapps.list", "[Default Applications]\ntext/html=b.desktop\n");
    // The first three flags set what the fake launcher reports, withHandler chooses a session with
    // or without b.desktop, and started is the expected answer. The two browse rows show that
    // revealing stands alone: it succeeds with desktop and handler both failing, and when it fails
    // neither of them is tried in its place.
    struct Case {
        const char* name;
        std::u16string target;
        bool desktop, handler, reveal, withHandler;
        bool started;
    };
    const Case cases[] = {
        {"desktop opens it", u"https://a/", true, true, true, true, true},
        {"the handler starts", u"https://a/", false, true, true, true, true},
        {"the handler cannot start", u"https://a/", false, false, true, true, false},
        {"no handler at all", u"https://a/", false, true, true, false, false},
        {"an option-like target", u"-x", false, true, true, true, false},
        {"empty", u"", false, true, true, true, false},
        {"a folder shown", u"browse:///home/u/a.txt", false, false, true, true, true},
        {"no file manager", u"browse:///home/u/a.txt", true, true, false, true, false},
    };
    for (const auto& c : cases) {
        FakeLauncher l;
        l.desktopWorks = c.desktop;
        l.handlerStarts = c.handler;
        l.revealWorks = c.reveal;
        l.env = c.withHandler ? x.env : FakeXdg().env;
        EXPECT_EQ(openExternal(c.target, l), c.started) << c.name;
    }
    EXPECT_EQ(toUtf8(openFailedMessage(u"https://a/商品")), "无法打开浏览器：https://a/商品");
    // A browse target gets the folder message, with the scheme removed whatever its case.
    EXPECT_EQ(toUtf8(openFailedMessage(u"Browse:///home/u/报告.html")),
              "无法打开文件夹：/home/u/报告.html");
}

// A child on pipes: what it is sent comes back, it sees the environment it
// was given, and a program that cannot run is an error naming it.
TEST(StartWithPipes, TalksToTheChildThroughItsStandardInputAndOutput) {
    // The script reads a single line, so the text sent must end in a newline.
    auto child = startWithPipes({"/bin/sh", "-c", "read line; echo \"$line $WG_PIPE_TEST\""},
                                {{"WG_PIPE_TEST", "环境"}});
    ASSERT_TRUE(child.has_value()) << child.error();
    const std::string line = "你好\n";
    ASSERT_EQ(::write(child->input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(child->input);
    std::string said;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[256];
    // A result of 0 means the child has closed its output, and a negative one usually that nothing
    // has arrived yet. The deadline keeps a silent child from hanging the test. Bytes are gathered
    // and compared only at the end, as a read may stop in the middle of a UTF-8 character.
    for (;;) {
        const ssize_t n = ::read(child->output, buffer, sizeof buffer);
        if (n > 0) {
            said.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || std::chrono::steady_clock::now() > giveUp) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // not blocking: try again
        }
    }
    ::close(child->output);
    int status = 0;
    // The caller owns the child: it closes both pipe ends and must collect the process itself.
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(said, "你好 环境\n");

    // The failure to run is known when the call returns, not first through an early end of the
    // output.
    const auto missing = startWithPipes({"/nonexistent/program"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("cannot run /nonexistent/program"), std::string::npos)
        << missing.error();
    EXPECT_FALSE(startWithPipes({}).has_value());
}

}  // namespace
}  // namespace wg
