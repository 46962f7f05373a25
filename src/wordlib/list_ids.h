#pragma once
// Which of the four word lists, by the page's and the service's member names.

#include <optional>
#include <string>
#include <string_view>

namespace wg {

// The official and the user's own list of the general edition, then of the
// short-video edition; on the wire "gfck", "grck", "gfdyck", "grdyck".
enum class WordListId { OfficialGeneral, PersonalGeneral, OfficialShortVideo, PersonalShortVideo };

// The wire name (exact) → the list.
std::optional<WordListId> wordListForMember(std::u16string_view member);
// The list → its member name in the service's reply and the page's calls.
std::string_view listMember(WordListId id);

// The two editions' lists of the user's allow phrases.
enum class AllowListId { General, ShortVideo };
// "bmck" → General, "bmdyck" → ShortVideo (exact); anything else: none.
std::optional<AllowListId> allowListForMember(std::u16string_view member);

}  // namespace wg
