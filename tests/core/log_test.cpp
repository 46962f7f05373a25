// The support log: whole lines, rotation at the size, many writers at once,
// and a directory it cannot write to.
#include "common/log.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/library_manager.h"
#include "platform/app_dirs.h"
#include "platform/config.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;

// A final line break adds no empty last entry, so the size of the result is the number of lines
// written. An empty text gives an empty vector.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Used with regex_match, so it must cover a line from end to end. The category needs at least one
// character that is not a space, which is why an empty one has to be written as a mark of its own.
const std::regex lineForm(
    R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (DEBUG|INFO|WARN|ERROR) \S+ .*)");

TEST(SupportLog, OneLineOfTimeLevelCategoryAndMessagePerCall) {
    TempDir dir;
    LogFile log;
    ASSERT_TRUE(log.open(dir / "wordguard.log"));
    log.write(LogLevel::Info, "library", "the four lists are loaded");
    // Each line break character becomes one space. The message holds three of them, so the line
    // expected below has one space in the middle and two at its end.
    log.write(LogLevel::Warning, "ocr", "line one\nline two\r\n");
    log.write(LogLevel::Error, "", "no category");
    log.write(LogLevel::Debug, "x", std::string(20000, 'a'));
    log.write(LogLevel::Info, "text", "识别失败 \xE6\x9C\x80");
    // The log is still open here, so a line must have reached the file by the time write returns.
    const auto lines = linesOf(readFile(dir / "wordguard.log"));
    // A message split at its own line breaks would give more than five lines. The assertion also
    // guards the indexing below.
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, lineForm)) << line;
    EXPECT_TRUE(lines[0].ends_with(" INFO library the four lists are loaded")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" WARN ocr line one line two  ")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" ERROR - no category")) << lines[2];
    // The bound covers the whole line, time and category included, and 20000 letters would go far
    // past it.
    EXPECT_LT(lines[3].size(), 9000u) << "a long message is cut";
    EXPECT_TRUE(lines[4].ends_with(" INFO text 识别失败 最")) << lines[4];
}

