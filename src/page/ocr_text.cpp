/*
 * Puts a recognition's outcome into one text: the lines in brackets on success, otherwise a fixed
 * message chosen by the kind of error.
 */
#include "page/ocr_text.h"

namespace wg {

std::u16string ocrOutcomeText(const OcrOutcome& outcome) {
    if (outcome) {
        std::u16string text;
        // Each line gets its own brackets with nothing between them: "ab" and "c" give "[ab][c]".
        for (const auto& line : *outcome) {
            text += u'[';
            text += line;
            text += u']';
        }
        return text;
    }
    const OcrError& error = outcome.error();
    switch (error.kind) {
        case OcrError::Kind::unreadableImage:
            return std::u16string(ocrSizeFailure);
        case OcrError::Kind::serviceError:
            // The service's own code stands between the prefix and the ending.
            return std::u16string(ocrCodedFailurePrefix) + error.code + u".!";
        case OcrError::Kind::quotaExhausted:
            return std::u16string(ocrQuotaFailure);
        case OcrError::Kind::noText:
        case OcrError::Kind::requestFailed:
            break;
    }
    return std::u16string(ocrNoTextFailure);
}

}  // namespace wg
