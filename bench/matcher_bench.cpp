// The matcher against the plain walk it must agree with, and against one
// Hyperscan scan of the same text and words (what a single pass costs).
#include <benchmark/benchmark.h>
#include <hs/hs.h>
#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "check/matcher.h"
#include "common/text.h"
#include "detect/match_index.h"
#include "support/reference_matcher.h"
#include "word_corpus.h"

namespace {

using namespace wg;
using namespace wg::bench;

// Compares three ways of finding listed words in the same texts: the matcher, the reference walk
// and a single Hyperscan scan. getCase() prepares the five inputs together on first use, with each
// text held as UTF-16 for the matcher and the walk and as UTF-8 for Hyperscan. The benchmarks pick
// an input by its CaseId, passed as the benchmark argument. A separate benchmark times the build
// of the match index and reports its memory.
struct Case {
    std::shared_ptr<const WordList> list;
    std::u16string text;
    hs_database_t* db = nullptr;
    std::string utf8;
};

// Overwrites random stretches in place, so the text keeps its length. The last start is size - 8,
// so words of up to 8 units fit, and the text must hold at least 8 units or the subtraction wraps.
// Places are drawn independently, so a later word can overwrite an earlier one and fewer than
// count may survive.
void plant(std::mt19937& rng, std::u16string& text, const std::vector<std::u16string>& words,
           int count) {
    std::uniform_int_distribution<size_t> pos(0, text.size() - 8);
    std::uniform_int_distribution<size_t> which(0, words.size() - 1);
    for (int i = 0; i < count; ++i) {
        const auto& w = words[which(rng)];
        text.replace(pos(rng), w.size(), w);
    }
}

// The values index the vector in getCase(), so a new case also needs a larger vector there and an
// Arg in cases().
enum CaseId { Description10K, Planted1MiB, NoHits1MiB, HitHeavy64KiB, Dense1MiB };

const Case& getCase(int id) {
    static std::vector<Case> cases = [] {
        // The cases draw from one generator in sequence, so reordering them changes the texts of
        // the later ones.
        std::mt19937 rng(42);
        std::vector<Case> out(5);
        // (a) the demo official list against a product description of about 10 KB.
        std::ifstream in(std::string(WORDGUARD_SOURCE_DIR) + "/data/official-general.json");
        std::stringstream ss;
        ss << in.rdbuf();
        out[Description10K].list = parseWordList(toUtf16(ss.str()));
        std::vector<std::u16string> demoWords;
        for (const auto& e : out[Description10K].list->entries) demoWords.push_back(wordOf(e));
        out[Description10K].text = textWithoutHits(rng, 3400, *out[Description10K].list);
        plant(rng, out[Description10K].text, demoWords, 20);
        // (b), (c): 20,000 words against 1 MiB (512 Ki UTF-16 units).
        const auto words = randomWords(rng, 20000);
        const auto big = listFromWords(words);
        // The 20,000-word list is shared by pointer among four cases, and the quiet text is made
        // first because two others start as copies of it.
        out[NoHits1MiB].list = big;
        out[NoHits1MiB].text = textWithoutHits(rng, 512 * 1024, *big);
        out[Planted1MiB].list = big;
        out[Planted1MiB].text = out[NoHits1MiB].text;
        plant(rng, out[Planted1MiB].text, words, 50);
        // (d): a text made of nothing but words of the list.
        out[HitHeavy64KiB].list = big;
        // The loop below stops at the first length of 32 Ki units or more, so the text may run
        // over by part of a word.
        std::uniform_int_distribution<size_t> which(0, words.size() - 1);
        while (out[HitHeavy64KiB].text.size() < 32 * 1024)
            out[HitHeavy64KiB].text += words[which(rng)];
        // (e) dense: 1,200 distinct words of the list, each planted 20 times
        // (about one occurrence every 22 units), so the check removes about
        // 24,000 occurrences and rescans around every join.
        out[Dense1MiB].list = big;
        out[Dense1MiB].text = out[NoHits1MiB].text;
        {
            std::vector<std::u16string> present(words.begin(), words.end());
            // Shuffling before the cut takes 1,200 words from all over the list instead of its
            // first 1,200.
            std::shuffle(present.begin(), present.end(), rng);
            present.resize(1200);
            std::vector<std::u16string> planted;
            for (const auto& w : present) planted.insert(planted.end(), 20, w);
            std::shuffle(planted.begin(), planted.end(), rng);
            // Evenly spread, each at a random place inside its own slot so
            // that no two overlap.
            const size_t slot = out[Dense1MiB].text.size() / planted.size();
            // With 524,288 units and 24,000 words a slot is 21 units, so the offset runs from 0 to
            // 17 and a word of up to 4 units still ends inside its slot.
            std::uniform_int_distribution<size_t> jitter(0, slot - 4);
            for (size_t i = 0; i < planted.size(); ++i)
                out[Dense1MiB].text.replace(i * slot + jitter(rng), planted[i].size(), planted[i]);
        }
        // Runs last because the UTF-8 copy has to be taken from the finished text.
        for (auto& c : out) {
            c.db = compileHyperscan(*c.list);
            c.utf8 = toUtf8(c.text);
        }
        return out;
    }();
    return cases[static_cast<size_t>(id)];
}

const WordList& emptyList() {
    static const auto l = parseWordList(u"[]");
    return *l;
}

void BM_Matcher(benchmark::State& state) {
    const Case& c = getCase(static_cast<int>(state.range(0)));
    size_t hits = 0;
    for (auto _ : state) {
        const std::u16string r = matchWords(c.text, *c.list, emptyList(), CheckScope::officialOnly);
        // Counts opening braces in the result text as a measure of entries. The count is made
        // inside the timed loop.
        hits = r.empty() ? 0 : static_cast<size_t>(std::count(r.begin(), r.end(), u'{'));
        benchmark::DoNotOptimize(r);
    }
    state.counters["entries_hit"] = static_cast<double>(hits);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.text.size() * 2));
}

void BM_Walk(benchmark::State& state) {
    const Case& c = getCase(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh copy for each pass keeps the shared case unchanged whatever the walk does to its
        // argument. The copying is timed as well.
        std::u16string text = c.text;
        benchmark::DoNotOptimize(
            test::referenceMatch(text, *c.list, emptyList(), CheckScope::officialOnly));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.text.size() * 2));
}

void BM_HyperscanScan(benchmark::State& state) {
    const Case& c = getCase(static_cast<int>(state.range(0)));
    scanWithHyperscan(state, c.db, c.utf8, c.text.size());
}

void BM_BuildIndex20K(benchmark::State& state) {
    // Fetching the list here builds all the cases before the timing starts.
    const WordList& list = *getCase(NoHits1MiB).list;
    size_t bytes = 0;
    for (auto _ : state) {
        auto index = MatchIndex::build(list.entries);
        bytes = index->memoryBytes();
        benchmark::DoNotOptimize(index);
    }
    state.counters["index_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void cases(benchmark::internal::Benchmark* b) {
    b->ArgName("case")
        ->Arg(Description10K)
        ->Arg(Planted1MiB)
        ->Arg(NoHits1MiB)
        ->Arg(HitHeavy64KiB)
        ->Arg(Dense1MiB);
}

BENCHMARK(BM_Matcher)->Apply(cases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HyperscanScan)->Apply(cases)->Unit(benchmark::kMillisecond);
// The walk is limited to one iteration, so its figure is a single sample and not an average.
BENCHMARK(BM_Walk)->Apply(cases)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildIndex20K)->Unit(benchmark::kMillisecond);

}  // namespace
