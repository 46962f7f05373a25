// What keeping a batch on disk costs: each item's bookkeeping (its result
// written, the queue rewritten) with an instant check, and the restore a
// restart begins with, for batches of 100 and 2000 items.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/batch.h"
#include "platform/worker.h"
#include "support/matched_entries.h"
#include "support/tmp_dir.h"

namespace {

using namespace wg;

CheckResult instantCheck(const CheckRequest& request, std::stop_token) {
    CheckResult r;
    r.kind = request.kind;
    r.shownText = u"标题 " + request.content + u"|||||主图|||||详情|||||||||||||||";
    static const MatchedEntries found = test::entriesOf(
        uR"([{"jixianci":"最好","fenlei":"最-类","shuoming":"绝对化用语","tihuan":"很好"}])");
    r.entries = found;
    return r;
}

BatchPlan links(int n) {
    BatchPlan plan;
    for (int i = 1; i <= n; ++i)
        plan.links.push_back("https://shop.example.com/item/" + std::to_string(i) + ".html");
    return plan;
}

// A whole batch with an instant check: the time is the bookkeeping alone.
void BM_BatchBookkeeping(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        test::TempDir dir;
        WorkerPool pool(1);
        BatchRunner runner({dir.path() / "batch", instantCheck, {}}, pool);
        if (runner.start(links(n))) state.SkipWithError("start");
        runner.waitIdle(std::chrono::minutes(10));
        pool.shutdown();
    }
    state.counters["items"] = n;
}

// A restart: the queue read back and every finished item's result found.
void BM_BatchRestore(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    test::TempDir dir;
    {
        WorkerPool pool(1);
        BatchRunner runner({dir.path() / "batch", instantCheck, {}}, pool);
        runner.start(links(n));
        runner.waitIdle(std::chrono::minutes(10));
        pool.shutdown();
    }
    WorkerPool pool(1);
    for (auto _ : state) {
        BatchRunner runner({dir.path() / "batch", instantCheck, {}}, pool);
        runner.restore();
        benchmark::DoNotOptimize(runner.state());
    }
}

// Wall time: the writes wait for the disk.
BENCHMARK(BM_BatchBookkeeping)
    ->Arg(100)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_BatchRestore)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
