// The analysis (variants, noise, allow phrases, positions) on the dense case
// beside one Hyperscan scan of the same words, and its index build.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "check/analysis.h"
#include "word_corpus.h"

namespace {

using namespace wg;
using namespace wg::bench;

// Times the word-list analysis on one large synthetic text and sets it beside a Hyperscan scan of
// the same content. The benchmarks share the fixture that dense() builds, so their figures refer
// to the same words and text. The analysis benchmark builds its index before the timed loop and
// then analyses either the planted or the quiet text, while the build benchmark times the index
// construction by itself. Both texts are kept because comparing them shows what the planted words
// cost.
struct DenseCase {
    WordListPtr list;
    std::vector<std::u16string> allow;
    std::u16string text, quiet;  // quiet: the same text before planting
    std::string utf8;
    hs_database_t* db = nullptr;
};

// Built on the first call and kept until the process ends, so the references handed out stay valid
// for all benchmarks.
const DenseCase& dense() {
    static const DenseCase c = [] {
        DenseCase d;
        // One generator feeds the words, the quiet text and the planting in that order. An extra
        // draw in between would change everything after it, and the timings could no longer be
        // compared with earlier ones.
        std::mt19937 rng(42);
        const auto words = randomWords(rng, 20000);
        d.list = listFromWords(words);
        d.quiet = textWithoutHits(rng, 512 * 1024, *d.list);
        d.text = d.quiet;
        plantDense(rng, d.text, words);
        d.utf8 = toUtf8(d.text);
        d.db = compileHyperscan(*d.list);
        std::ifstream in(std::string(WORDGUARD_SOURCE_DIR) + "/data/allow-general.json");
        std::stringstream ss;
        ss << in.rdbuf();
        parseAllowPhrases(ss.str(), d.allow);
        return d;
    }();
    return c;
}

void BM_AnalysisHyperscanScan(benchmark::State& state) {
    const DenseCase& c = dense();
    // The size passed is in UTF-16 units although the scan reads the UTF-8 copy.
    scanWithHyperscan(state, c.db, c.utf8, c.text.size());
}

// dense 1: the dense text, 0: the same text without planted words; entries 0:
// without the plain check's entry list that the result carries along.
void BM_Analysis(benchmark::State& state) {
    const DenseCase& c = dense();
    AnalysisOptions options;
    options.variants = state.range(1) != 0;
    options.entries = state.range(2) != 0;
    // Built ahead of the loop, so its cost stays out of the analysis time.
    const auto index =
        AnalysisIndex::build(c.list, nullptr, c.allow, CheckScope::officialOnly, options);
    const std::u16string& text = state.range(0) ? c.text : c.quiet;
    size_t hits = 0, variantHits = 0;
    for (auto _ : state) {
        const auto result = index->analyze(text);
        hits = result.hits.size();
        // This count runs inside the timed loop, so its pass over the hits is part of the figure.
        variantHits = static_cast<size_t>(
            std::count_if(result.hits.begin(), result.hits.end(),
                          [](const auto& h) { return h.kind == HitKind::variant; }));
        benchmark::DoNotOptimize(result);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["variant_hits"] = static_cast<double>(variantHits);
    // Two bytes per UTF-16 unit: 524,288 units count as 1 MiB for each iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
}

void BM_AnalysisBuild20K(benchmark::State& state) {
    const DenseCase& c = dense();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            AnalysisIndex::build(c.list, nullptr, c.allow, CheckScope::officialOnly));
}

BENCHMARK(BM_AnalysisHyperscanScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analysis)
    ->ArgNames({"dense", "variants", "entries"})
    ->Args({1, 1, 1})
    ->Args({1, 1, 0})
    ->Args({1, 0, 0})
    ->Args({0, 1, 1})
    ->Args({0, 1, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysisBuild20K)->Unit(benchmark::kMillisecond);

}  // namespace
