// A full or read-only data directory during a library download: every cache
// file and the settings file is either the old one or the new one, nothing is
// left half-written, and the download counts as done only when it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "common/text.h"
#include "core/library_manager.h"
#include "fault/fault_support.h"
#include "platform/config.h"
#include "platform/settings.h"
#include "support/tmp_dir.h"
#include "wordlib/library_cache.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

// The disk: this many more bytes fit, then every write fails with failErrno;
// or, with failCall set, only that write call (counted from 0) fails.
std::atomic<long long> bytesLeft{0};
std::atomic<int> failErrno{ENOSPC};
std::atomic<int> failCall{-1};
std::atomic<int> calls{0};

ssize_t limitedWrite(int fd, const void* data, size_t size) {
    const long long left = bytesLeft.load();
    const int call = calls++;
    if (left <= 0 || call == failCall) {
        errno = failErrno.load();
        return -1;
    }
    const ssize_t n = ::write(fd, data, std::min<size_t>(size, static_cast<size_t>(left)));
    if (n > 0) bytesLeft -= n;
    return n;
}

class DiskLimit {
  public:
    DiskLimit(long long bytes, int error, int failingCall = -1) {
        bytesLeft = bytes;
        failErrno = error;
        failCall = failingCall;
        calls = 0;
        setFileWriteFunction(limitedWrite);
    }
    ~DiskLimit() { setFileWriteFunction(nullptr); }
};

struct DiskFaults : ::testing::Test {
    test::TempDir prog;
    test::ScriptedService service;  // outlives the server that calls it
    test::RawServer server;
    const test::ListSet small = test::smallLists();
    const test::ListSet large = test::largeLists();
    const std::string user{test::faultUser};
    std::string oldSettings;
    std::vector<std::string> oldFiles, newFiles;

    void SetUp() override {
        service.setLibrary("B", test::libraryReply(large, user, test::dayOne));
        server.setHandler(service.handler());
        std::filesystem::create_directories(prog / "Usdata");
        // Today's version A, and settings that say a download is due.
        for (size_t i = 0; i < 4; ++i) {
            test::writeFile(test::cachePath(prog.path(), i),
                            test::cacheBytes(small, i, user, test::dayOne));
            oldFiles.push_back(test::cacheBytes(small, i, user, test::dayOne));
            newFiles.push_back(test::cacheBytes(large, i, user, test::dayOne));
        }
        oldSettings = iniWithValue(iniWithValue("", settingsSection, "zsua", "1"), settingsSection,
                                   "cikuup", "0");
        test::writeFile(prog / "vizivev.ini", oldSettings);
        oldFiles.push_back(oldSettings);
        newFiles.push_back(iniWithValue(oldSettings, settingsSection, "cikuup", test::dayOne));
    }

    std::vector<std::string> files() { return test::libraryFiles(prog.path()); }
};

