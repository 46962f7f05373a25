/*
 * Converts between UTF-8 and UTF-16 and holds the small text routines built beside that: trimming,
 * ASCII case folding, Base64, phrase checks and JavaScript literals. Two decoders treat bad input
 * differently: toUtf16 puts U+FFFD in its place and goes on, while decodeUtf8Lenient mostly stops
 * and keeps what it has so far. Case folding touches only A to Z, so it depends on no locale. The
 * routines keep no state between calls, and trimmed returns a view into its argument, which must
 * outlive the result.
 */
#include "common/text.h"

#include <cstdint>

namespace wg {

namespace {

void appendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // Above U+FFFF the remaining 20 bits are split into two halves of ten. U+1F600 leaves
        // 0xF600, whose upper bits 0x3D give D83D and whose lower bits 0x200 give DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Expects a code point up to 0x10FFFF that is no surrogate; toUtf8 sees to both before calling.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string toUtf16(std::string_view in) {
    std::u16string out;
    // Enough for any input: no byte yields more than one unit, and a four-byte sequence yields
    // two.
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        const auto b0 = static_cast<uint8_t>(in[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        // The smallest code point that needs this length. It exposes overlong forms: C0 AF decodes
        // to 0x2F, below 0x80, and is refused.
        char32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        int got = 1;
        while (got < len && i + got < n && (static_cast<uint8_t>(in[i + got]) & 0xC0) == 0x80) {
            cp = (cp << 6) | (static_cast<uint8_t>(in[i + got]) & 0x3F);
            ++got;
        }
        if (got < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            // Skips only the bytes that were accepted as part of the sequence. In E2 82 41, got is
            // 2, so one U+FFFD is written and the 41 is still read as the letter A.
            i += got;
            continue;
        }
        appendCodePoint(out, cp);
        i += len;
    }
    return out;
}

std::string toUtf8(std::u16string_view in) {
    std::string out;
    // A single unit needs at most three bytes, and a surrogate pair needs four for its two units.
    out.reserve(in.size() * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        // The pair test must come before the lone surrogate test, which would match the first half
        // of a valid pair as well. D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

bool startsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix) {
    // Keeps text[i] in range below; an empty prefix matches any text.
    if (text.size() < prefix.size()) return false;
    auto lower = [](char16_t c) -> char16_t { return (c >= u'A' && c <= u'Z') ? c + 32 : c; };
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

}  // namespace wg

namespace wg {

std::u16string decodeUtf8Lenient(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<uint8_t>(bytes[i]);
        if (b0 == 0) break;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        if (b0 >= 0xC0 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF7) {
            len = 4, cp = b0 & 0x07;
        } else if (b0 >= 0xF8 && b0 <= 0xFB) {
            len = 5, cp = b0 & 0x03;
        } else if (b0 == 0xFC || b0 == 0xFD) {
            len = 6, cp = b0 & 0x01;
        } else {
            break;  // 0x80-0xBF, 0xFE, 0xFF where a lead byte belongs
        }
        // A sequence that runs past the end stops the decoding, and none of its bytes reach the
        // output. The test also keeps the loop below inside the input.
        if (i + static_cast<size_t>(len) > n) break;
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const auto b = static_cast<uint8_t>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) break;
        // Four bytes can pass the limit too: F4 90 80 80 gives 0x110000. Such a sequence costs one
        // U+FFFD and decoding goes on after it, unlike the faults above, which end it.
        if (cp > 0x10FFFF) {
            // Five- and six-byte forms reach beyond what UTF-16 can hold.
            out.push_back(u'\uFFFD');
        } else if (cp > 0xFFFF) {
            const uint32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<size_t>(len);
    }
    return out;
}

}  // namespace wg

namespace wg {

void removeEvery(std::u16string& s, std::u16string_view what) {
    // An empty pattern would be found at pos again and again without moving it, so the loop would
    // never end.
    if (what.empty()) return;
    std::u16string out;
    out.reserve(s.size());
    size_t pos = 0;
    // s stays unchanged until the final swap, so hits are found in the original text only.
    // Removing "ab" from "aabb" leaves "ab", although that is the pattern again.
    for (size_t hit = s.find(what); hit != std::u16string::npos; hit = s.find(what, pos)) {
        out.append(s, pos, hit - pos);
        pos = hit + what.size();
    }
    out.append(s, pos, std::u16string::npos);
    s.swap(out);
}

std::string base64Encode(std::string_view bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes are left. "Ma" gives TWE=, its third digit holding the last four bits of
    // the second byte; "M" alone gives TQ==.
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += (i + 1 < bytes.size()) ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {
char lowerAsciiChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string_view trimmed(std::string_view text, std::string_view set) {
    const auto first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    // The first search found a character outside the set, so the last search finds one too. For "
    // ab " they give 2 and 3, a length of 2.
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lowerAsciiChar(c);
    return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAsciiChar(a[i]) != lowerAsciiChar(b[i])) return false;
    return true;
}

// Looks at each UTF-16 unit by itself, so both halves of a surrogate pair count as visible. A
// control character decides at once, even after visible text, while an empty phrase ends as
// nothingVisible.
PhraseFault allowPhraseFault(std::u16string_view phrase) {
    bool visible = false;
    for (const char16_t c : phrase) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return PhraseFault::controlCharacter;
        const bool blank = c == 0x20 || c == 0xA0 || c == 0xAD || c == 0x1680 || c == 0x180E ||
                           (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
                           (c >= 0x205F && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
                           c == 0x3000 || c == 0xFEFF;
        visible = visible || !blank;
    }
    return visible ? PhraseFault::none : PhraseFault::nothingVisible;
}

std::string_view allowPhraseFaultText(PhraseFault fault) {
    switch (fault) {
        case PhraseFault::none:
            return {};
        case PhraseFault::controlCharacter:
            return "phrase must not hold control characters";
        case PhraseFault::nothingVisible:
            return "phrase must hold a visible character";
    }
    return {};
}

std::u16string jsStringLiteral(std::u16string_view text) {
    static constexpr char16_t hex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const char16_t c : text) {
        if (c < 0x20 || c == u'"' || c == u'\\' || c == u'<' || c == u'>' || c == 0x2028 ||
            c == 0x2029) {
            out += u"\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        } else {
            out += c;
        }
    }
    out += u'"';
    return out;
}

}  // namespace wg
