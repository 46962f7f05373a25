/*
 * Turns list text into immutable, indexed lists and hands them out as shared pointers. The mutex
 * covers only copying or swapping pointers, so parsing runs outside it, and a check goes on with
 * the list it got even after a replace.
 */
#include "wordlib/word_library.h"

#include <json/reader.h>

#include "common/json.h"
#include "common/text.h"
#include "detect/match_index.h"

namespace wg {

WordListPtr parseWordList(std::u16string_view text) {
    auto list = std::make_shared<WordList>();
    Json::Value root = parseJsonText(text);
    if (root.isArray()) {
        list->entries.reserve(root.size());
        for (auto& e : root) list->entries.push_back(std::move(e));
    }
    list->index = MatchIndex::build(list->entries);
    return list;
}

WordLibrary::WordLibrary() {
    // Slots start as empty lists, never null; their index stays null until a parsed list replaces
    // them.
    for (auto& l : lists_) l = std::make_shared<WordList>();
}

WordListPtr WordLibrary::get(WordListId id) const {
    std::lock_guard lock(mutex_);
    return lists_[static_cast<size_t>(id)];
}

void WordLibrary::replace(WordListId id, WordListPtr list) {
    if (!list) list = std::make_shared<WordList>();
    std::lock_guard lock(mutex_);
    lists_[static_cast<size_t>(id)].swap(list);
    // The old list is released outside the lock, when `list` goes out of scope.
}

WordLibrary::Snapshot WordLibrary::snapshot() const {
    std::lock_guard lock(mutex_);
    // All four pointers are copied under one lock, so no replace falls between them.
    return {lists_[0], lists_[1], lists_[2], lists_[3]};
}

}  // namespace wg
