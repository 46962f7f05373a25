// The analysis: disguised spellings, allow phrases and positions.
#include "check/analysis.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "check/matcher.h"
#include "common/json.h"
#include "common/text.h"
#include "page/check_wire.h"

namespace wg {
namespace {

// A list whose entries carry their word and list in `fenlei`.
WordListPtr listOf(const std::vector<std::u16string>& words, const char* tag) {
    // Typed as an array from the start, so an empty `words` prints as [] and not as null.
    Json::Value array(Json::arrayValue);
    for (const auto& w : words) {
        Json::Value entry(Json::objectValue);
        entry["jixianci"] = toUtf8(w);
        entry["fenlei"] = std::string(tag) + ":" + toUtf8(w);
        array.append(entry);
    }
    // Goes through the text parser rather than filling a WordList by hand, because parseWordList
    // also builds the index that checks need.
    return parseWordList(toUtf16(compactJson(array)));
}

// One hit as "word|found|start-end|kind|reasons|allowedBy|fenlei".
std::string describe(const AnalysisIndex::Hit& hit) {
    std::string reasons;
    // The comma goes before each reason but the first: width and numeral give "width,numeral", and
    // an exact hit leaves this part empty.
    for (const auto& r : reasonNames(hit.reasons)) reasons += (reasons.empty() ? "" : ",") + r;
    // A lookalike reads "最好|蕞好|0-2|variant|lookalike||o:最好": the two bars in a row are the empty
    // allowedBy. A hit without an entry ends in an empty last part instead of following a null
    // pointer.
    return toUtf8(hit.word) + "|" + toUtf8(hit.found) + "|" + std::to_string(hit.start) + "-" +
           std::to_string(hit.end) + "|" + std::string(hitKindName(hit.kind)) + "|" + reasons +
           "|" + toUtf8(hit.allowedBy) + "|" + (hit.entry ? (*hit.entry)["fenlei"].asString() : "");
}

// One row of the table below: the two lists and the allow phrases to build an index from, the text
// to search, and the expected hits in text order, written as describe prints them. Positions are
// code points with an exclusive end.
struct Case {
    const char* name;
    std::vector<std::u16string> official, personal, allow;
    std::u16string text;
    std::vector<std::string> hits;
    // Rows that stop after the hits search both lists with variants on; only the scope rows and
    // the last row set these two.
    const char16_t* scope = u"all";
    bool variants = true;
};

// Pins how a place is found, classed and chosen when several words compete for it. A changed rule
// shows up as a different line in the printed hits, so each row doubles as the definition of its
// rule.
TEST(Analysis, VariantAllowAndOverlapCases) {
    // Up to three noise characters may stand between two characters of a word: 最*#!好 is a hit at
    // 0-5, while 最*#!?好 with four is none. The limit holds for each gap and not for the word, so
    // 最～低～价 passes with one in each. Letters, digits and ideographs are not noise. Noise that
    // belongs to the word itself has to be there: NO.1 is found in NO..1 but not in NO1.
    const std::vector<Case> cases = {
        {"exact", {u"最好"}, {}, {}, u"这是最好的", {"最好|最好|2-4|exact|||o:最好"}},
        {"ascii case is no variant", {u"NO.1"}, {}, {}, u"no.1", {"NO.1|no.1|0-4|exact|||o:NO.1"}},
        {"lookalike", {u"最好"}, {}, {}, u"蕞好", {"最好|蕞好|0-2|variant|lookalike||o:最好"}},
        {"traditional text",
         {u"国家级"},
         {},
         {},
         u"國家級",
         {"国家级|國家級|0-3|variant|traditional||o:国家级"}},
        {"traditional word",
         {u"國家級"},
         {},
         {},
         u"国家级 國家級",
         {"國家級|国家级|0-3|variant|traditional||o:國家級", "國家級|國家級|4-7|exact|||o:國家級"}},
        {"full width", {u"NO.1"}, {}, {}, u"ＮＯ．１", {"NO.1|ＮＯ．１|0-4|variant|width||o:NO.1"}},
        {"asterisk", {u"最好"}, {}, {}, u"最*好", {"最好|最*好|0-3|variant|separator||o:最好"}},
        {"space", {u"最好"}, {}, {}, u"最 好", {"最好|最 好|0-3|variant|separator||o:最好"}},
        {"ideographic space",
         {u"最好"},
         {},
         {},
         u"最\u3000好",
         {"最好|最\u3000好|0-3|variant|separator||o:最好"}},
        {"emoji", {u"最好"}, {}, {}, u"最🔥好", {"最好|最🔥好|0-3|variant|separator||o:最好"}},
        {"zero width space",
         {u"最好"},
         {},
         {},
         u"最\u200b好",
         {"最好|最\u200b好|0-3|variant|separator||o:最好"}},
        {"three noise characters",
         {u"最好"},
         {},
         {},
         u"最*#!好",
         {"最好|最*#!好|0-5|variant|separator||o:最好"}},
        {"four noise characters", {u"最好"}, {}, {}, u"最*#!?好", {}},
        {"full-width tildes",
         {u"最低价"},
         {},
         {},
         u"最～低～价",
         {"最低价|最～低～价|0-5|variant|separator||o:最低价"}},
        {"letter between", {u"最好"}, {}, {}, u"最a好", {}},
        {"digit between", {u"最好"}, {}, {}, u"最1好", {}},
        {"ideograph between", {u"最好"}, {}, {}, u"最很好", {}},
        {"trailing and leading noise stay out",
         {u"最好"},
         {},
         {},
         u"*最好！",
         {"最好|最好|1-3|exact|||o:最好"}},
        {"arabic numeral", {u"第一"}, {}, {}, u"第1", {"第一|第1|0-2|variant|numeral||o:第一"}},
        {"financial numeral",
         {u"第一"},
         {},
         {},
         u"第壹",
         {"第一|第壹|0-2|variant|numeral||o:第一"}},
        {"full-width digit",
         {u"第一"},
         {},
         {},
         u"第１",
         {"第一|第１|0-2|variant|width,numeral||o:第一"}},
        {"circled digit", {u"第一"}, {}, {}, u"第①", {"第一|第①|0-2|variant|numeral||o:第一"}},
        {"traditional financial",
         {u"2号"},
         {},
         {},
         u"貳号 參",
         {"2号|貳号|0-2|variant|traditional,numeral||o:2号"}},
        {"lookalike and numeral",
         {u"第一"},
         {},
         {},
         u"苐一 笫1",
         {"第一|苐一|0-2|variant|lookalike||o:第一",
          "第一|笫1|3-5|variant|lookalike,numeral||o:第一"}},
        {"a word's own noise must be there",
         {u"100%"},
         {},
         {},
         u"100元 100% 100 ％",
         {"100%|100%|5-9|exact|||o:100%", "100%|100 ％|10-15|variant|width,separator||o:100%"}},
        {"word noise skipped around",
         {u"NO.1"},
         {},
         {},
         u"NO..1 NO1",
         {"NO.1|NO..1|0-5|variant|separator||o:NO.1"}},
        {"longest wins", {u"最", u"最好"}, {}, {}, u"最好", {"最好|最好|0-2|exact|||o:最好"}},
        {"leftmost wins", {u"好的", u"最好"}, {}, {}, u"最好的", {"最好|最好|0-2|exact|||o:最好"}},
        {"same span: first entry",
         {u"NO.1", u"No.1"},
         {},
         {},
         u"ｎｏ.1",
         {"NO.1|ｎｏ.1|0-4|variant|width||o:NO.1"}},
        {"same span: official before personal",
         {u"最好"},
         {u"最好"},
         {},
         u"最好",
         {"最好|最好|0-2|exact|||o:最好"}},
        {"scope my", {u"最好"}, {u"最好"}, {}, u"最好", {"最好|最好|0-2|exact|||p:最好"}, u"my"},
        {"scope gf",
         {u"最佳"},
         {u"最好"},
         {},
         u"最好最佳",
         {"最佳|最佳|2-4|exact|||o:最佳"},
         u"gf"},
        {"allowed",
         {u"最", u"第一"},
         {},
         {u"最近", u"第一次"},
         u"最近第一次第一",
         {"最|最|0-1|allowed||最近|o:最", "第一|第一|2-4|allowed||第一次|o:第一",
          "第一|第一|5-7|exact|||o:第一"}},
        {"allowed variant",
         {u"最"},
         {},
         {u"最近"},
         u"蕞 近",
         {"最|蕞|0-1|allowed|lookalike|最近|o:最"}},
        {"allow phrase must cover the whole word",
         {u"最后一天"},
         {},
         {u"最后"},
         u"最后一天",
         {"最后一天|最后一天|0-4|exact|||o:最后一天"}},
        {"allow phrase starting before the word",
         {u"好"},
         {},
         {u"最好"},
         u"最好",
         {"好|好|1-2|allowed||最好|o:好"}},
        {"without variants",
         {u"最好", u"NO.1"},
         {},
         {},
         u"蕞好 最 好 最好 no.1 ＮＯ.1",
         {"最好|最好|7-9|exact|||o:最好", "NO.1|no.1|10-14|exact|||o:NO.1"},
         u"all",
         false},
    };
    // Every row builds its own index, since the lists, phrases, scope and options are fixed when
    // an index is built.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tags o and p end up in `fenlei`, the last part of a described hit. That is how the
        // rows tell an official hit from a personal one when both lists hold the same word.
        const auto index = AnalysisIndex::build(listOf(c.official, "o"), listOf(c.personal, "p"),
                                                c.allow, checkScopeFromWire(c.scope), {c.variants});
        const auto result = index->analyze(c.text);
        std::vector<std::string> got;
        std::size_t counted = 0;
        for (const auto& hit : result.hits) {
            got.push_back(describe(hit));
            // Allowed places are listed but not counted. The row "allowed" has three hits, two of
            // them covered by a phrase, so its count is 1.
            if (hit.kind != HitKind::allowed) ++counted;
        }
        // Comparing whole vectors makes an extra hit, a lost one and a wrong order fail alike.
        EXPECT_EQ(got, c.hits);
        EXPECT_EQ(result.count, counted);
    }
}

// Positions come in two units: code points (start, end, column) and UTF-16 code units (start16,
// end16). They part ways at the first surrogate pair, so the texts put one before the word. Lines
// and columns count from 1.
TEST(Analysis, PositionsCountCodePointsLinesAndColumns) {
    // The personal list may be null when there is none. Variants are on by default, which the
    // spaced 最 好 in the last case relies on.
    const auto index = AnalysisIndex::build(listOf({u"最好"}, "o"), nullptr, {}, CheckScope::all);
    struct Expect {
        std::size_t start, end, start16, end16, line, column;
    };
    struct PositionCase {
        const char* name;
        std::u16string text;
        std::vector<Expect> hits;
    };
    // In the first text 😀 is one code point but two units, so the first 最好 is 3-5 in code points
    // and 4-6 in units. After 𝌆 the gap grows to two: 8-10 against 10-12. CR LF ends one line, not
    // two, and the CR still takes a position of its own.
    const std::vector<PositionCase> cases = {
        {"astral characters and CR LF",
         u"😀a\n最好\r\n𝌆最好",
         {{3, 5, 4, 6, 2, 1}, {8, 10, 10, 12, 3, 2}}},
        {"lone surrogates count as one",
         std::u16string(u"\xD800\xDC00\xDC00最好\xD800"),
         {{2, 4, 3, 5, 1, 3}}},
        {"a lone CR is no line break",
         u"\r最好\n\n 最 好",
         {{1, 3, 1, 3, 1, 2}, {6, 9, 6, 9, 3, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = index->analyze(c.text);
        // Stops this case on a wrong number of hits, because the loop below indexes both vectors.
        ASSERT_EQ(result.hits.size(), c.hits.size());
        for (std::size_t i = 0; i < c.hits.size(); ++i) {
            const auto& h = result.hits[i];
            const auto& e = c.hits[i];
            EXPECT_EQ(h.start, e.start);
            EXPECT_EQ(h.end, e.end);
            EXPECT_EQ(h.start16, e.start16);
            EXPECT_EQ(h.end16, e.end16);
            EXPECT_EQ(h.line, e.line);
            EXPECT_EQ(h.column, e.column);
            // Cutting the text by the UTF-16 offsets has to give back exactly what was found,
            // separators included.
            EXPECT_EQ(h.found, c.text.substr(h.start16, h.end16 - h.start16));
        }
    }
}

// Follows one text through both results an analysis carries: the hits with their places, and the
// entries of the plain check, which knows neither variants nor allow phrases.
TEST(Analysis, EntriesAreThePlainChecksAndJsonCarriesEveryField) {
    const auto official = listOf({u"最好", u"第一"}, "o");
    const auto personal = listOf({u"爆款"}, "p");
    const auto index = AnalysisIndex::build(official, personal, {u"第一次"}, CheckScope::all);
    // Gives one hit of each kind in text order: 最 好 as a variant, 爆款 as exact from the personal
    // list, and 第一 as allowed by 第一次.
    const std::u16string text = u"最 好的爆款，第一次";
    const auto result = index->analyze(text);
    // The entries have to equal the plain matcher's answer text for text, so the order of the
    // entries counts too.
    EXPECT_EQ(entryListText(result.entries),
              matchWords(text, *official, *personal, CheckScope::all));

    const Json::Value doc = analysisJson(result, true);
    ASSERT_EQ(doc["hits"].size(), 3U);
    const Json::Value& first = doc["hits"][0];
    EXPECT_EQ(first["word"].asString(), "最好");
    EXPECT_EQ(first["found"].asString(), "最 好");
    EXPECT_EQ(first["start"].asUInt(), 0U);
    EXPECT_EQ(first["end"].asUInt(), 3U);
    EXPECT_EQ(first["start16"].asUInt(), 0U);
    EXPECT_EQ(first["line"].asUInt(), 1U);
    EXPECT_EQ(first["column"].asUInt(), 1U);
    EXPECT_EQ(first["kind"].asString(), "variant");
    ASSERT_EQ(first["reasons"].size(), 1U);
    EXPECT_EQ(first["reasons"][0].asString(), "separator");
    // Only an allowed hit names a phrase; the third hit below does.
    EXPECT_TRUE(first["allowedBy"].isNull());
    EXPECT_EQ(first["fenlei"].asString(), "o:最好");
    // listOf writes neither `shuoming` nor `tihuan`, yet both have to come out as strings, so a
    // reader of the JSON needs no case for an entry without them.
    EXPECT_TRUE(first["shuoming"].isString());
    EXPECT_TRUE(first["tihuan"].isString());
    EXPECT_EQ(first["source"].asString(), "official");
    EXPECT_EQ(doc["hits"][1]["source"].asString(), "personal");
    EXPECT_EQ(doc["hits"][2]["kind"].asString(), "allowed");
    EXPECT_EQ(doc["hits"][2]["allowedBy"].asString(), "第一次");
    // Three hits less the allowed one.
    EXPECT_EQ(doc["count"].asUInt(), 2U);
    // The plain check saw 爆款 and 第一 (exactly), not 最 好.
    ASSERT_TRUE(doc["entries"].isArray());
    // 第一 is among the entries although a phrase allows it. It also comes before 爆款, which stands
    // earlier in the text: the official list's words go first.
    ASSERT_EQ(doc["entries"].size(), 2U);
    EXPECT_EQ(doc["entries"][0]["jixianci"].asString(), "第一");
    EXPECT_EQ(doc["entries"][1]["jixianci"].asString(), "爆款");
    // With the flag off, hits carry no UTF-16 offsets.
    EXPECT_FALSE(analysisJson(result, false)["hits"][0].isMember("start16"));
}

// One parser reads two formats. The same `phrases` vector is used throughout, so each call also
// has to clear what the call before left in it.
TEST(Analysis, AllowPhrasesReadAsJsonOrLines) {
    std::vector<std::u16string> phrases;
    // Blanks around a phrase are trimmed and an empty one is dropped, without making the list
    // invalid.
    EXPECT_TRUE(parseAllowPhrases("[\"最近\", \" 第一次 \", \"\"]", phrases));
    EXPECT_EQ(phrases, (std::vector<std::u16string>{u"最近", u"第一次"}));
    // The line form has to get past a byte order mark, a CR before the line feed, an empty line
    // and blanks around a phrase.
    EXPECT_TRUE(parseAllowPhrases("\xEF\xBB\xBF最近\r\n\n  第一次  \n", phrases));
    EXPECT_EQ(phrases, (std::vector<std::u16string>{u"最近", u"第一次"}));
    // One element that is not a string refuses the whole list. The output is emptied too, so 最近,
    // which was fine, does not survive as half a result.
    EXPECT_FALSE(parseAllowPhrases("[\"最近\", 1]", phrases));
    EXPECT_TRUE(phrases.empty());
    // An opening bracket settles that the text is JSON: an unclosed array is an error and is not
    // read as a line of text.
    EXPECT_FALSE(parseAllowPhrases("[\"最近\"", phrases));
    EXPECT_TRUE(phrases.empty());
}

// A phrase nobody can see, or with a control character, is dropped: as noise
// between characters it would cover every occurrence.
TEST(Analysis, InvisibleOrControlAllowPhrasesAreDropped) {
    // The same kinds of phrase in both formats: blanks only, zero-width characters only, and a
    // control character inside or alone. 最近 is the one that has to remain. In the JSON form the
    // escapes are left for the JSON parser to resolve.
    const char* lists[] = {
        "[\"\\u3000\", \"\\u00a0\\u200b\", \"\\u200d\\ufeff\\u2060\", \"最\\u0000好\", "
        "\"\\u001b\", \"最近\"]",
        "\u3000\n\u00a0\u200b\n最\x01好\n最近\n",
    };
    const auto official = listOf({u"最好"}, "o");
    for (const char* text : lists) {
        SCOPED_TRACE(text);
        std::vector<std::u16string> phrases;
        // Dropping such a phrase is no failure, unlike an element of the wrong type, which refuses
        // the list.
        EXPECT_TRUE(parseAllowPhrases(text, phrases));
        EXPECT_EQ(phrases, (std::vector<std::u16string>{u"最近"}));
        const auto index = AnalysisIndex::build(official, nullptr, phrases, CheckScope::all);
        // Allowed places are not counted, so 3 means that none of the three spellings was covered
        // by a leftover phrase.
        EXPECT_EQ(index->analyze(u"最\u3000好，最\u200b好，最好").count, 3U);
    }
    // An ideographic space between visible characters is fine; the fault is having nothing visible
    // at all.
    EXPECT_EQ(allowPhraseFault(u"最\u3000近"), PhraseFault::none);
    EXPECT_EQ(allowPhraseFault(u"\u3000\u202e"), PhraseFault::nothingVisible);
    EXPECT_EQ(allowPhraseFault(u"a\u007fb"), PhraseFault::controlCharacter);
}

std::string readSourceFile(const std::string& relative) {
    // A file that cannot be opened gives an empty string and no error, so callers have to check
    // that what they parsed from it is not empty.
    std::ifstream in(std::string(WORDGUARD_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Code points, a surrogate pair as one.
std::size_t codePoints(std::u16string_view text) {
    std::size_t n = 0;
    // A low surrogate is skipped only right after a high one. D800 DC00 DC00 counts 2: the pair as
    // one, then the lone DC00, whose neighbour is no high surrogate.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(i > 0 && text[i] >= 0xDC00 && text[i] <= 0xDFFF && text[i - 1] >= 0xD800 &&
              text[i - 1] <= 0xDBFF))
            ++n;
    return n;
}

// A record is analysed part by part: each text field, each recognised line;
// addresses, failure texts and the no-text notice are not read. Places are
// into the whole record.
TEST(ShownTextAnalysis, RecordsPartByPart) {
    // 文字 is listed because the notice 图片中没有文字 contains it: if the notice were read, it would show
    // up as an extra hit.
    const auto list = listOf({u"最好", u"第一", u"文字"}, "o");
    const auto index = AnalysisIndex::build(list, nullptr, {}, CheckScope::all);
    // `field` is empty for text that is read whole. `picture` and `pictureLine` count from 1
    // within their field; 0 means the hit is in no picture.
    struct Expect {
        std::string word, found, kind, field;
        std::size_t picture, pictureLine;
    };
    struct RecordCase {
        const char* name;
        const char16_t* kind;
        std::u16string text;
        std::vector<Expect> hits;
    };
    const std::vector<RecordCase> cases = {
        {"link record",
         u"lianjie",
         u"😀好物\n最好|||||http://s/最好.jpg|@@|[最][好]|@@@|http://s/2.jpg|@@|[新品][蕞 好]"
         u"|@@@|http://s/3.jpg|@@|识别失败：最好的服务不可用|@@@|http://s/4.jpg|@@|图片中没有文字"
         u"|||||详情最|||||http://s/5.jpg|@@|第一|||||好评|||||第一|@@@|x|@@|[第一]",
         {{"最好", "最好", "exact", "title", 0, 0},
          {"最好", "蕞 好", "variant", "zhutu", 2, 2},
          {"第一", "第一", "exact", "msimgall", 1, 1},
          {"第一", "第一", "exact", "skuimgall", 1, 1},
          {"第一", "第一", "exact", "skuimgall", 2, 1}}},
        {"image list",
         u"chuantu",
         u"p1|@@|[最][好]|@@@|p2|@@|[第1名][]|@@@|p3|@@|识别失败：最好|@@@|p4|@@|[][最好]",
         {{"第一", "第1", "variant", "images", 2, 1}, {"最好", "最好", "exact", "images", 4, 2}}},
        {"a link record without its six fields is read whole",
         u"lianjie",
         u"最|@@|好|||||最好",
         {{"最好", "最好", "exact", "", 0, 0}}},
        {"pasted copy is read whole",
         u"wenan",
         u"[最][好]",
         {{"最好", "最][好", "variant", "", 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The kind decides how the text is cut up: the same bars and brackets are markup in a
        // record and plain characters in pasted copy.
        const auto result = analyzeShownText(*index, checkKindFromWire(c.kind), c.text);
        ASSERT_EQ(result.hits.size(), c.hits.size());
        EXPECT_EQ(result.count, c.hits.size());
        // The expected entries come from the plain matcher over the whole record, not over the
        // parts that the hits are limited to.
        EXPECT_EQ(entryListText(result.entries),
                  matchWords(c.text, *list, *parseWordList(u"[]"), CheckScope::all));
        for (std::size_t i = 0; i < c.hits.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& h = result.hits[i];
            const auto& e = c.hits[i];
            EXPECT_EQ(toUtf8(h.word), e.word);
            EXPECT_EQ(toUtf8(h.found), e.found);
            EXPECT_EQ(hitKindName(h.kind), e.kind);
            EXPECT_EQ(h.field, e.field);
            EXPECT_EQ(h.picture, e.picture);
            EXPECT_EQ(h.pictureLine, e.pictureLine);
            // Offsets into the whole text, in code points and code units.
            EXPECT_EQ(h.found, c.text.substr(h.start16, h.end16 - h.start16));
            const std::u16string before = c.text.substr(0, h.start16);
            EXPECT_EQ(h.start, codePoints(before));
            EXPECT_EQ(h.end - h.start, codePoints(h.found));
            const std::size_t lineStart = before.rfind(u'\n');
            EXPECT_EQ(h.line, 1 + static_cast<std::size_t>(
                                      std::count(before.begin(), before.end(), u'\n')));
            // Without a line feed before the hit the column counts from the start of the text;
            // otherwise it counts from just after the last one.
            EXPECT_EQ(h.column,
                      codePoints(lineStart == std::u16string::npos ? before
                                                                   : before.substr(lineStart + 1)) +
                          1);
        }
    }
    // The bound on listed hits holds for the whole record; the rest are counted.
    AnalysisOptions few;
    // Small enough that the first picture alone uses it up.
    few.maxHits = 2;
    const auto bounded = AnalysisIndex::build(list, nullptr, {}, CheckScope::all, few);
    // Four places: two in the first picture and 最好 twice in the second. Two are listed, two go to
    // `omitted`, and `count` stays 4. A limit applied to each picture would have listed all four.
    const auto result =
        analyzeShownText(*bounded, CheckKind::images, u"a|@@|[最好][第一]|@@@|b|@@|[最好最好]");
    EXPECT_EQ(result.hits.size(), 2U);
    EXPECT_EQ(result.omitted, 2U);
    EXPECT_EQ(result.count, 4U);
    const Json::Value doc = analysisJson(result, true);
    EXPECT_EQ(doc["hits"][1]["field"].asString(), "images");
    EXPECT_EQ(doc["hits"][1]["picture"].asUInt(), 1U);
    EXPECT_EQ(doc["hits"][1]["pictureLine"].asUInt(), 2U);
    EXPECT_TRUE(doc["truncated"].asBool());
}

// Short-video copy is searched with the general lists too: their words are
// marked as general, a word of both editions comes once from the short-video
// lists, and the entries stay the short-video lists' plain check.
TEST(ShownTextAnalysis, ShortVideoAlsoFindsTheGeneralListsWords) {
    // The short-video edition's personal list stays unset here. 最好 is in both official lists on
    // purpose, with different tags, so the output shows which one supplied it.
    AnalysisLists lists;
    lists.edition = ListEdition::shortVideo;
    lists.official = listOf({u"家人们", u"最好"}, "dy");
    lists.generalOfficial = listOf({u"最好", u"最低价"}, "g");
    lists.generalPersonal = listOf({u"全网"}, "gp");
    // "gf" limits both editions to their official lists, so 全网 from the general personal list has
    // to disappear as well.
    for (const char16_t* scope : {u"all", u"gf"}) {
        SCOPED_TRACE(toUtf8(scope));
        const auto index = AnalysisIndex::build(lists, {}, checkScopeFromWire(scope));
        const std::u16string text = u"家人们，全网最好的最低价";
        const auto result = analyzeShownText(*index, CheckKind::shortVideo, text);
        std::vector<std::string> got;
        for (const auto& hit : result.hits)
            got.push_back(describe(hit) + "|" + std::string(listEditionName(hit.lists)));
        std::vector<std::string> want = {"家人们|家人们|0-3|exact|||dy:家人们|shortvideo"};
        if (std::u16string_view(scope) == u"all")
            want.push_back("全网|全网|4-6|exact|||gp:全网|general");
        // Tagged dy although the general list holds the word too: one place gives one hit, and the
        // short-video lists go first.
        want.push_back("最好|最好|6-8|exact|||dy:最好|shortvideo");
        want.push_back("最低价|最低价|9-12|exact|||g:最低价|general");
        EXPECT_EQ(got, want);
        // Only the short-video list is handed to the plain matcher, so 最低价 and 全网, which are hits,
        // must not be among the entries.
        EXPECT_EQ(
            entryListText(result.entries),
            matchWords(text, *lists.official, *parseWordList(u"[]"), checkScopeFromWire(scope)));
        EXPECT_EQ(analysisJson(result)["hits"][0]["lists"].asString(), "shortvideo");
    }
}

// A shipped phrase equal to a listed word, or covering a whole longer word,
// would silence that word everywhere.
TEST(Analysis, ShippedAllowPhrasesNeverSilenceAWholeWord) {
    // Runs on the shipped data files, so an edit to either of them can make this fail without any
    // change to the code.
    std::vector<std::u16string> phrases;
    ASSERT_TRUE(parseAllowPhrases(readSourceFile("data/allow-general.json"), phrases));
    ASSERT_FALSE(phrases.empty());
    const auto official = parseWordList(toUtf16(readSourceFile("data/official-general.json")));
    ASSERT_FALSE(official->entries.empty());
    const auto index = AnalysisIndex::build(official, nullptr, phrases, CheckScope::all);
    for (const auto& phrase : phrases) {
        SCOPED_TRACE(toUtf8(phrase));
        // Each phrase is analysed as a text of its own: it has to contain a listed word, and every
        // word found in it has to be covered.
        const auto result = index->analyze(phrase);
        ASSERT_FALSE(result.hits.empty());  // else the phrase is of no use
        for (const auto& hit : result.hits) EXPECT_EQ(hit.kind, HitKind::allowed);
        // The comparison is exact: it catches a phrase spelled just like a listed word.
        for (const auto& entry : official->entries)
            EXPECT_NE(jsonMemberText(entry, "jixianci"), phrase);
    }
    // Mixes ordinary wording with claims in one sentence. Two places must still count with all
    // shipped phrases in force.
    const auto result = index->analyze(u"最近的第一次，最好的第一品牌");
    EXPECT_EQ(result.count, 2U);
}

}  // namespace
}  // namespace wg
