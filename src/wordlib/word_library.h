#pragma once
// The four word lists in memory. Each list is an immutable snapshot that is
// replaced whole, so a check never sees a half-parsed list.

#include <json/value.h>

#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "wordlib/list_ids.h"

namespace wg {

struct MatchIndex;

struct WordList {
    std::vector<Json::Value> entries;         // elements of the JSON array, in order
    std::shared_ptr<const MatchIndex> index;  // built with the list, for checks
};
using WordListPtr = std::shared_ptr<const WordList>;

// Parses list text the lenient way (comments allowed, text after the value
// ignored); anything that is not a JSON array gives the empty list.
WordListPtr parseWordList(std::u16string_view text);

class WordLibrary {
  public:
    WordLibrary();
    WordListPtr get(WordListId id) const;
    void replace(WordListId id, WordListPtr list);

    struct Snapshot {
        WordListPtr officialGeneral, personalGeneral, officialShortVideo, personalShortVideo;
    };
    Snapshot snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::array<WordListPtr, 4> lists_;
};

}  // namespace wg
