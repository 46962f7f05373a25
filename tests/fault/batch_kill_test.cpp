// A whole-shop batch killed with SIGKILL again and again: every item it had
// finished stays finished with its whole result, the queue always reads, and
// the next start carries on until every item is done.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "fault/fault_support.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

constexpr int items = 60;

Json::Value readJson(const std::filesystem::path& file) {
    const std::string text = test::readBytes(file);
    return text == "<missing>" ? Json::Value() : parseJsonText(toUtf16(text));
}

std::set<std::string> idsIn(const std::string& out) {
    std::set<std::string> ids;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            ids.insert(line);
    return ids;
}

TEST(KilledBatch, NothingFinishedIsLostAndTheNextStartCarriesOn) {
    unsigned seed = std::random_device{}();
    if (const char* s = std::getenv("WORDGUARD_FAULT_SEED"))
        seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    std::cout << "seed " << seed << " (WORDGUARD_FAULT_SEED=" << seed << " repeats the delays)\n";
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay(5, 60);

    test::TempDir dir;
    const auto batchDir = dir.path() / "batch";
    std::set<std::string> finished;  // what some run reported finished
    int kills = 0;
    bool done = false;
    for (int round = 0; round < 200 && !done; ++round) {
        std::vector<std::string> args{WORDGUARD_BATCH_CHILD, batchDir.string()};
        if (round == 0) {
            args.emplace_back("start");
            args.push_back(std::to_string(items));
        } else {
            args.emplace_back("resume");
        }
        test::ChildProcess child(args);
        ASSERT_TRUE(child.started());
        ASSERT_NE(child.readUntil("ready\n", 30s).find("ready\n"), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
        const int status = child.wait(true);
        const std::string out = child.readUntil("<end>", 5s);
        done = out.find("done\n") != std::string::npos;
        if (WIFSIGNALED(status)) ++kills;
        const auto reported = idsIn(out);
        finished.insert(reported.begin(), reported.end());

        // The queue reads, and every item ever reported finished has its
        // whole result on disk (the mark of a finished item), for its own link.
        const Json::Value queue = readJson(batchDir / "queue.json");
        ASSERT_TRUE(queue.isObject() && queue["items"].isArray()) << "round " << round;
        ASSERT_EQ(queue["items"].size(), static_cast<unsigned>(items)) << "round " << round;
        for (const auto& item : queue["items"]) {
            const std::string id = item["id"].asString();
            const Json::Value result = readJson(batchDir / "items" / (id + ".json"));
            if (finished.count(id)) {
                ASSERT_TRUE(result.isObject())
                    << "round " << round << ": item " << id << " was lost";
            }
            if (!result.isObject()) continue;
            ASSERT_EQ(result["status"].asString(), "done") << "round " << round << ": item " << id;
            ASSERT_EQ(result["shown"].asString(),
                      "标题 https://shop.example/item/" + id + "|||||||||||||||||||||||||")
                << "round " << round << ": item " << id;
            ASSERT_EQ(result["entries"].size(), 1u);
        }
        // Besides the queue and the results, only what a killed write leaves.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(batchDir)) {
            if (!entry.is_regular_file()) continue;
            auto name = entry.path().lexically_relative(batchDir).generic_string();
            // A temporary file: the final name and six more characters.
            if (name.size() > 7 && name[name.size() - 7] == '.' && !name.ends_with(".json"))
                name.resize(name.size() - 7);
            const bool known = name == "queue.json" ||
                               (name.starts_with("items/") && name.ends_with(".json") &&
                                name.find_first_not_of("0123456789", 6) == name.size() - 5);
            ASSERT_TRUE(known) << "round " << round << ": " << name;
        }
    }
    std::cout << kills << " kills before the batch was done\n";
    ASSERT_TRUE(done) << "the batch never finished";
    EXPECT_GT(kills, 0);
    const Json::Value queue = readJson(batchDir / "queue.json");
    EXPECT_EQ(queue["state"].asString(), "done");
    for (const auto& item : queue["items"]) EXPECT_EQ(item["status"].asString(), "done");
}

}  // namespace
}  // namespace wg
