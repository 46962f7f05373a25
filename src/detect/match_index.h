#pragma once
// What a word list needs for fast checks, built once when the list is loaded
// or replaced: each entry's word, and one automaton over the distinct words
// with ASCII case folded.

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "detect/aho_corasick.h"

namespace wg {

// The entry's "jixianci" read as text (a number as its digits); empty for a
// non-object, a missing member or one that is null, an array or an object.
std::u16string wordOf(const Json::Value& entry);

struct MatchIndex {
    std::vector<std::u16string> entryWords;  // per entry; empty means skipped
    std::vector<int32_t> entryFold;          // per entry: id of its folded word, -1 if skipped
    std::vector<std::u16string> folds;       // distinct folded words
    AhoCorasick automaton;

    static std::shared_ptr<const MatchIndex> build(const std::vector<Json::Value>& entries);
    std::size_t memoryBytes() const;
};

}  // namespace wg
