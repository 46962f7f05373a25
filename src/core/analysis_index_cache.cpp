/*
 * Keeps the built indexes that analyses search with, and turns a shown text into its JSON
 * document. document() asks index() for one; index() takes a snapshot of the word lists, adds the
 * user's allow phrases to the shipped ones and builds only when no kept set matches. One mutex
 * guards both the kept indexes and the user's phrases, as checks run on worker threads.
 */
#include "core/analysis_index_cache.h"

#include "check/bundled_allow.h"
#include "common/text.h"
#include "page/check_wire.h"

namespace wg {

AnalysisIndexCache::AnalysisIndexCache(const WordLibrary& library) : library_(library) {
    // The shipped phrases are part of the program; a broken copy leaves none.
    if (!parseAllowPhrases(bundledAllowPhrasesJson, allowPhrases_)) allowPhrases_.clear();
}

std::shared_ptr<const AnalysisIndex> AnalysisIndexCache::index(CheckKind kind, CheckScope scope) {
    const WordLibrary::Snapshot lists = library_.snapshot();
    const bool shortVideo = usesShortVideoLists(kind);
    AnalysisLists wanted;
    wanted.edition = shortVideo ? ListEdition::shortVideo : ListEdition::general;
    wanted.official = shortVideo ? lists.officialShortVideo : lists.officialGeneral;
    wanted.personal = shortVideo ? lists.personalShortVideo : lists.personalGeneral;
    if (shortVideo) {
        wanted.generalOfficial = lists.officialGeneral;
        wanted.generalPersonal = lists.personalGeneral;
    }
    const AllowListId edition = shortVideo ? AllowListId::ShortVideo : AllowListId::General;
    // Held through the build as well, so two callers wanting the same new index do not both build
    // it; the second waits and finds it.
    std::lock_guard lock(analysisMutex_);
    const PhraseList& userAllow = userAllow_[static_cast<std::size_t>(edition)];
    // The user's phrases are compared by pointer, not by content: handing over the same phrases
    // again still leads to a new build.
    for (const auto& c : analysisIndexes_) {
        if (c.official == wanted.official && c.personal == wanted.personal &&
            c.generalOfficial == wanted.generalOfficial &&
            c.generalPersonal == wanted.generalPersonal && c.userAllow == userAllow &&
            c.scope == scope)
            return c.index;
    }
    std::vector<std::u16string> phrases = allowPhrases_;
    if (userAllow) phrases.insert(phrases.end(), userAllow->begin(), userAllow->end());
    auto built = AnalysisIndex::build(wanted, std::move(phrases), scope);
    // Two editions times three scopes at most stay; older sets go.
    if (analysisIndexes_.size() >= 6) analysisIndexes_.erase(analysisIndexes_.begin());
    // Insertion order decides what goes, and a hit does not move its entry: with six kept, a
    // seventh drops the first one added.
    analysisIndexes_.push_back({wanted.official, wanted.personal, wanted.generalOfficial,
                                wanted.generalPersonal, userAllow, scope, built});
    return built;
}

Json::Value AnalysisIndexCache::document(CheckKind kind, std::u16string_view kindName,
                                         CheckScope scope, std::u16string_view shownText,
                                         const MatchedEntries* entries) {
    // A text past the bound is refused, not analysed into memory it cannot have.
    Json::Value document;
    // Counted in UTF-16 units, so a character outside the basic plane counts twice.
    if (shownText.size() > maxAnalysisChars) {
        document = analysisTooLongJson(shownText.size());
    } else {
        // The temporary pointer from index() keeps the index alive for the whole call, even if
        // another thread drops it from the cache meanwhile.
        AnalysisIndex::Result result =
            analyzeShownText(*index(kind, scope), kind, shownText, !entries);
        if (entries) result.entries = *entries;
        document = analysisJson(result, true);
    }
    document["kind"] = toUtf8(kindName);
    document["scope"] = toUtf8(checkScopeWire(scope));
    return document;
}

void AnalysisIndexCache::replaceUserAllow(AllowListId list, const std::u16string& json) {
    std::vector<std::u16string> phrases;
    const std::string text = toUtf8(json);
    // Only a JSON array: one phrase a line is for files, not for the page.
    if (!trimmed(text).starts_with("[") || !parseAllowPhrases(text, phrases)) phrases.clear();
    std::lock_guard lock(analysisMutex_);
    userAllow_[static_cast<std::size_t>(list)] =
        std::make_shared<const std::vector<std::u16string>>(std::move(phrases));
}

void AnalysisIndexCache::forgetUserAllow() {
    std::lock_guard lock(analysisMutex_);
    // Null pointers match the sets built before any phrases were handed over.
    userAllow_ = {};
}

}  // namespace wg
