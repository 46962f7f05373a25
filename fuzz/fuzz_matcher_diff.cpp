// The matcher against the plain walk that defines it. The input spells a
// text and two word lists, mostly over a small alphabet where words contain,
// overlap and rebuild each other; any difference in the entry list or the
// remaining text aborts.
#include <json/value.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check/matcher.h"
#include "common/text.h"
#include "detect/match_index.h"
#include "page/check_wire.h"
#include "support/reference_matcher.h"

namespace {

// ASCII both cases, CJK, a full-width form and a surrogate pair (its halves
// may also come alone).
constexpr char16_t alphabet[] = {u'a', u'A', u'b', u'B', u'最', u'好', u'Ａ', 0xD83D, 0xDE00};
constexpr size_t maxText = 512;
constexpr size_t maxEntries = 48;

struct Spelled {
    std::u16string text;
    std::vector<Json::Value> lists[2];
};

// Byte by byte: low nibble 0-8 a letter of the alphabet, 9 ends a word,
// 10 moves on (text → official → personal), 11 adds an entry that is no
// object, 12 repeats the last word's first half, 13 takes the next two bytes
// as any code unit, 14-15 the pair 😀.
Spelled spell(const uint8_t* data, size_t size) {
    Spelled s;
    int part = 0;  // 0 text, 1 official, 2 personal
    std::u16string word;
    std::u16string lastWord;
    auto endWord = [&] {
        if (part == 0) return;
        auto& list = s.lists[part - 1];
        if (list.size() >= maxEntries) return;
        Json::Value entry(Json::objectValue);
        entry["jixianci"] = wg::toUtf8(word);
        entry["i"] = static_cast<int>(list.size());
        list.push_back(entry);
        lastWord = word;
        word.clear();
    };
    auto put = [&](char16_t c) {
        if (part == 0) {
            if (s.text.size() < maxText) s.text.push_back(c);
        } else if (word.size() < 16) {
            word.push_back(c);
        }
    };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        const int op = b & 15;
        if (op < 9) {
            put(alphabet[op]);
        } else if (op == 9) {
            endWord();
        } else if (op == 10) {
            if (!word.empty()) endWord();
            if (part < 2) ++part;
        } else if (op == 11) {
            if (part > 0 && s.lists[part - 1].size() < maxEntries)
                s.lists[part - 1].push_back(Json::Value(b >> 4));
        } else if (op == 12) {
            for (char16_t c : lastWord.substr(0, lastWord.size() / 2 + 1)) put(c);
        } else if (op == 13) {
            if (i + 2 < size) {
                put(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
                i += 2;
            }
        } else {
            put(0xD83D);
            put(0xDE00);
        }
    }
    if (!word.empty()) endWord();
    return s;
}

wg::WordList listOf(std::vector<Json::Value> entries) {
    wg::WordList list;
    list.entries = std::move(entries);
    list.index = wg::MatchIndex::build(list.entries);
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::u16string scopes[] = {u"all", u"gf", u"my", u"ALL"};
    const std::u16string& scope = scopes[data[0] & 3];
    Spelled s = spell(data + 1, size - 1);
    const wg::WordList official = listOf(std::move(s.lists[0]));
    const wg::WordList personal = listOf(std::move(s.lists[1]));

    std::u16string expectedText = s.text;
    const std::u16string expected =
        wg::test::referenceMatch(expectedText, official, personal, wg::checkScopeFromWire(scope));
    std::u16string remaining;
    const std::u16string got =
        wg::matchWords(s.text, official, personal, wg::checkScopeFromWire(scope), &remaining);
    if (got != expected || remaining != expectedText) {
        std::fprintf(stderr, "matcher differs from the walk\n text: %s\n got: %s\n want: %s\n",
                     wg::toUtf8(s.text).c_str(), wg::toUtf8(got).c_str(),
                     wg::toUtf8(expected).c_str());
        std::abort();
    }
    return 0;
}
