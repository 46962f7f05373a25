#pragma once
// Which entries of a list pair occur in a text. The result is defined by the
// plain walk: for each entry in list order, if its word occurs (exactly) in
// the text, report the entry and remove every occurrence of the word (ASCII
// case ignored) from the text before the next entry. This implementation gets
// the same result from one automaton scan plus local work around removals.

#include <json/value.h>

#include <string>
#include <string_view>

#include "check/check_types.h"
#include "detect/match_index.h"
#include "wordlib/word_library.h"

namespace wg {

// Occurrences counted left to right without overlap, code units compared exactly.
std::size_t countOccurrences(std::u16string_view text, std::u16string_view word);
// One left-to-right pass that removes the word wherever it stands, ASCII case
// ignored, comparing again at the same place after each removal.
void removeAllOccurrences(std::u16string& text, std::u16string_view word);
// Appends "||||@", then removes ",||||@" and "||||@": drops the last comma.
std::u16string finishEntryList(std::u16string entries);

// The entries found, official list first. When finalText is given it
// receives the text with the matched words removed.
MatchedEntries matchEntries(std::u16string_view text, const WordListPtr& official,
                            const WordListPtr& personal, CheckScope scope,
                            std::u16string* finalText = nullptr);

// The same walk written straight as the entry list text ("{...},{...}",
// empty for no match), for lists held without shared ownership.
std::u16string matchWords(std::u16string_view text, const WordList& official,
                          const WordList& personal, CheckScope scope,
                          std::u16string* finalText = nullptr);

MatchedEntries matchGeneralWords(std::u16string_view text, const WordLibrary::Snapshot& lists,
                                 CheckScope scope);
MatchedEntries matchShortVideoWords(std::u16string_view text, const WordLibrary::Snapshot& lists,
                                    CheckScope scope);

}  // namespace wg
