// The lenient decoder of image texts (data URLs and bare Base64).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "ocr/ocr_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // As an image text: never more bytes than its digits can carry.
    const std::u16string text = wg::toUtf16(input);
    const std::string bytes = wg::imageTextToBytes(text);
    if (bytes.size() > text.size() / 4 * 3 + 2) std::abort();

    // As image bytes: a data URL of them, in the standard and the URL-safe
    // alphabet, gives them back.
    const std::string encoded = wg::base64Encode(input);
    if (wg::imageTextToBytes(u"data:image/png;base64," + wg::toUtf16(encoded)) != input)
        std::abort();
    std::string urlSafe = encoded;
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    if (wg::imageTextToBytes(wg::toUtf16(urlSafe)) != input) std::abort();
    return 0;
}
