#pragma once
// The character-by-character comparison form that disguised spellings share
// with the words they disguise: full-width ASCII and the ideographic space
// folded to ASCII, ASCII case folded, traditional characters simplified (from
// OpenCC's dictionaries), a few look-alike characters replaced, and every
// numeral form turned into its ASCII digit. One code point always gives one
// code point, so positions in the comparison form are positions in the text.

#include <cstdint>
#include <string_view>
#include <vector>

namespace wg {

// Which foldings a character went through; the same bits as the analysis's
// variant reasons. ASCII case carries none: case is no disguise.
enum CanonicalFold : std::uint8_t {
    foldWidth = 1,
    foldTraditional = 2,
    foldLookalike = 4,
    foldNumeral = 8,
};

struct CanonicalChar {
    char32_t code = 0;
    std::uint8_t folds = 0;
};

// The comparison form of one code point. The table behind it is built once
// per process on first use (thread-safe) and read-only afterwards.
CanonicalChar canonicalChar(char32_t c);

// Characters that may stand between two characters of a word without hiding
// it: white space, format characters, punctuation, symbols, emoji. Never a
// letter, digit or ideograph.
bool isNoiseChar(char32_t c);

// Set in CanonicalText::flags for a noise character.
inline constexpr std::uint8_t noiseFlag = 0x80;

// A text as code points (a lone surrogate is one code point) with each
// one's comparison form; offset16[i] is where code point i starts in the
// UTF-16 text, offset16[size] its length. Without variants the comparison
// form only folds ASCII case and nothing counts as noise.
struct CanonicalText {
    std::vector<char32_t> original, canonical;
    std::vector<std::uint8_t> flags;  // CanonicalFold bits, noiseFlag
    std::vector<std::uint32_t> offset16;
};
// Reuses out's storage.
void canonicalizeText(std::u16string_view text, bool variants, CanonicalText& out);

// Whether traditional characters are folded (OpenCC's data was found).
bool traditionalFoldingAvailable();

}  // namespace wg
