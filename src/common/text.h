#pragma once
// Conversions between the program's UTF-16 texts and UTF-8.

#include <string>
#include <string_view>

namespace wg {

// Well-formed conversion; invalid sequences become U+FFFD.
std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view utf16);

// ASCII-only case-insensitive prefix test on UTF-16 text.
bool startsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix);

}  // namespace wg

namespace wg {

// Decodes service replies and decrypted lists: UTF-8 with lead bytes for 2 to
// 6 byte sequences, stopping (keeping what came before) at a zero byte, at a
// byte that cannot start a sequence and at a sequence cut short.
std::u16string decodeUtf8Lenient(std::string_view bytes);

}  // namespace wg

namespace wg {

// Left to right, non-overlapping, without rescanning what was just replaced.
void removeEvery(std::u16string& text, std::u16string_view what);

}  // namespace wg
