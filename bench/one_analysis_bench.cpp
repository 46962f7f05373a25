// What the analysis sent with every check costs, side by side with the check
// alone (what answered first before it came along): a dense 20,000-character
// paste, and a 20-product batch whose pages and pictures are instant (so the
// time is the checks, the analyses and the bookkeeping alone). analysis 0:
// the plain check and its showjxc; more: also the analysis, as the core
// makes it (the paste: with its document and the page's jiancefenxi).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "check/analysis.h"
#include "check/check.h"
#include "check/matcher.h"
#include "common/json.h"
#include "common/text.h"
#include "core/batch.h"
#include "page/check_wire.h"
#include "page/page_scripts.h"
#include "platform/worker.h"
#include "support/tmp_dir.h"
#include "word_corpus.h"

namespace {

using namespace wg;
using namespace wg::bench;

std::string sourceFile(const char* name) {
    std::ifstream in(std::string(WORDGUARD_SOURCE_DIR) + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The demo official lists and the shipped allow phrases; text with a list
// word about every tenth character, every third one disguised.
struct Corpus {
    WordLibrary library;
    std::shared_ptr<const AnalysisIndex> index;
    std::u16string paste, record;

    Corpus() {
        const WordListPtr official =
            parseWordList(toUtf16(sourceFile("data/official-general.json")));
        library.replace(WordListId::OfficialGeneral, official);
        std::vector<std::u16string> allow;
        parseAllowPhrases(sourceFile("data/allow-general.json"), allow);
        index = AnalysisIndex::build(official, nullptr, std::move(allow), CheckScope::all);
        std::vector<std::u16string> words;
        for (const Json::Value& entry : official->entries) {
            std::u16string w = toUtf16(entry["jixianci"].asString());
            if (w.size() >= 2) words.push_back(std::move(w));
        }
        std::mt19937 rng(7);
        paste = dense(rng, 20000, *official, words);
        // A product: title, 20 pictures of 10 recognised lines, details, SKUs.
        std::u16string pictures;
        for (int p = 0; p < 20; ++p) {
            pictures += (p ? u"|@@@|" : u"") +
                        toUtf16("https://img.example.com/" + std::to_string(p) + ".jpg") + u"|@@|";
            for (int l = 0; l < 10; ++l) pictures += u"[" + dense(rng, 15, *official, words) + u"]";
        }
        record = dense(rng, 40, *official, words) + u"|||||" + pictures + u"|||||" +
                 dense(rng, 600, *official, words) + u"|||||" + u"|||||" +
                 dense(rng, 80, *official, words) + u"|||||";
    }

    static std::u16string dense(std::mt19937& rng, std::size_t units, const WordList& list,
                                const std::vector<std::u16string>& words) {
        std::u16string text = textWithoutHits(rng, units, list);
        std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
        for (std::size_t at = 2, n = 0; at + 8 < text.size(); at += 10, ++n) {
            const std::u16string& w = words[pick(rng)];
            if (n % 3 == 2)
                text.replace(at, w.size() + 1, w.substr(0, 1) + u"*" + w.substr(1));
            else
                text.replace(at, w.size(), w);
        }
        return text;
    }
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

// What the core adds to a check: the document of its shown text, with the
// check's own entries.
Json::Value documentOf(const CheckResult& result) {
    AnalysisIndex::Result analysed =
        analyzeShownText(*corpus().index, result.kind, result.shownText, false);
    analysed.entries = result.entries;
    Json::Value document = analysisJson(analysed, true);
    document["kind"] = toUtf8(checkKindWire(result.kind));
    document["scope"] = "all";
    return document;
}

// analysis 1: the analysis alone, 2: its document, 3: the page's script too.
void BM_DensePaste20K(benchmark::State& state) {
    const Corpus& c = corpus();
    const auto stage = state.range(0);
    std::size_t hits = 0;
    for (auto _ : state) {
        const CheckResult result =
            runCheck(checkRequestFromWire(u"wenan", c.paste, u"all"), c.library, nullptr);
        benchmark::DoNotOptimize(resultScript(result));
        if (stage == 1) {
            hits = analyzeShownText(*c.index, result.kind, result.shownText, false).hits.size();
        } else if (stage >= 2) {
            const Json::Value document = documentOf(result);
            hits = document["hits"].size();
            if (stage == 3)
                benchmark::DoNotOptimize(
                    checkAnalysisScript(result, toUtf16(compactJson(document))));
        }
    }
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_Batch20Products(benchmark::State& state) {
    const Corpus& c = corpus();
    const bool analysis = state.range(0) != 0;
    const auto check = [&](const CheckRequest& request, std::stop_token) {
        CheckResult r;
        r.kind = request.kind;
        r.shownText = c.record;
        r.entries = matchGeneralWords(c.record, c.library.snapshot(), request.scope);
        if (analysis) r.analysis = documentOf(r);
        return r;
    };
    BatchPlan links;
    for (int i = 1; i <= 20; ++i)
        links.links.push_back("https://shop.example.com/item/" + std::to_string(i) + ".html");
    for (auto _ : state) {
        test::TempDir dir;
        WorkerPool pool(1);
        BatchEnvironment env;
        env.dir = dir.path() / "batch";
        env.check = check;
        BatchRunner runner(std::move(env), pool);
        if (runner.start(links)) state.SkipWithError("start");
        runner.waitIdle(std::chrono::minutes(10));
        pool.shutdown();
    }
}

BENCHMARK(BM_DensePaste20K)->ArgName("analysis")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Batch20Products)->ArgName("analysis")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
