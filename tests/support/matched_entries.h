#pragma once
// A check's matched entries from list text, for fakes that answer a check
// without running one.

#include <string_view>

#include "check/check_types.h"
#include "wordlib/word_library.h"

namespace wg::test {

// Every entry of the JSON array, in order.
inline MatchedEntries entriesOf(std::u16string_view listJson) {
    const WordListPtr list = parseWordList(listJson);
    MatchedEntries entries;
    for (std::size_t i = 0; i < list->entries.size(); ++i) entries.push_back({list, i});
    return entries;
}

}  // namespace wg::test
