#pragma once
// What a word list needs for fast checks, built once when the list is loaded
// or replaced: each entry's word, and one automaton over the distinct words
// with ASCII case folded.

#include <json/value.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "detect/aho_corasick.h"

namespace wg {

// The entry's "jixianci" read as text (a number as its digits); empty for a
// non-object, a missing member or one that is null, an array or an object.
std::u16string wordOf(const Json::Value& entry);

// An entry as a check's entry list holds it: no indentation, UTF-8 written
// as is, members sorted; empty for null, {} and [].
std::u16string entryToCompactJson(const Json::Value& entry);

struct MatchIndex {
    std::vector<std::u16string> entryWords;  // per entry; empty means skipped
    std::vector<int32_t> entryFold;          // per entry: id of its folded word, -1 if skipped
    std::vector<std::u16string> folds;       // distinct folded words
    AhoCorasick automaton;

    static std::shared_ptr<const MatchIndex> build(const std::vector<Json::Value>& entries);
    std::size_t memoryBytes() const;  // without the entry texts written so far

    // entryToCompactJson(entry) for entry i of the list this index was built
    // from, written the first time a check finds the entry and kept: writing
    // JSON costs more than finding the word. Safe from any thread.
    const std::u16string& entryJson(std::size_t i, const Json::Value& entry) const;

  private:
    mutable std::unique_ptr<std::once_flag[]> jsonWritten_;
    mutable std::vector<std::u16string> entryJson_;
};

}  // namespace wg
