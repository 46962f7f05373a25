// The matcher against the plain walk that defines it.
#include "check/matcher.h"

#include <gtest/gtest.h>

#include <json/writer.h>

#include <random>

#include "common/text.h"
#include "page/check_wire.h"
#include "support/reference_matcher.h"

namespace wg {
namespace {

// The words are pasted into the JSON unescaped, so they must not contain a quote or a backslash.
// The size is 1 while only the bracket is there, which keeps the comma away from the first entry;
// no words at all give "[]".
WordList listOf(std::initializer_list<const char*> words) {
    std::string json = "[";
    for (const char* w : words)
        json += std::string(json.size() > 1 ? "," : "") + "{\"jixianci\":\"" + w + "\"}";
    // The result is dereferenced unchecked: a list built here has to parse.
    return *parseWordList(toUtf16(json + "]"));
}

// The same single-key text that listOf builds. The matcher reports the entry itself, not just its
// word, so the expected result is made of these.
std::string entryJson(const char* word) {
    return std::string("{\"jixianci\":\"") + word + "\"}";
}

TEST(Matcher, WalkExamples) {
    struct Case {
        const char* name;
        // The text is searched with the official and personal lists under the given scope. The
        // wanted entries are joined by commas with none at the end, and remaining is what is left
        // once the found words are taken out.
        std::u16string text;
        WordList official, personal;
        std::u16string scope;
        std::string want;
        std::u16string remaining;
    };
    // Words are taken in list order, each from the text the earlier ones left. In the first row
    // 最好的最 loses 最好 and becomes 的最, where 最 is still found, leaving 的. A word must occur exactly
    // as written to count, but its removal then ignores ASCII case: "ABC abc" keeps only the
    // space. The removal is a single pass, so "aabb" without "ab" stays "ab".
    const Case cases[] = {
        {"contained word still found outside", u"最好的最", listOf({"最好", "最"}), listOf({}),
         u"all", entryJson("最好") + "," + entryJson("最"), u"的"},
        {"contained word gone with the longer", u"最好", listOf({"最好", "最"}), listOf({}), u"all",
         entryJson("最好"), u""},
        {"shorter first takes it", u"最好", listOf({"最", "最好"}), listOf({}), u"all",
         entryJson("最"), u"好"},
        {"count is case-sensitive", u"abc", listOf({"ABC"}), listOf({}), u"all", "", u"abc"},
        {"removal ignores ASCII case", u"ABC abc", listOf({"ABC"}), listOf({}), u"all",
         entryJson("ABC"), u" "},
        {"one pass, the join stays", u"aabb", listOf({"ab"}), listOf({}), u"all", entryJson("ab"),
         u"ab"},
        {"join found by a later word", u"A最好B", listOf({"最好", "AB"}), listOf({}), u"all",
         entryJson("最好") + "," + entryJson("AB"), u""},
        {"adjacent removals make one join", u"A最好最好B", listOf({"最好", "AB"}), listOf({}),
         u"all", entryJson("最好") + "," + entryJson("AB"), u""},
        {"a join made by a removal is exact only as written", u"a最好B",
         listOf({"最好", "AB", "aB"}), listOf({}), u"all",
         entryJson("最好") + "," + entryJson("aB"), u""},
        {"every word ending at one place is seen", u"abcbcc", listOf({"abc", "bc", "c"}),
         listOf({}), u"all", entryJson("abc") + "," + entryJson("bc") + "," + entryJson("c"), u""},
        {"words grouped apart keep their own order", u"bab最a最", listOf({"最", "ab", "a"}),
         listOf({}), u"all", entryJson("最") + "," + entryJson("ab") + "," + entryJson("a"), u"b"},
        {"full width is another letter", u"Ａ", listOf({"A"}), listOf({}), u"all", "", u"Ａ"},
        {"gf: personal not reported", u"最好的秒杀", listOf({"最好"}), listOf({"秒杀"}), u"gf",
         entryJson("最好"), u"的秒杀"},
        {"my: only personal", u"最好的秒杀", listOf({"最好"}), listOf({"秒杀"}), u"my",
         entryJson("秒杀"), u"最好的"},
        {"all: official first", u"秒杀最好", listOf({"最好"}), listOf({"秒杀"}), u"all",
         entryJson("最好") + "," + entryJson("秒杀"), u""},
        {"ALL is no scope", u"最好的秒杀", listOf({"最好"}), listOf({"秒杀"}), u"ALL", "",
         u"最好的秒杀"},
        {"personal repeat of official not reported", u"最好", listOf({"最好"}), listOf({"最好"}),
         u"all", entryJson("最好"), u""},
        {"same word twice reported once", u"最好最好", listOf({"最好", "最好"}), listOf({}), u"all",
         entryJson("最好"), u""},
        {"overlaps counted once", u"aaa", listOf({"aa"}), listOf({}), u"all", entryJson("aa"),
         u"a"},
        {"surrogate pairs are two units", u"\U0001F600\U0001F600", listOf({"\xF0\x9F\x98\x80"}),
         listOf({}), u"all", entryJson("\xF0\x9F\x98\x80"), u""},
        {"empty text", u"", listOf({"最"}), listOf({}), u"all", "", u""},
        {"no match", u"普通文案", listOf({"最"}), listOf({"秒杀"}), u"all", "", u"普通文案"},
    };
    for (const auto& c : cases) {
        std::u16string remaining;
        // The scope goes through its wire form, so an unknown spelling such as "ALL" is tested as
        // it would arrive.
        EXPECT_EQ(toUtf8(matchWords(c.text, c.official, c.personal, checkScopeFromWire(c.scope),
                                    &remaining)),
                  c.want)
            << c.name;
        // The entries alone would not show every mistake. Removing "ab" from "aabb" again and
        // again would report the same entry but leave nothing instead of "ab".
        EXPECT_EQ(toUtf8(remaining), toUtf8(c.remaining)) << c.name;
    }
}

TEST(Matcher, SkipsEntriesWithoutAWord) {
    // Elements of the wrong kind must not spoil the rest of the list. The number 5 does count as a
    // word, but it is not in the text. The bare "最" and the one under another key are ignored, so
    // only the last element is reported.
    const auto list = parseWordList(
        uR"([1, "最", null, [], {}, {"jixianci": ""}, {"jixianci": 5}, {"other": "最"}, {"jixianci": "最"}])");
    EXPECT_EQ(toUtf8(matchWords(u"最", *list, WordList{}, CheckScope::all)), entryJson("最"));
}

// A word written as a JSON number or boolean is its text, as the page reads it.
TEST(Matcher, WordsThatAreNotStringsAreReadAsText) {
    struct Case {
        const char* entry;
        std::u16string text;
        bool found;
    };
    // The expected texts are those JavaScript gives: 1e2 is "100", 1e21 is "1e+21" and -0.0 is
    // "0". The largest unsigned 64-bit number must keep all its digits, which a double could not
    // hold. Null, arrays and objects give no word, even where the text spells them out.
    const Case cases[] = {
        {R"({"jixianci": 100})", u"销量100件", true},
        {R"({"jixianci": -3})", u"温差-3度", true},
        {R"({"jixianci": 18446744073709551615})", u"18446744073709551615", true},
        {R"({"jixianci": 1.5})", u"1.5倍", true},
        {R"({"jixianci": 1e2})", u"100", true},
        {R"({"jixianci": 0.1})", u"0.1", true},
        {R"({"jixianci": 1e21})", u"1e+21", true},
        {R"({"jixianci": 1.5e-7})", u"1.5e-7", true},
        {R"({"jixianci": -0.0})", u"0", true},
        {R"({"jixianci": true})", u"true", true},
        {R"({"jixianci": false})", u"false", true},
        {R"({"jixianci": 100})", u"1OO", false},
        {R"({"jixianci": null})", u"null", false},
        {R"({"jixianci": [1]})", u"[1]", false},
        {R"({"jixianci": {"a": 1}})", u"{\"a\":1}", false},
    };
    for (const auto& c : cases) {
        const auto list = parseWordList(toUtf16(std::string("[") + c.entry + "]"));
        const std::u16string got = matchWords(c.text, *list, WordList{}, CheckScope::all);
        // An empty result means that nothing was found, because a match always reports its entry.
        EXPECT_EQ(!got.empty(), c.found) << c.entry;
        // The first entry is looked at only after a match, since an element without a word may
        // leave the list empty.
        if (c.found) {
            EXPECT_EQ(got, entryToCompactJson(list->entries[0])) << c.entry;
        }
    }
}

TEST(Matcher, CompactEntryJson) {
    const auto list = parseWordList(
        uR"([{"tihuan": "优质", "jixianci": "最佳", "shuoming": "说明\"引号\"", "n": 1}])");
    // The keys come out in alphabetical order, whatever the order in the input, with no spaces.
    // Quotes stay escaped, while Chinese characters are written as they are.
    EXPECT_EQ(toUtf8(entryToCompactJson(list->entries[0])),
              R"({"jixianci":"最佳","n":1,"shuoming":"说明\"引号\"","tihuan":"优质"})");
    // A null and an empty object both give an empty text, not "null" or "{}".
    EXPECT_EQ(entryToCompactJson(Json::Value()), u"");
    EXPECT_EQ(entryToCompactJson(Json::Value(Json::objectValue)), u"");
}

