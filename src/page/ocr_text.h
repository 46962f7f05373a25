#pragma once
// A recognition's outcome in the words the page and the records show: the
// lines as "[line][line]...", a failure as one of the texts below, each
// beginning "识别失败".

#include <string>
#include <string_view>

#include "ocr/ocr_client.h"

namespace wg {

inline constexpr std::u16string_view ocrSizeFailure =
    u"识别失败：图片大小不超过4M，图片宽高要求大余15px小余4096px";
inline constexpr std::u16string_view ocrNoTextFailure = u"识别失败：未从图片中识别到文字!";
// Followed by the service's code and ".!".
inline constexpr std::u16string_view ocrCodedFailurePrefix =
    u"识别失败：未从图片中识别到文字,code:";
inline constexpr std::u16string_view ocrQuotaFailure =
    u"识别失败：公共识别总配额识别失败，您可以更换成自己的密钥再进行查询哦。";

// Lines are not escaped: a "]" inside a line stays as it is.
std::u16string ocrOutcomeText(const OcrOutcome& outcome);

}  // namespace wg
