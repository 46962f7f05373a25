#pragma once
// Conversions between the program's UTF-16 texts and UTF-8.

#include <string>
#include <string_view>

namespace wg {

// Well-formed conversion; invalid sequences become U+FFFD.
std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view utf16);

// text as a JavaScript string literal in double quotes, for scripts the
// program puts into pages: ", \, <, >, control characters and the line and
// paragraph separators U+2028 and U+2029 written as \uXXXX, so the literal
// can neither end early nor close a <script> element around it.
std::u16string jsStringLiteral(std::u16string_view text);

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

namespace wg {

// The value of a character of the standard Base64 alphabet, -1 for any other.
inline int base64Digit(char32_t c) {
    if (c >= U'A' && c <= U'Z') return static_cast<int>(c - U'A');
    if (c >= U'a' && c <= U'z') return static_cast<int>(c - U'a') + 26;
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0') + 52;
    if (c == U'+') return 62;
    if (c == U'/') return 63;
    return -1;
}

// Collects Base64 digits into bytes: three per group of four, and one or two
// from a last group of two or three digits (a last single digit is dropped).
class Base64Bytes {
  public:
    bool atGroupStart() const { return have_ == 0; }
    void push(int digit) {
        acc_ = (acc_ << 6) | static_cast<unsigned>(digit);
        if (++have_ == 4) {
            out_ += static_cast<char>(acc_ >> 16);
            out_ += static_cast<char>(acc_ >> 8);
            out_ += static_cast<char>(acc_);
            acc_ = 0;
            have_ = 0;
        }
    }
    std::string finish() {
        if (have_ == 2) {
            out_ += static_cast<char>(acc_ >> 4);
        } else if (have_ == 3) {
            out_ += static_cast<char>(acc_ >> 10);
            out_ += static_cast<char>(acc_ >> 2);
        }
        acc_ = 0;
        have_ = 0;
        return std::move(out_);
    }

  private:
    std::string out_;
    unsigned acc_ = 0;
    int have_ = 0;
};

// RFC 4648 Base64 with "=" fill.
std::string base64Encode(std::string_view bytes);

// The six ASCII white-space characters: space, tab, LF, VT, FF, CR.
inline constexpr std::string_view asciiWhitespace = " \t\n\v\f\r";
// text without the characters of `set` at either end. Each caller names its
// own set where its format says which blanks count (HTTP: space and tab).
std::string_view trimmed(std::string_view text, std::string_view set = asciiWhitespace);

// ASCII letters lowered, every other byte kept (UTF-8 stays intact); the
// same rule for comparing.
std::string toLowerAscii(std::string_view s);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Why a user's allow phrase (already trimmed of ASCII white space) cannot be
// kept: it holds a control character (C0, DEL, C1), or nothing of it is
// visible (only spaces of any width, no-break or zero-width characters). Such
// a phrase would be invisible in the list or could cover every occurrence.
enum class PhraseFault { none, controlCharacter, nothingVisible };
PhraseFault allowPhraseFault(std::u16string_view phrase);
std::string_view allowPhraseFaultText(PhraseFault fault);  // English, for the service's replies

}  // namespace wg
