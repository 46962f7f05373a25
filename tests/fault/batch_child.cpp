// A whole-shop batch as a process of its own, for a test that kills it.
//   fault_batch_child DIR start N   a new batch of N links
//   fault_batch_child DIR resume    carries on the batch left in DIR
// Prints "ready" once the batch is on disk and running, then each item's id
// once it is finished on disk, then "done" when the batch is done. Each check takes a few
// milliseconds and answers with a record that names its link.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/text.h"
#include "core/batch.h"
#include "fault/child_output.h"
#include "platform/worker.h"
#include "support/matched_entries.h"

int main(int argc, char** argv) {
    using namespace wg;
    using test::say;
    const std::string mode = argc > 2 ? argv[2] : "";
    if (!((mode == "start" && argc == 4) || (mode == "resume" && argc == 3))) {
        std::fprintf(stderr, "usage: %s DIR start N | DIR resume\n", argv[0]);
        return 2;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::set<std::string> told;
    WorkerPool workers(2);
    BatchEnvironment env;
    env.dir = argv[1];
    env.check = [](const CheckRequest& request, std::stop_token) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        CheckResult r;
        r.kind = request.kind;
        r.shownText = u"标题 " + request.content + u"|||||||||||||||||||||||||";
        r.entries = test::entriesOf(uR"([{"jixianci":"最好","fenlei":"最-类"}])");
        return r;
    };
    // Called after every change is on disk.
    env.onState = [&](const Json::Value& state) {
        std::lock_guard lock(mutex);
        for (const auto& item : state["items"]) {
            if (item["status"].asString() == "done" && told.insert(item["id"].asString()).second)
                say(item["id"].asString() + "\n");
        }
        if (state["state"].asString() == "done" && !done) {
            done = true;
            finished.notify_all();
        }
    };
    BatchRunner runner(std::move(env), workers);
    runner.restore();
    if (mode == "start") {
        BatchPlan plan;
        for (int i = 1; i <= std::stoi(argv[3]); ++i)
            plan.links.push_back("https://shop.example/item/" + std::to_string(i));
        if (runner.start(plan)) return 1;
    } else {
        runner.resumeRestored();
    }
    // The batch is on disk from here on: the kills fall while it runs.
    say("ready\n");
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    say("done\n");
    lock.unlock();
    workers.shutdown();
    return 0;
}
