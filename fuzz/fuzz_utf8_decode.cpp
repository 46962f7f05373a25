// The lenient UTF-8 decoder of service replies and decrypted lists, and the
// strict conversions. Valid UTF-8 must come back unchanged up to its first
// zero byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"

namespace {

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<uint8_t>(s[i]);
        int len;
        char32_t cp;
        if (b0 < 0x80) {
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(len) > s.size()) return false;
        for (int k = 1; k < len; ++k) {
            const auto b = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string lenient = wg::decodeUtf8Lenient(bytes);
    const std::u16string strict = wg::toUtf16(bytes);
    // The strict pair always yields well-formed text.
    if (!isValidUtf8(wg::toUtf8(strict))) std::abort();

    if (isValidUtf8(bytes)) {
        const std::string_view untilZero = bytes.substr(0, bytes.find('\0'));
        if (wg::toUtf8(lenient) != untilZero) std::abort();
        if (lenient != wg::toUtf16(untilZero)) std::abort();
        if (wg::toUtf8(strict) != bytes) std::abort();
    } else if (lenient.size() > bytes.size()) {
        std::abort();  // never more code units than bytes
    }
    return 0;
}
