#pragma once
// Which of the four word lists, by the page's and the service's member names,
// and what a check asks of them.

#include <optional>
#include <string>
#include <string_view>

namespace wg {

// Official and personal lists of the general edition, then of the
// short-video edition.
enum class WordListId { gf, gr, gfdy, grdy };

// "gfck" → gf, "grck" → gr, "gfdyck" → gfdy, "grdyck" → grdy (exact).
std::optional<WordListId> wordListForMember(std::u16string_view member);

// One check request, copied when it arrives so that later requests cannot
// change it.
struct CheckRequest {
    std::u16string kind;
    std::u16string content;
    std::u16string scope;
};

}  // namespace wg