TEST(SupportLog, WritesNothingBeforeOpenOrAfterClose) {
    TempDir dir;
    LogFile log;
    log.write(LogLevel::Error, "app", "before");
    // The directory must stay empty: a write without a path creates no file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    ASSERT_TRUE(log.open(dir / "a.log"));
    log.write(LogLevel::Info, "app", "while open");
    log.close();
    // After close a write must not reopen the file by its old name; the single line counted below
    // shows that.
    EXPECT_FALSE(log.isOpen());
    log.write(LogLevel::Info, "app", "after");
    const auto lines = linesOf(readFile(dir / "a.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("while open"));
}

TEST(SupportLog, RotatesAtTheSizeAndKeepsThreeOlderFiles) {
    TempDir dir;
    const auto file = dir / "wordguard.log";
    // At most 1000 bytes in a file, and three older files beside the current one.
    LogFile log(LogFileOptions{1000, 3});
    ASSERT_TRUE(log.open(file));
    const int total = 200;  // about 60 bytes each: far more than four files hold
    for (int i = 0; i < total; ++i) log.write(LogLevel::Info, "t", "line " + std::to_string(i));

    // The suffixes stop at 3: the oldest file is dropped at a rotation, not renamed once more.
    EXPECT_FALSE(std::filesystem::exists(dir / "wordguard.log.4"));
    // Oldest file first; together they hold the last lines, in order, each whole.
    std::vector<std::string> kept;
    // A higher number is an older file, so reading from .3 down to the bare name gives the lines
    // in the order they were written.
    for (const char* name :
         {"wordguard.log.3", "wordguard.log.2", "wordguard.log.1", "wordguard.log"}) {
        ASSERT_TRUE(std::filesystem::exists(dir / name)) << name;
        const std::string text = readFile(dir / name);
        EXPECT_LE(text.size(), 1000u) << name;
        // The current file may have been started a moment ago and hold a single line, so only the
        // older ones must be nearly full. A line is shorter than 100 bytes, so a file that rotates
        // only when the next line does not fit ends above 900.
        if (std::string_view(name) != "wordguard.log") {
            EXPECT_GT(text.size(), 900u) << name << ": a file is filled before it rotates";
        }
        for (const auto& line : linesOf(text)) {
            EXPECT_TRUE(std::regex_match(line, lineForm)) << line;
            kept.push_back(line.substr(line.rfind(' ') + 1));
        }
    }
    ASSERT_FALSE(kept.empty());
    // The lines kept must be the newest ones without a gap. If 90 were kept, first would be 110
    // and the numbers would have to run from 110 to 199. A lost, repeated or swapped line shifts
    // one of them.
    const int first = total - static_cast<int>(kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], std::to_string(first + static_cast<int>(i)));
}

TEST(SupportLog, ConcurrentWritersProduceWholeLines) {
    TempDir dir;
    // Files enough that nothing rotates away, small enough to rotate often.
    LogFile log(LogFileOptions{16 * 1024, 100});
    // 4000 lines of some 40 bytes make about 160,000 bytes, so roughly ten files: several
    // rotations, and far fewer than the 100 older files allowed.
    ASSERT_TRUE(log.open(dir / "w.log"));
    constexpr int writers = 8;
    constexpr int perWriter = 500;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // The log is shared by reference, while w is copied because the loop changes it as the
        // threads run.
        threads.emplace_back([&log, w] {
            for (int i = 0; i < perWriter; ++i)
                log.write(LogLevel::Info, "w" + std::to_string(w), "line " + std::to_string(i));
        });
    }
    // All writers must be done before the directory is read, or a rotation could rename files
    // during the walk.
    for (auto& t : threads) t.join();

    std::map<std::string, std::vector<int>> seen;
    int files = 0;
    // The order of a directory walk is unspecified, so the numbers are sorted before they are
    // checked.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        for (const auto& line : linesOf(readFile(entry.path()))) {
            std::smatch m;
            // Nothing may follow the number. Two lines run together either fail here or leave a
            // number missing in the count below.
            ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(.* INFO (w\d) line (\d+))")))
                << line;
            seen[m[1]].push_back(std::stoi(m[2]));
        }
    }
    EXPECT_GT(files, 5) << "the writers raced through rotations";
    ASSERT_EQ(seen.size(), static_cast<size_t>(writers));
    for (auto& [writer, numbers] : seen) {
        // Once sorted, each writer's numbers must be exactly 0 to 499. The size check finds a lost
        // line, and the comparison by index finds one that was written twice in place of another.
        std::sort(numbers.begin(), numbers.end());
        ASSERT_EQ(numbers.size(), static_cast<size_t>(perWriter)) << writer;
        for (int i = 0; i < perWriter; ++i) EXPECT_EQ(numbers[i], i) << writer;
    }
}

TEST(SupportLog, DirectoryItCannotWriteToDropsLinesUntilItCan) {
    TempDir dir;
    // A regular file in the path blocks every user. Permission bits would not do, because a
    // privileged account may ignore them.
    test::writeFile(dir / "file", "a file where the directory should be");
    LogFile blocked;
    EXPECT_FALSE(blocked.open(dir / "file/wordguard.log"));
    blocked.write(LogLevel::Error, "app", "dropped");  // no crash, no exception

    LogFile later;
    const auto logDir = dir / "not-yet";
    // open does not create the missing parent directory. It fails but keeps the path, which the
    // writes below depend on.
    EXPECT_FALSE(later.open(logDir / "wordguard.log"));
    later.write(LogLevel::Error, "app", "dropped");
    std::filesystem::create_directory(logDir);
    // This write tries the path again and succeeds without a second call of open.
    later.write(LogLevel::Info, "app", "kept");
    const auto lines = linesOf(readFile(logDir / "wordguard.log"));
    // The line written while the directory was missing is gone for good, not held back and added
    // later.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("kept"));
    EXPECT_TRUE(later.isOpen());
}

TEST(SupportLog, FollowsTheNameWhenTheFileIsRemoved) {
    TempDir dir;
    LogFile log;
    ASSERT_TRUE(log.open(dir / "a.log"));
    log.write(LogLevel::Info, "app", "one");
    // On POSIX systems an open handle goes on writing to a file that no longer has a name. The
    // next write therefore has to notice the removal and create the file again.
    std::filesystem::remove(dir / "a.log");
    log.write(LogLevel::Info, "app", "two");
    const auto lines = linesOf(readFile(dir / "a.log"));
    // "one" went with the removed file, so the new one starts with "two".
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("two"));
}

