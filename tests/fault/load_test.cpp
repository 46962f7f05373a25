// Load on the check path: many checks in flight at once, and checks while the
// page replaces the lists again and again.
#include <gtest/gtest.h>
#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "check/check.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "core/app_core.h"
#include "page/check_wire.h"
#include "support/reference_matcher.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

// How a check ended goes to the page beside its result.
bool isOutcomeScript(const std::u16string& s) {
    // Looks for the name with its opening bracket, so a longer function name that merely starts
    // the same way does not count.
    return s.find(std::u16string(wire::pageFunction::checkOutcome) + u"(") != std::u16string::npos;
}
// And so does its analysis.
bool isAnalysisScript(const std::u16string& s) {
    return s.find(std::u16string(wire::pageFunction::checkAnalysis) + u"(") != std::u16string::npos;
}

using namespace std::chrono_literals;

// Builds a list as JSON from the given words, each with a replacement, and then `filler` entries
// without one. At least one entry is needed, because the closing bracket is written over the last
// entry's comma.
std::u16string listJson(const std::vector<std::u16string>& words, int filler, int fillerBase) {
    std::u16string json = u"[";
    for (const auto& w : words) json += u"{\"jixianci\":\"" + w + u"\",\"tihuan\":\"替换\"},";
    // Words that never occur in the texts below, so the lists take some parsing.
    for (int i = 0; i < filler; ++i) {
        // The lists use bases further apart than their filler counts, so their fillers never
        // coincide: 40 from base 100 take 0x5064 to 0x508B, and base 200 starts at 0x50C8.
        const char16_t c = static_cast<char16_t>(0x5000 + fillerBase + i);
        json += u"{\"jixianci\":\"" + std::u16string{u'㐀', c} + u"\"},";
    }
    json.back() = u']';
    return json;
}

// The caller keeps its own pointer to the page, through which it reads the recorded scripts once
// the checks have run.
std::unique_ptr<AppCore> makeCore(const std::filesystem::path& dir,
                                  std::shared_ptr<PageScriptSink> page) {
    AppCoreOptions o;
    o.programDir = dir;
    o.endpoints = resolveEndpoints("http://127.0.0.1:9", nullptr);  // never asked
    o.page = std::move(page);
    return std::make_unique<AppCore>(std::move(o));
}

