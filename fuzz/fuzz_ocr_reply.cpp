// The OCR service's reply body → its lines or an error, and the text a record
// carries for it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capture/ocr_text.h"
#include "common/text.h"
#include "ocr/ocr_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The body as the HTTP layer hands it over.
    const std::u16string body =
        wg::decodeUtf8Lenient(std::string_view(reinterpret_cast<const char*>(data), size));
    const wg::OcrOutcome outcome = wg::readOcrReply(body);
    if (outcome) {
        if (outcome->empty()) std::abort();  // no lines is an error, never an empty success
    } else {
        // A reply only ever reads as no text, as the service's coded error, or
        // as no answer at all (empty, garbled, without a lines member).
        const wg::OcrError& error = outcome.error();
        const bool coded = error.kind == wg::OcrError::Kind::serviceError && !error.code.empty();
        const bool none = error.kind == wg::OcrError::Kind::noText && error.code.empty();
        const bool bad = error.kind == wg::OcrError::Kind::badReply && error.code.empty();
        if (!coded && !none && !bad) std::abort();
    }
    const std::u16string text = wg::ocrOutcomeText(outcome);
    if (text.empty()) std::abort();  // always lines, no text, or a failure text
    const bool lines = text.front() == u'[' && text.back() == u']';
    const bool failure = text.starts_with(u"识别失败");
    const bool noText = !outcome && outcome.error().kind == wg::OcrError::Kind::noText;
    if (outcome ? !lines : noText ? failure || lines : !failure) std::abort();
    return 0;
}