TEST_F(DiskFaults, FullDiskLeavesOldOrNewFilesAndClaimsNothing) {
    long long sizes[5];
    for (size_t i = 0; i < 5; ++i) sizes[i] = static_cast<long long>(newFiles[i].size());
    const long long caches = sizes[0] + sizes[1] + sizes[2] + sizes[3];
    struct Case {
        const char* name;
        long long bytes;
        int error;
        int failingFile = -1;  // only this file's write fails
    };
    const Case cases[] = {
        {"read-only (write refused at once)", 0, EROFS},
        {"full from the start", 0, ENOSPC},
        {"one byte", 1, ENOSPC},
        {"first file short by one", sizes[0] - 1, ENOSPC},
        {"first file exactly", sizes[0], ENOSPC},
        {"second file half", sizes[0] + sizes[1] / 2, ENOSPC},
        {"last cache file short by one", caches - 1, EIO},
        {"cache files fit, settings do not", caches, ENOSPC},
        {"settings short by one", caches + sizes[4] - 1, ENOSPC},
        {"everything fits", caches + sizes[4], ENOSPC},
        {"a disk error on the second file only", 1LL << 40, EIO, 1},
        {"a disk error on the last file only", 1LL << 40, EIO, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < 5; ++i) {
            test::writeFile(i < 4 ? test::cachePath(prog.path(), i) : prog / "vizivev.ini",
                            oldFiles[i]);
        }

        WorkerPool workers;
        WordLibrary library;
        ServiceClient client(resolveEndpoints(server.origin().c_str(), nullptr));
        LibraryContext ctx;
        ctx.programDir = prog.path();
        ctx.client = &client;
        ctx.library = &library;
        ctx.today = [] { return std::string(test::dayOne); };
        LibraryManager manager(ctx, workers);
        {
            DiskLimit disk(c.bytes, c.error, c.failingFile);
            manager.downloadWordLibraries(LibraryUser{toUtf16(user), u"B"});
        }

        // Files are written in list order, each with one write call, then
        // the settings: each one that fit is new, the rest are the old ones,
        // whole. Only a download that wrote all four lists is recorded as
        // today's.
        const auto now = files();
        long long used = 0;
        bool allNew = true;
        for (size_t i = 0; i < 5; ++i) {
            used += sizes[i];
            const bool fits =
                c.failingFile < 0 ? used <= c.bytes : static_cast<int>(i) != c.failingFile;
            allNew = allNew && fits;
            EXPECT_EQ(now[i], allNew || (i < 4 && fits) ? newFiles[i] : oldFiles[i])
                << "file " << i;
        }
        EXPECT_EQ(test::strayFiles(prog.path()), std::vector<std::string>{});
        EXPECT_EQ(readSettingIn(prog.path(), "vizivev.ini", "cikuup"), allNew ? test::dayOne : "0");
        EXPECT_EQ(readSettingIn(prog.path(), "vizivev.ini", "zsua"), "1");
        // The lists in memory are the ones on disk, each whole.
        EXPECT_TRUE(manager.libraryReady());
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(library.get(test::listOrder[i])->entries.size(),
                      now[i] == newFiles[i] ? 300u : (i == 0 ? 2u : 1u))
                << "list " << i;
        }
    }

    // With room again, the next download goes through.
    WorkerPool workers;
    WordLibrary library;
    ServiceClient client(resolveEndpoints(server.origin().c_str(), nullptr));
    LibraryContext ctx{
        prog.path(), &client, &library, {}, [] { return std::string(test::dayOne); }};
    LibraryManager manager(ctx, workers);
    manager.downloadWordLibraries(LibraryUser{toUtf16(user), u"B"});
    EXPECT_EQ(files(), newFiles);
}

TEST_F(DiskFaults, WritesReportFailureAndLeaveNoTemporaryFile) {
    const auto path = test::cachePath(prog.path(), 0);
    for (long long bytes : {0LL, 3LL}) {
        DiskLimit disk(bytes, ENOSPC);
        EXPECT_FALSE(writeCacheFile(path, u"QUJDREVG"));
        EXPECT_FALSE(writeSettingIn(prog.path(), "vizivev.ini", "cikuup", "x"));
        EXPECT_FALSE(replaceFileAtomically(prog / "other", "abcdef"));
    }
    EXPECT_EQ(files(), oldFiles);
    EXPECT_EQ(test::strayFiles(prog.path()), std::vector<std::string>{});
}

// The real thing: directories without write permission. Root writes through
// permission bits, so as root the download runs as the user nobody.
TEST_F(DiskFaults, ReadOnlyDirectoriesKeepEverything) {
    std::vector<std::string> argv;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root without setpriv: permission bits would not stop "
                            "root's writes (the injected failures above still run)";
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    for (const std::string& a :
         {std::string(WORDGUARD_FAULT_CHILD), prog.path().string(), server.origin(), user,
          std::string("once"), std::string("B"), std::string(test::dayOne)})
        argv.push_back(a);
    std::filesystem::permissions(prog / "Usdata", std::filesystem::perms(0555));
    std::filesystem::permissions(prog.path(), std::filesystem::perms(0555));

    test::ChildProcess child(argv);
    ASSERT_TRUE(child.started());
    const std::string out = child.readUntil("\n", 60s);
    const int status = child.wait(false);
    std::filesystem::permissions(prog.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(prog / "Usdata", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    if (::geteuid() == 0 && out.empty() && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "could not switch to the user nobody (setpriv exit " << WEXITSTATUS(status)
                     << ")";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The old lists still load; nothing was written or left behind.
    EXPECT_EQ(out, "ready=1 gf=2\n");
    EXPECT_EQ(files(), oldFiles);
    EXPECT_EQ(test::strayFiles(prog.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace wg
