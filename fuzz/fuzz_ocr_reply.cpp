// The OCR service's reply body → recognised lines or a failure text, and the
// code the retry rule reads from a failure text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "ocr/ocr_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The body as the HTTP layer hands it over.
    const std::u16string body =
        wg::decodeUtf8Lenient(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::u16string result = wg::ocrReplyText(body);
    if (result.empty()) std::abort();  // always lines or a failure text
    const bool lines = result.front() == u'[' && result.back() == u']';
    const bool failure = result.starts_with(u"识别失败");
    if (!lines && !failure) std::abort();
    const std::u16string code = wg::textBetween(result, u"code:", u".!");
    (void)code;
    // The reply as the end of a longer text, as the retry rule searches it.
    (void)wg::textBetween(body, u"code:", u".!");
    return 0;
}
