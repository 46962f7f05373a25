// The program killed with SIGKILL at random moments while it downloads its
// lists, 200 times: every cache file and the settings file is always the old
// or the new version, never half-written, and what a killed write leaves
// behind is a temporary file the program never reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "common/text.h"
#include "core/library_manager.h"
#include "fault/fault_support.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

constexpr int rounds = 200;

unsigned seedForRun() {
    if (const char* s = std::getenv("WORDGUARD_FAULT_SEED"))
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

TEST(KilledDownload, FilesAreAlwaysOldOrNew) {
    const unsigned seed = seedForRun();
    std::cout << "seed " << seed << " (WORDGUARD_FAULT_SEED=" << seed << " repeats the delays)\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    test::TempDir prog;
    std::filesystem::create_directories(prog / "Usdata");
    const std::string user(test::faultUser);
    const test::ListSet small = test::smallLists();
    const test::ListSet large = test::largeLists();
    // Two sign-ins on two days, so every file, the settings too, has two
    // versions that differ: A (key "A", day one) and B (key "B", day two).
    test::ScriptedService service;  // outlives the server that calls it
    test::RawServer server;
    service.setLibrary("A", test::libraryReply(small, user, test::dayOne));
    service.setLibrary("B", test::libraryReply(large, user, test::dayTwo));
    server.setHandler(service.handler());
    std::vector<std::string> versionA, versionB;
    for (size_t i = 0; i < 4; ++i) {
        versionA.push_back(test::cacheBytes(small, i, user, test::dayOne));
        versionB.push_back(test::cacheBytes(large, i, user, test::dayTwo));
    }
    versionA.push_back(test::settingsWithCikuup(test::dayOne));
    versionB.push_back(test::settingsWithCikuup(test::dayTwo));
    const std::filesystem::path paths[5] = {
        test::cachePath(prog.path(), 0), test::cachePath(prog.path(), 1),
        test::cachePath(prog.path(), 2), test::cachePath(prog.path(), 3), prog / "vizivev.ini"};
    for (size_t i = 0; i < 5; ++i) test::writeFile(paths[i], versionA[i]);

    // Each round starts with the other sign-in than the last, so that the
    // first cycle already changes the files.
    const auto childArgs = [&](bool bFirst) {
        std::vector<std::string> args{WORDGUARD_FAULT_CHILD, prog.path().string(), server.origin(),
                                      user, "loop"};
        for (const bool b : {bFirst, !bFirst}) {
            args.push_back(b ? "B" : "A");
            args.emplace_back(b ? test::dayTwo : test::dayOne);
        }
        return args;
    };
    // One download cycle (a request, four cache files and the settings, each
    // synced to disk) takes as long as this disk makes it: measure it, and
    // let the kills fall anywhere in the first cycle and a bit beyond.
    long cycleUs = 0;
    {
        test::ChildProcess child(childArgs(false));
        ASSERT_NE(child.readUntil("ready\n", 30s).find("ready\n"), std::string::npos);
        child.readUntil(".", 30s);
        const auto start = std::chrono::steady_clock::now();
        child.readUntil(".....", 60s);
        cycleUs = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count() /
                                    4);
    }
    std::uniform_int_distribution<long> delay(0, cycleUs * 3 / 2);
    std::cout << "one download cycle takes about " << cycleUs << " us\n";

    int mixed = 0, cyclesDone = 0, killedInFirstCycle = 0;
    for (int round = 0; round < rounds; ++round) {
        test::ChildProcess child(childArgs(round % 2 == 0));
        ASSERT_TRUE(child.started());
        ASSERT_NE(child.readUntil("ready\n", 30s).find("ready\n"), std::string::npos);
        const long us = delay(rng);
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        const int status = child.wait(true);
        const std::string out = child.readUntil("<end>", 5s);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "round " << round << ": the child ended by itself, status " << status;
        const int cycles = static_cast<int>(std::count(out.begin(), out.end(), '.'));
        cyclesDone += cycles;
        killedInFirstCycle += cycles == 0;

        int newer = 0;
        for (size_t i = 0; i < 5; ++i) {
            const std::string now = test::readBytes(paths[i]);
            const bool ok = now == versionA[i] || now == versionB[i];
            ASSERT_TRUE(ok) << "round " << round << " (delay " << us << " us, seed " << seed
                            << "): " << paths[i].filename() << " is neither version, " << now.size()
                            << " bytes";
            newer += now == versionB[i];
        }
        mixed += newer != 0 && newer != 5;
        for (const auto& stray : test::strayFiles(prog.path())) {
            ASSERT_TRUE(test::isTemporaryName(stray))
                << "round " << round << ": unexpected file " << stray;
        }
    }
    const size_t leftovers = test::strayFiles(prog.path()).size();
    std::cout << rounds << " kills: " << killedInFirstCycle << " in the first download cycle, "
              << cyclesDone << " cycles completed in all, " << mixed
              << " times the files were a mix of both versions, " << leftovers
              << " temporary files left behind\n";

    // The program still works on what the kills left: a download and load.
    WorkerPool workers;
    WordLibrary library;
    ServiceClient client(resolveEndpoints(server.origin().c_str(), nullptr));
    LibraryContext ctx{
        prog.path(), &client, &library, {}, [] { return std::string(test::dayTwo); }};
    LibraryManager manager(ctx, workers);
    manager.downloadWordLibraries(LibraryUser{toUtf16(user), u"B"});
    EXPECT_TRUE(manager.libraryReady());
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(test::readBytes(paths[i]), versionB[i]);
}

}  // namespace
}  // namespace wg
