// The analysis on spelled texts, lists and allow phrases over a small
// alphabet of look-alikes, numerals, noise and surrogate halves. Aborts when
// a hit lies outside the text, spans overlap or run backwards, the found text
// is not the span, an exact hit is not the word, positions disagree with each
// other, or (without variants) an occurrence of a word is passed over.
#include <json/value.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check/analysis.h"
#include "common/json.h"
#include "common/text.h"
#include "detect/match_index.h"
#include "page/check_wire.h"

namespace {

constexpr char16_t alphabet[] = {
    u'最',  u'好', u'蕞', u'第', u'一', u'1',  u'壹',  u'a',   u'A', u'.',  u' ',  u'*',
    0x200B, u'～', u'國', u'国', u'\n', u'\r', 0xD83D, 0xDD25, u'%', u'％', u'Ａ', u'近',
};
constexpr std::size_t alphabetSize = sizeof(alphabet) / sizeof(alphabet[0]);
constexpr std::size_t maxText = 512;
constexpr std::size_t maxItems = 32;

struct Spelled {
    std::u16string text;
    std::vector<std::u16string> lists[3];  // official, personal, allow
};

// Byte by byte (low five bits): below 24 a character of the alphabet, 24 ends
// a word, 25 moves on (text → official → personal → allow), 26 takes the next
// two bytes as any code unit, 27 repeats the last word into the current part.
Spelled spell(const uint8_t* data, std::size_t size) {
    Spelled s;
    int part = 0;
    std::u16string word, lastWord;
    auto endWord = [&] {
        if (part == 0 || word.empty()) return;
        if (s.lists[part - 1].size() < maxItems) s.lists[part - 1].push_back(word);
        lastWord = word;
        word.clear();
    };
    auto put = [&](char16_t c) {
        if (part == 0) {
            if (s.text.size() < maxText) s.text.push_back(c);
        } else if (word.size() < 12) {
            word.push_back(c);
        }
    };
    for (std::size_t i = 0; i < size; ++i) {
        const int op = data[i] & 31;
        if (op < static_cast<int>(alphabetSize)) {
            put(alphabet[op]);
        } else if (op == 24) {
            endWord();
        } else if (op == 25) {
            endWord();
            if (part < 3) ++part;
        } else if (op == 26) {
            if (i + 2 < size) {
                put(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
                i += 2;
            }
        } else if (op == 27) {
            for (char16_t c : lastWord) put(c);
        }
    }
    endWord();
    return s;
}

wg::WordListPtr listOf(const std::vector<std::u16string>& words) {
    Json::Value array(Json::arrayValue);
    for (const auto& w : words) {
        Json::Value entry(Json::objectValue);
        entry["jixianci"] = wg::toUtf8(w);
        array.append(entry);
    }
    return wg::parseWordList(wg::toUtf16(wg::compactJson(array)));
}

char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? c + 0x20 : c;
}

bool sameIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool isHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

[[noreturn]] void fail(const char* what, const std::u16string& text) {
    std::fprintf(stderr, "analysis: %s\n text: %s\n", what, wg::toUtf8(text).c_str());
    std::abort();
}

// Code-point index of every UTF-16 offset that starts a code point, and the
// line and column there.
struct Place {
    std::size_t point = 0, line = 1, column = 1;
    bool starts = false;
};

std::vector<Place> places(const std::u16string& text) {
    std::vector<Place> out(text.size() + 1);
    std::size_t point = 0, line = 1, column = 1;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool second = i > 0 && i < text.size() && isHigh(text[i - 1]) && isLow(text[i]);
        out[i] = {point, line, column, !second};
        if (i == text.size() || second) continue;
        ++point;
        ++column;
        if (text[i] == u'\n') {
            ++line;
            column = 1;
        }
    }
    return out;
}

// kind: the text as pasted copy, or as an image or link check's record
// (read part by part; the places are still into the whole text).
void check(const Spelled& s, const wg::AnalysisIndex& index, bool variants,
           const std::vector<std::u16string>& words, std::u16string_view kind) {
    const auto result = wg::analyzeShownText(index, wg::checkKindFromWire(kind), s.text);
    const auto at = places(s.text);
    std::size_t counted = 0, lastEnd = 0;
    for (const auto& hit : result.hits) {
        if (hit.start >= hit.end || hit.start16 >= hit.end16)
            fail("empty or reversed span", s.text);
        if (hit.end16 > s.text.size() || hit.end > at.back().point)
            fail("outside the text", s.text);
        if (hit.start < lastEnd) fail("overlapping spans", s.text);
        lastEnd = hit.end;
        if (!at[hit.start16].starts || !at[hit.end16].starts) fail("span splits a pair", s.text);
        if (at[hit.start16].point != hit.start || at[hit.end16].point != hit.end)
            fail("code-point and UTF-16 offsets disagree", s.text);
        if (at[hit.start16].line != hit.line || at[hit.start16].column != hit.column)
            fail("line or column wrong", s.text);
        if (hit.found != s.text.substr(hit.start16, hit.end16 - hit.start16))
            fail("found is not the span", s.text);
        if (hit.kind == wg::HitKind::exact && !sameIgnoringAsciiCase(hit.found, hit.word))
            fail("exact hit is not the word", s.text);
        if (hit.kind == wg::HitKind::exact && hit.reasons != 0) fail("exact with reasons", s.text);
        if (hit.kind == wg::HitKind::variant && hit.reasons == 0)
            fail("variant without reasons", s.text);
        if (hit.kind == wg::HitKind::allowed ? hit.allowedBy.empty() : !hit.allowedBy.empty())
            fail("allowedBy and kind disagree", s.text);
        if (!variants && hit.kind == wg::HitKind::variant) fail("variant without variants", s.text);
        if (hit.kind != wg::HitKind::allowed) ++counted;
    }
    if (counted != result.count) fail("count", s.text);
    // Plain search: each occurrence of a word must lie under some hit, as
    // leftmost-longest only passes over what an earlier hit took.
    if (!variants && kind == u"wenan") {
        for (const auto& w : words) {
            for (std::size_t i = 0; i + w.size() <= s.text.size(); ++i) {
                if (!at[i].starts || !at[i + w.size()].starts) continue;
                if (!sameIgnoringAsciiCase(std::u16string_view(s.text).substr(i, w.size()), w))
                    continue;
                bool covered = false;
                for (const auto& hit : result.hits)
                    covered = covered || (hit.start16 <= i && i < hit.end16);
                if (!covered) fail("an exact occurrence was passed over", s.text);
            }
        }
    }
    (void)wg::analysisJson(result, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::u16string scopes[] = {u"all", u"gf", u"my", u"all"};
    const std::u16string& scope = scopes[data[0] & 3];
    const Spelled s = spell(data + 1, size - 1);
    const auto official = listOf(s.lists[0]);
    const auto personal = listOf(s.lists[1]);
    // The words as the lists hold them (lone surrogates did not survive UTF-8).
    std::vector<std::u16string> words;
    if (scope != u"my")
        for (const auto& e : official->entries) words.push_back(wg::wordOf(e));
    if (scope != u"gf")
        for (const auto& e : personal->entries) words.push_back(wg::wordOf(e));
    for (const bool variants : {true, false}) {
        const auto index =
            wg::AnalysisIndex::build(official, personal, s.lists[2], wg::checkScopeFromWire(scope),
                                     wg::AnalysisOptions{variants});
        for (const char16_t* kind : {u"wenan", u"chuantu", u"lianjie"})
            check(s, *index, variants, words, kind);
    }
    return 0;
}
