// The RFC 4648 decoder of the word-library cache, and its encoder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wordlib/library_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // As cache text: whatever it decodes to must survive a round trip.
    const std::string decoded = wg::base64DecodeLibrary(input);
    if (decoded.size() > input.size() / 4 * 3 + 2) std::abort();
    if (wg::base64DecodeLibrary(wg::base64Encode(decoded)) != decoded) std::abort();

    // As bytes: encoded, with line breaks as some encoders write them, and
    // decoded again.
    const std::string encoded = wg::base64Encode(input);
    if (encoded.size() != (size + 2) / 3 * 4) std::abort();
    if (wg::base64DecodeLibrary(encoded) != input) std::abort();
    std::string wrapped;
    for (size_t i = 0; i < encoded.size(); i += 76) {
        wrapped += encoded.substr(i, 76);
        wrapped += (i / 76) % 2 ? "\n" : "\r\n";
    }
    if (wg::base64DecodeLibrary(wrapped) != input) std::abort();
    return 0;
}