// A word-library service that answers with `reply`, or a closed port.
struct ListService {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    explicit ListService(std::string reply) {
        // The path is a regular expression, hence the escaped dot. The handler keeps its own copy
        // of the reply, since the constructor's parameter is gone when requests arrive.
        server.Get(R"(/jxc/app/appget\.html)",
                   [reply](const httplib::Request&, httplib::Response& r) {
                       r.set_content(reply, "application/json");
                   });
        // The port is taken before the thread starts, so origin() is right as soon as the
        // constructor returns.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(5ms);
    }
    ~ListService() {
        // stop makes the blocking listen call return. Joining first would wait forever, and
        // destroying a thread that was not joined ends the program.
        server.stop();
        thread.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Downloads the lists of user 7 with a login key that must never be logged;
// returns what the support log got.
std::string downloadAndLog(const std::string& origin, const std::filesystem::path& prog) {
    TempDir logDir;
    EXPECT_TRUE(supportLog().open(logDir / "wordguard.log"));
    {
        // The block ends the life of these objects before the log is closed. The context holds
        // pointers to the client and the library, so both are declared ahead of the manager and
        // outlive it.
        WorkerPool pool;
        WordLibrary library;
        ServiceClient client(resolveEndpoints(origin.c_str(), nullptr));
        LibraryContext ctx;
        ctx.programDir = prog;
        ctx.client = &client;
        ctx.library = &library;
        // A fixed day keeps the run independent of the real date.
        ctx.today = [] { return std::string("2026-1-5"); };
        LibraryManager manager(ctx, pool);
        manager.downloadWordLibraries(LibraryUser{u"7", u"login-key-SECRET"});
    }
    // The support log is shared by the whole process, so it must not stay open on this test's
    // directory.
    supportLog().close();
    return readFile(logDir / "wordguard.log");
}

TEST(SupportLog, ListFailuresAreLoggedWithoutTheLoginKey) {
    TempDir prog;
    // With the directory in place, the network is the one thing that can fail in the first half.
    std::filesystem::create_directories(prog / "Usdata");
    std::string port;
    {
        ListService gone("");
        // Despite its name the variable holds the whole origin, scheme and address included.
        port = gone.origin();
    }  // nothing listens there now
    std::string log = downloadAndLog(port, prog.path());
    EXPECT_NE(log.find("WARN library list download failed: curl "), std::string::npos) << log;
    EXPECT_NE(log.find("WARN library list download incomplete"), std::string::npos) << log;
    // The user's key contains this word, so a message that quoted the key would show up here.
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;

    // A reply with every list, but no Usdata to write the cache files into.
    std::filesystem::remove_all(prog / "Usdata");
    // All four lists are in the reply, so the download itself is complete and the failure moves on
    // to writing the files.
    ListService lists(R"({"gfck":"x","grck":"x","gfdyck":"x","grdyck":"x"})");
    log = downloadAndLog(lists.origin(), prog.path());
    // The 7 in the file name is the user's id.
    EXPECT_NE(log.find("ERROR library cannot write the cache file gf7.pakv16"), std::string::npos)
        << log;
    EXPECT_NE(log.find("WARN library the lists could not be loaded"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

TEST(SupportLog, OpensBelowUsdataLogs) {
    TempDir prog;
    const AppDirs dirs = appDirsFor(prog.path());
    EXPECT_EQ(dirs.logDir, prog / "Usdata/logs");
    EXPECT_EQ(supportLogFile(dirs), prog / "Usdata/logs/wordguard.log");
    // The program directory starts out empty, so Usdata/logs has to be created on the way. A plain
    // LogFile would fail on the missing directory.
    ASSERT_TRUE(openSupportLog(dirs));
    logInfo("app", "opened");
    supportLog().close();
    logInfo("app", "closed");
    const auto lines = linesOf(readFile(supportLogFile(dirs)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" INFO app opened"));

    // With a regular file named Usdata, no logs directory can be made below it.
    test::writeFile(prog / "blocked/Usdata", "a file where the data directory should be");
    EXPECT_FALSE(openSupportLog(appDirsFor(prog / "blocked")));
    logInfo("app", "nowhere to go");  // dropped, nothing else happens
    // Closed after the failed open too, so that the shared log does not carry this path into later
    // tests.
    supportLog().close();
}

}  // namespace
}  // namespace wg