TEST(Matcher, FinishDropsTheLastComma) {
    // The input has a comma after each entry. Only the last one goes, and an empty list has none
    // to lose.
    EXPECT_EQ(finishEntryList(u""), u"");
    EXPECT_EQ(finishEntryList(u"{a},"), u"{a}");
    EXPECT_EQ(finishEntryList(u"{a},{b},"), u"{a},{b}");
}

// Random lists and texts over a small alphabet where words often contain,
// overlap and rebuild each other; the result and the remaining text must be
// exactly those of the walk.
TEST(Matcher, AgreesWithTheWalkOnRandomInput) {
    // Both cases of two letters exercise the case rules, and the full-width letter must stay
    // distinct from A. Units are drawn one at a time, so half of the surrogate pair can appear
    // alone.
    const std::u16string alphabet = u"aAbB最好Ａ\xD83D\xDE00";
    // The seed is fixed and the standard defines this generator's sequence, so a failing iteration
    // comes back on the next run.
    std::mt19937 rng(20261216);
    // Gives 0 to n - 1; n must be above zero. A plain remainder is used because the library's
    // distributions may differ between implementations.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto randomText = [&](int maxLen) {
        std::u16string s;
        // The length runs from 0 to maxLen inclusive, so empty texts and words occur too.
        const int len = pick(maxLen + 1);
        for (int i = 0; i < len; ++i)
            s.push_back(alphabet[static_cast<size_t>(pick(static_cast<int>(alphabet.size())))]);
        return s;
    };
    // randomList reads this by reference, so the main loop can change it for each configuration.
    // The number of entries stays below it: 10 allows at most 9.
    int maxEntries = 10;
    auto randomList = [&](const std::u16string& text) {
        Json::Value arr(Json::arrayValue);
        std::vector<std::string> made;
        const int n = pick(maxEntries);
        for (int i = 0; i < n; ++i) {
            std::u16string w;
            const int kind = pick(10);
            // The first word has nothing to build on, so it is always random. This also ensures
            // that the last branch has an earlier word to pick from.
            if (kind < 4 || made.empty()) {
                w = randomText(4);
            } else if (kind < 7 && !text.empty()) {  // a piece of the text itself
                const int a = pick(static_cast<int>(text.size()));
                // One to four units from position a; substr stops at the end of the text by
                // itself.
                w = text.substr(static_cast<size_t>(a), static_cast<size_t>(1 + pick(4)));
            } else {  // inside or around an earlier word
                const std::u16string prev =
                    toUtf16(made[static_cast<size_t>(pick(static_cast<int>(made.size())))]);
                // Kind 7 takes the front of an earlier word, "abcd" giving "abc". The other kinds
                // append up to two units, so the earlier word is contained in the new one.
                w = kind == 7 ? prev.substr(0, prev.size() / 2 + 1) : prev + randomText(2);
            }
            made.push_back(toUtf8(w));
            Json::Value e(Json::objectValue);
            e["jixianci"] = made.back();
            // The index tells equal words apart, so the comparison also shows which of two
            // repeated entries was reported.
            e["i"] = i;
            // Some elements are bare numbers, which carry no word and have to be skipped. Their
            // word stays in made, so later words may still build on it.
            arr.append(kind == 9 ? Json::Value(i) : e);
        }
        Json::StreamWriterBuilder writer;
        return *parseWordList(toUtf16(Json::writeString(writer, arr)));
    };
    const std::u16string scopes[] = {u"all", u"gf", u"my", u"ALL"};
    // Many short cases, then fewer long ones where removals cascade.
    const struct {
        int iterations, textLength, entries;
    } configs[] = {{30000, 40, 10}, {2000, 300, 40}};
    for (const auto& config : configs) {
        // Must be set before the lists of this configuration are drawn.
        maxEntries = config.entries;
        for (int iter = 0; iter < config.iterations; ++iter) {
            // Text, lists and scope are drawn in separate statements to fix their order. As
            // arguments of one call they could be evaluated in any order, and the seed would no
            // longer give the same case everywhere.
            const std::u16string text = randomText(config.textLength);
            const WordList official = randomList(text);
            const WordList personal = randomList(text);
            const std::u16string& scope = scopes[pick(4)];
            // The reference removes words from the string it is given, so it works on a copy and
            // the matcher still gets the full text.
            std::u16string expectedText = text;
            const std::u16string expected =
                test::referenceMatch(expectedText, official, personal, checkScopeFromWire(scope));
            std::u16string remaining;
            const std::u16string got =
                matchWords(text, official, personal, checkScopeFromWire(scope), &remaining);
            // Stops at the first difference, since later iterations would add little.
            ASSERT_EQ(toUtf8(got), toUtf8(expected))
                << "iteration " << iter << " text " << toUtf8(text);
            // Compared as UTF-16 units, so that a conversion cannot hide a difference in lone
            // surrogates.
            ASSERT_EQ(remaining, expectedText) << "iteration " << iter << " text " << toUtf8(text);
        }
    }
}

}  // namespace
}  // namespace wg
