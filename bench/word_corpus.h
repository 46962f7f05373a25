#pragma once
// Synthetic lists and texts for the matcher benches: random CJK words, a
// text of about 1 MiB in which none of them occurs, the dense plant of 1,200
// distinct words 20 times each, and one Hyperscan database of the same words
// as the single-scan baseline.
#include <benchmark/benchmark.h>
#include <hs/hs.h>
#include <json/json.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "detect/match_index.h"
#include "wordlib/word_library.h"

namespace wg::bench {

inline constexpr char16_t wordFirst = 0x4E00, wordLast = 0x7FFF;  // words use these
inline constexpr char16_t textLast = 0x9FA5;                      // texts may use up to here

inline WordListPtr listFromWords(const std::vector<std::u16string>& words) {
    Json::Value arr(Json::arrayValue);
    for (const auto& w : words) {
        Json::Value e(Json::objectValue);
        e["jixianci"] = toUtf8(w);
        e["fenlei"] = "测试";
        arr.append(e);
    }
    return parseWordList(toUtf16(compactJson(arr)));
}

// The words as UTF-8 literals in one block-mode database; null on failure.
inline hs_database_t* compileHyperscan(const WordList& list) {
    std::vector<std::string> words;
    for (const auto& e : list.entries) {
        const std::u16string w = wordOf(e);
        if (!w.empty()) words.push_back(toUtf8(w));
    }
    std::vector<const char*> exprs;
    std::vector<size_t> lens;
    std::vector<unsigned> flags(words.size(), 0), ids(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        exprs.push_back(words[i].data());
        lens.push_back(words[i].size());
        ids[i] = static_cast<unsigned>(i);
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* err = nullptr;
    if (hs_compile_lit_multi(exprs.data(), flags.data(), ids.data(), lens.data(),
                             static_cast<unsigned>(words.size()), HS_MODE_BLOCK, nullptr, &db,
                             &err) != HS_SUCCESS) {
        hs_free_compile_error(err);
        return nullptr;
    }
    return db;
}

inline std::vector<std::u16string> randomWords(std::mt19937& rng, size_t count) {
    std::uniform_int_distribution<int> len(2, 4), ch(wordFirst, wordLast);
    std::vector<std::u16string> words;
    for (size_t i = 0; i < count; ++i) {
        std::u16string w;
        for (int k = len(rng); k > 0; --k) w.push_back(static_cast<char16_t>(ch(rng)));
        words.push_back(w);
    }
    return words;
}

// Random CJK text in which no word of the list occurs: the first unit of
// every accidental hit is replaced by one that no word uses.
inline std::u16string textWithoutHits(std::mt19937& rng, size_t units, const WordList& list) {
    std::uniform_int_distribution<int> ch(wordFirst, textLast), free(wordLast + 1, textLast);
    std::u16string text(units, u' ');
    for (auto& c : text) c = static_cast<char16_t>(ch(rng));
    list.index->automaton.scan(text, [&](int32_t id, size_t end) {
        text[end + 1 - static_cast<size_t>(list.index->automaton.patternLength(id))] =
            static_cast<char16_t>(free(rng));
    });
    return text;
}

// 1,200 distinct words of the list, each planted 20 times, evenly spread and
// never overlapping.
inline void plantDense(std::mt19937& rng, std::u16string& text,
                       const std::vector<std::u16string>& words) {
    std::vector<std::u16string> present(words.begin(), words.end());
    std::shuffle(present.begin(), present.end(), rng);
    present.resize(std::min<size_t>(1200, present.size()));
    std::vector<std::u16string> planted;
    for (const auto& w : present) planted.insert(planted.end(), 20, w);
    std::shuffle(planted.begin(), planted.end(), rng);
    const size_t slot = text.size() / planted.size();
    std::uniform_int_distribution<size_t> jitter(0, slot - 4);
    for (size_t i = 0; i < planted.size(); ++i)
        text.replace(i * slot + jitter(rng), planted[i].size(), planted[i]);
}

// The baseline of every ratio: one Hyperscan scan of the UTF-8 text per
// iteration, counting matches; bytes are counted as the UTF-16 text's.
inline void scanWithHyperscan(benchmark::State& state, const hs_database_t* db,
                              const std::string& utf8, size_t utf16Units) {
    hs_scratch_t* scratch = nullptr;
    if (!db || hs_alloc_scratch(db, &scratch) != HS_SUCCESS) {
        state.SkipWithError("hyperscan database");
        return;
    }
    size_t matches = 0;
    auto onMatch = [](unsigned, unsigned long long, unsigned long long, unsigned,
                      void* ctx) -> int {
        ++*static_cast<size_t*>(ctx);
        return 0;
    };
    for (auto _ : state) {
        matches = 0;
        hs_scan(db, utf8.data(), static_cast<unsigned>(utf8.size()), 0, scratch, onMatch, &matches);
    }
    hs_free_scratch(scratch);
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf16Units * 2));
}

}  // namespace wg::bench
