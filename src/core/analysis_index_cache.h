#pragma once
// The analysis indexes of the lists in use, kept until a list, an allow
// phrase or the scope changes, with the allow phrases they are built with:
// the program's own and the signed-in user's of each edition.

#include <json/value.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "check/analysis.h"
#include "check/check_types.h"
#include "wordlib/list_ids.h"
#include "wordlib/word_library.h"

namespace wg {

class AnalysisIndexCache {
  public:
    // Reads the lists from `library`, which outlives the cache.
    explicit AnalysisIndexCache(const WordLibrary& library);

    // The index of a check kind's lists (short video: the short-video lists
    // and the general ones; anything else: the general lists) for a scope.
    std::shared_ptr<const AnalysisIndex> index(CheckKind kind, CheckScope scope);
    // The analysis document of what a check of this kind shows, with its
    // "kind" (kindName: the kind as the page named it) and "scope": what
    // every check sends, the batch keeps and the page's fenxi gets. With
    // `entries` (a check's plain result, which the document carries), the
    // plain check is not run again.
    Json::Value document(CheckKind kind, std::u16string_view kindName, CheckScope scope,
                         std::u16string_view shownText, const MatchedEntries* entries = nullptr);

    // The user's allow phrases of one edition, as the page keeps them (a JSON
    // array of strings); anything else empties that list.
    void replaceUserAllow(AllowListId list, const std::u16string& json);
    // The user left: the next one's page hands over that user's own.
    void forgetUserAllow();

  private:
    using PhraseList = std::shared_ptr<const std::vector<std::u16string>>;
    // The last analysis index per set of lists, allow phrases and scope.
    struct CachedIndex {
        WordListPtr official, personal;
        WordListPtr generalOfficial, generalPersonal;  // short video: the general lists too
        PhraseList userAllow;
        CheckScope scope = CheckScope::all;
        std::shared_ptr<const AnalysisIndex> index;
    };

    const WordLibrary& library_;
    std::vector<std::u16string> allowPhrases_;  // shipped with the program
    std::mutex analysisMutex_;
    std::vector<CachedIndex> analysisIndexes_;
    std::array<PhraseList, 2> userAllow_;  // per edition, replaced whole
};

}  // namespace wg
