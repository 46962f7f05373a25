// Escaping a long shown text for the result call: every check pays this once.
#include <benchmark/benchmark.h>

#include <string>

#include "page/page_scripts.h"

static void BM_EscapeForPage(benchmark::State& state) {
    std::u16string text;
    while (text.size() < static_cast<size_t>(state.range(0)))
        text += u"这是最好的产品\"'`${}\\\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(wg::escapeForPage(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
}
BENCHMARK(BM_EscapeForPage)->Arg(10 << 10)->Arg(1 << 20);
