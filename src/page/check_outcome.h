#pragma once
// How a check ended (check/check_types.h, worded in check/outcome_text.h),
// as the page is given it.

#include <string>
#include <string_view>

#include "check/check_types.h"
#include "check/outcome_text.h"

namespace wg {

// "checked", "partial", "failed": the page's names of the classes.
std::u16string_view outcomeClassName(CheckOutcome::Class kind);

// The outcome for the page: {"outcome","title","text","problems":[{"reason",
// "text","field","index","subject"}],"imagesTotal","imagesRead"}.
std::u16string outcomeJson(std::u16string_view kind, const CheckOutcome& outcome);

}  // namespace wg
