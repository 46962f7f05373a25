#pragma once
// The plain walk that defines what a check finds: every entry in list order
// searches the whole text, and a found word is removed before the next entry.
// Slow on purpose; the tests and benchmarks compare the real matcher with it.

#include <string>

#include "check/matcher.h"
#include "detect/match_index.h"

namespace wg::test {

inline void referencePass(std::u16string& text, const WordList& list, std::u16string& result) {
    for (const auto& entry : list.entries) {
        const std::u16string word = wordOf(entry);
        if (word.empty()) continue;
        if (countOccurrences(text, word) >= 1) {
            removeAllOccurrences(text, word);
            result += entryToCompactJson(entry);
            result += u',';
        }
    }
}

inline std::u16string referenceMatch(std::u16string& text, const WordList& official,
                                     const WordList& personal, CheckScope scope) {
    std::u16string result;
    if (searchesOfficial(scope)) referencePass(text, official, result);
    if (searchesPersonal(scope) && !personal.entries.empty()) referencePass(text, personal, result);
    return finishEntryList(std::move(result));
}

}  // namespace wg::test