// Holds every check at its busy script until `needed` checks have reached it,
// which shows that that many run at the same time.
class GatedPage : public PageScriptSink {
  public:
    // `needed` must not exceed the number of pool threads: held checks occupy their threads, so a
    // further arrival could never come and the gate would open only by its timeout.
    explicit GatedPage(int needed) : needed_(needed) {}
    void runPageScript(const std::u16string& script) override {
        std::unique_lock lock(mutex_);
        // Recorded before the gate, so the busy script of a held check is in the list too.
        scripts_.push_back(script);
        if (script != checkBusyScript) return;
        // The count never goes down, so the gate stays open once reached: with `needed` at 8, the
        // eighth arrival releases the other seven and the ninth does not wait at all.
        ++arrived_;
        arrivedChanged_.notify_all();
        // The wait gives up the mutex while it sleeps, which lets the other checks in to be
        // counted. After 60 seconds the check goes on regardless, so the test fails with a message
        // instead of hanging.
        if (!arrivedChanged_.wait_for(lock, 60s, [&] { return arrived_ >= needed_; })) {
            timedOut_ = true;
        }
    }
    std::vector<std::u16string> scripts() {
        std::lock_guard lock(mutex_);
        return scripts_;
    }
    bool timedOut() {
        std::lock_guard lock(mutex_);
        return timedOut_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrivedChanged_;
    std::vector<std::u16string> scripts_;
    int needed_;
    int arrived_ = 0;
    bool timedOut_ = false;
};

TEST(CheckLoad, FiftyChecksAtOnceEachGetTheirOwnAnswer) {
    constexpr int checks = 50;
    test::TempDir dir;
    // The pool runs as many side by side as it has threads; the rest wait their turn.
    auto page = std::make_shared<GatedPage>(
        std::min<int>(checks, static_cast<int>(WorkerPool::defaultThreads)));
    auto core = makeCore(dir.path(), page);
    const std::vector<std::u16string> gfWords = {u"最好", u"第一",   u"顶级", u"极品", u"首选",
                                                 u"唯一", u"国家级", u"最佳", u"绝对", u"万能"};
    const std::vector<std::u16string> grWords = {u"秒杀", u"抢购", u"爆款", u"神器"};
    const std::vector<std::u16string> gfdyWords = {u"家人们", u"宝宝们", u"直播间", u"福利"};
    const std::vector<std::u16string> grdyWords = {u"绝绝子", u"YYDS", u"冲鸭"};
    const std::u16string json[4] = {listJson(gfWords, 40, 0), listJson(grWords, 40, 100),
                                    listJson(gfdyWords, 40, 200), listJson(grdyWords, 40, 300)};
    const WordListId ids[4] = {WordListId::OfficialGeneral, WordListId::PersonalGeneral,
                               WordListId::OfficialShortVideo, WordListId::PersonalShortVideo};
    for (int i = 0; i < 4; ++i) core->replaceWordList(ids[i], json[i]);
    // Taken after the four replacements, so the reference answers below come from the same lists
    // the checks will use.
    const auto lists = core->library().snapshot();

    std::map<std::u16string, int> expected;  // result script → times seen
    std::vector<CheckRequest> requests;
    const char16_t* scopes[] = {u"all", u"gf", u"my"};
    for (int k = 0; k < checks; ++k) {
        // Checks 3, 7, 11 and so on use the short-video lists. As the scope changes with k % 3,
        // every pairing of kind and scope comes up within twelve checks.
        const bool shortVideo = k % 4 == 3;
        std::vector<std::u16string> pool = shortVideo ? gfdyWords : gfWords;
        const auto& personal = shortVideo ? grdyWords : grWords;
        pool.insert(pool.end(), personal.begin(), personal.end());
        // A text of its own: its number and a subset of the words that
        // differs from check to check (lower-case ASCII where it can).
        std::u16string text = u"第" + toUtf16(std::to_string(k)) + u"号：";
        for (size_t j = 0; j < pool.size(); ++j) {
            // Picks two of any five neighbouring words: check 0 takes words 0, 2, 5, 7 and so on.
            // The pattern repeats every five checks, so it is the number in front that makes each
            // text unique.
            if ((k * 7 + static_cast<int>(j) * 3) % 5 < 2) {
                std::u16string w = pool[j];
                if (k % 2 && w == u"YYDS") w = u"yyds";
                text += w + u"，";
            }
        }
        const std::u16string kind = shortVideo ? u"dyks" : u"wenan";
        const std::u16string scope = scopes[k % 3];
        // The matcher works on a copy, so `text` stays as it is for both the expected script and
        // the request.
        std::u16string walked = text;
        const std::u16string entries =
            shortVideo ? test::referenceMatch(walked, *lists.officialShortVideo,
                                              *lists.personalShortVideo, checkScopeFromWire(scope))
                       : test::referenceMatch(walked, *lists.officialGeneral,
                                              *lists.personalGeneral, checkScopeFromWire(scope));
        // Two equal scripts could not be told apart when counting, so each expected answer must be
        // new to the map.
        ASSERT_TRUE(expected.emplace(resultScript(kind, entries, text), 0).second);
        requests.push_back(checkRequestFromWire(kind, text, scope));
    }

    for (auto& r : requests) core->startCheck(std::move(r));
    // The scripts are complete only when the pool is idle. The limit is longer than the page's own
    // 60 seconds, leaving time for a gate that gave up to be reported as such.
    ASSERT_TRUE(core->workers().waitIdle(120s));
    EXPECT_FALSE(page->timedOut()) << "the pool's threads did not all run checks at once";

    int busy = 0, outcomes = 0, analyses = 0, strange = 0;
    // Whatever is not a busy, outcome or analysis script must be, character for character, one of
    // the expected results. An answer that mixes one check's entries with another's text therefore
    // counts as strange.
    for (const auto& s : page->scripts()) {
        if (s == checkBusyScript) {
            ++busy;
        } else if (isOutcomeScript(s)) {
            ++outcomes;
        } else if (isAnalysisScript(s)) {
            ++analyses;
        } else if (auto it = expected.find(s); it != expected.end()) {
            ++it->second;
        } else {
            ++strange;
            ADD_FAILURE() << "an answer that no check asked for: " << toUtf8(s);
        }
    }
    EXPECT_EQ(busy, checks);
    EXPECT_EQ(outcomes, checks);
    EXPECT_EQ(analyses, checks);
    EXPECT_EQ(strange, 0);
    // The totals alone would not show one answer sent twice while another is lost; the count per
    // script does.
    for (const auto& [script, seen] : expected)
        EXPECT_EQ(seen, 1) << "answered " << seen << " times: " << toUtf8(script);
}

TEST(CheckLoad, ListsReplacedAThousandTimesWhileChecksRun) {
    constexpr int replacements = 1000;
    test::TempDir dir;
    class Page : public PageScriptSink {
      public:
        void runPageScript(const std::u16string& s) override {
            std::lock_guard lock(mutex);
            scripts.push_back(s);
        }
        std::mutex mutex;
        std::vector<std::u16string> scripts;
    };
    auto page = std::make_shared<Page>();
    auto core = makeCore(dir.path(), page);
    // Two versions of each list whose word order matters: a mix of the two,
    // or a list caught half-built, gives an answer neither version gives.
    const std::u16string gf[2] = {listJson({u"最好", u"第一名", u"顶级"}, 150, 0),
                                  listJson({u"第一", u"最好", u"最好的"}, 150, 400)};
    // The versions overlap on purpose: the body holds 秒杀神器, in which version 0 finds only 秒杀,
    // while version 1 lists the whole word and 神器 as well.
    const std::u16string gr[2] = {listJson({u"秒杀"}, 60, 800),
                                  listJson({u"秒杀神器", u"爆款", u"神器"}, 60, 900)};
    core->replaceWordList(WordListId::OfficialGeneral, gf[0]);
    core->replaceWordList(WordListId::PersonalGeneral, gr[0]);
    WordListPtr gfList[2], grList[2];
    for (int v = 0; v < 2; ++v) {
        // Parsed apart from the core, so the reference answers do not depend on what the core
        // holds at any moment.
        gfList[v] = parseWordList(gf[v]);
        grList[v] = parseWordList(gr[v]);
    }
    const std::u16string body = u"这是最好的第一名顶级秒杀神器爆款";

    std::atomic<bool> done{false};
    std::thread replacer([&] {
        for (int i = 1; i <= replacements; ++i) {
            // The personal list changes version at half the pace, so the rounds end on the pairs
            // 1/0, 0/1, 1/1 and 0/0 in turn. The two calls are separate and a check may fall
            // between them, which is why any pair of whole lists is a right answer.
            core->replaceWordList(WordListId::OfficialGeneral, gf[i % 2]);
            core->replaceWordList(WordListId::PersonalGeneral, gr[(i / 2) % 2]);
        }
        done = true;
    });
    int started = 0;
    while (!done) {
        // Only four checks are started before the pool is drained, which spreads them over the
        // replacements instead of piling them up in the queue. The running number gives each its
        // own text, by which a double answer is recognised later.
        for (int k = 0; k < 4; ++k) {
            core->startCheck(checkRequestFromWire(
                u"wenan", body + u"#" + toUtf16(std::to_string(started++)), u"all"));
        }
        ASSERT_TRUE(core->workers().waitIdle(60s));
    }
    replacer.join();

    // Every answer is one of the four pairs of whole lists, for its own text.
    std::set<std::u16string> answers;
    std::map<std::u16string, int> pairSeen;
    // Worked out once per pair from the body alone. This holds for every check because the added
    // "#" and number stand at the end and contain no listed word.
    std::u16string pairEntries[2][2];
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            std::u16string t = body;
            pairEntries[a][b] = test::referenceMatch(t, *gfList[a], *grList[b], CheckScope::all);
        }
    }
    int results = 0, wrong = 0;
    // Read without the page's mutex, which is fine only here: the pool is idle and the replacer
    // has been joined, so nothing adds scripts any more.
    for (const auto& s : page->scripts) {
        if (s == checkBusyScript || isOutcomeScript(s) || isAnalysisScript(s)) continue;
        ++results;
        bool matched = false;
        // The text is the part between the last "`,`" and the closing "`)".
        const auto from = s.rfind(u"`,`");
        // The 5 is the three characters of the separator plus the two of the closing: in a script
        // of 20 characters with the separator at 10, the text is the five from 13 to 17.
        const std::u16string text =
            from == std::u16string::npos ? u"" : s.substr(from + 3, s.size() - from - 5);
        for (int a = 0; a < 2 && !matched; ++a) {
            for (int b = 0; b < 2 && !matched; ++b) {
                // The whole script is rebuilt and compared, so kind, entries and text must all fit
                // one pair. Should two pairs give the same entries, the first is the one counted.
                if (s == resultScript(u"wenan", pairEntries[a][b], text)) {
                    matched = true;
                    ++pairSeen[toUtf16(std::to_string(a)) + u"/" + toUtf16(std::to_string(b))];
                }
            }
        }
        // The insert fails when this text was answered before. An answer that matched no pair is
        // not inserted, as the first condition already decides.
        if (!matched || !answers.insert(text).second) {
            ++wrong;
            // Prints the first four at most, while `wrong` goes on counting.
            if (wrong < 5) ADD_FAILURE() << "answer of no single version, or twice: " << toUtf8(s);
        }
    }
    // Together with no wrong answers this means one answer per check, since all the texts differ.
    EXPECT_EQ(results, started);
    EXPECT_EQ(wrong, 0);
    std::cout << started << " checks during " << replacements
              << " replacements of both lists; answers per version pair:";
    // The spread over the pairs depends on timing, so it is printed and not tested; "1/0" stands
    // for version 1 of the official list with version 0 of the personal one.
    for (const auto& [pair, n] : pairSeen) std::cout << " " << toUtf8(pair) << "=" << n;
    std::cout << "\n";
}

}  // namespace
}  // namespace wg
