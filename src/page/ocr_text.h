#pragma once
// A recognition's outcome in the words the page and the records show: the
// lines as "[line][line]...", a picture without text as ocrNoText, and a
// failure as ocrFailurePrefix followed by its cause.

#include <optional>
#include <string>
#include <string_view>

#include "ocr/ocr_client.h"
#include "page/check_outcome.h"

namespace wg {

// Every failure in a record begins so; the page and the batch look for it.
inline constexpr std::u16string_view ocrFailurePrefix = u"识别失败：";
// A picture that was read and holds no text: not a failure.
inline constexpr std::u16string_view ocrNoText = u"图片中没有文字";

// Lines are not escaped: a "]" inside a line stays as it is.
std::u16string ocrOutcomeText(const OcrOutcome& outcome);

// What kept a picture from being read, or nothing when it was read (with
// lines, or found to hold none). Field, index and subject are the caller's.
std::optional<CheckProblem> ocrProblem(const OcrOutcome& outcome);

}  // namespace wg
