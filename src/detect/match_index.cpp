#include "detect/match_index.h"

#include <string_view>
#include <unordered_map>

#include "common/json.h"
#include "common/text.h"
#include "common/wire_names.h"

namespace wg {

std::u16string wordOf(const Json::Value& entry) {
    return jsonMemberText(entry, wire::entry::word);
}

std::u16string entryToCompactJson(const Json::Value& entry) {
    if (entry.isNull() || ((entry.isObject() || entry.isArray()) && entry.empty())) return {};
    return toUtf16(compactJson(entry));
}

std::shared_ptr<const MatchIndex> MatchIndex::build(const std::vector<Json::Value>& entries) {
    auto index = std::make_shared<MatchIndex>();
    index->entryWords.reserve(entries.size());
    index->entryFold.reserve(entries.size());
    index->jsonWritten_ = std::make_unique<std::once_flag[]>(entries.size());
    index->entryJson_.resize(entries.size());
    std::unordered_map<std::u16string, int32_t> foldIds;
    for (const auto& entry : entries) {
        std::u16string word = wordOf(entry);
        int32_t fold = -1;
        if (!word.empty()) {
            auto [it, added] =
                foldIds.try_emplace(foldAscii(word), static_cast<int32_t>(index->folds.size()));
            if (added) index->folds.push_back(it->first);
            fold = it->second;
        }
        index->entryFold.push_back(fold);
        index->entryWords.push_back(std::move(word));
    }
    index->automaton = AhoCorasick(index->folds);
    return index;
}

const std::u16string& MatchIndex::entryJson(std::size_t i, const Json::Value& entry) const {
    std::call_once(jsonWritten_[i], [&] { entryJson_[i] = entryToCompactJson(entry); });
    return entryJson_[i];
}

std::size_t MatchIndex::memoryBytes() const {
    std::size_t bytes = automaton.memoryBytes() + entryFold.capacity() * sizeof(int32_t);
    for (const auto& w : entryWords) bytes += sizeof(w) + w.capacity() * 2;
    for (const auto& f : folds) bytes += sizeof(f) + f.capacity() * 2;
    bytes +=
        entryJson_.capacity() * sizeof(std::u16string) + entryFold.size() * sizeof(std::once_flag);
    return bytes;
}

}  // namespace wg
