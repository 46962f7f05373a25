#pragma once
// A recognition's outcome in the words the page and the records show: the
// lines as "[line][line]...", a picture without text as ocrNoText, and a
// failure as ocrFailurePrefix followed by its cause (check/check_types.h).

#include <optional>
#include <string>
#include <string_view>

#include "check/check_types.h"
#include "ocr/ocr_client.h"

namespace wg {

// Lines are not escaped: a "]" inside a line stays as it is.
std::u16string ocrOutcomeText(const OcrOutcome& outcome);

// What kept a picture from being read, or nothing when it was read (with
// lines, or found to hold none). Field, index and subject are the caller's.
std::optional<CheckProblem> ocrProblem(const OcrOutcome& outcome);

}  // namespace wg
