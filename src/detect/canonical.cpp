#include "detect/canonical.h"

#include <opencc/opencc.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace wg {
namespace {

constexpr std::uint8_t noiseBit = noiseFlag;

struct Range {
    char32_t first, last;
};

// Punctuation, symbols, white space and format characters of the BMP.
// Letters, digits and numerals inside these blocks are left out: Latin-1's
// ª ² ³ µ ¹ º ¼–¾, the enclosed alphanumerics, the dingbat digits, the
// ideographic iteration and numeral marks.
constexpr Range bmpNoise[] = {
    {0x09, 0x0D},     {0x20, 0x2F},     {0x3A, 0x40},     {0x5B, 0x60},     {0x7B, 0x7E},
    {0x85, 0x85},     {0xA0, 0xA9},     {0xAB, 0xB1},     {0xB4, 0xB4},     {0xB6, 0xB8},
    {0xBB, 0xBB},     {0xBF, 0xBF},     {0xD7, 0xD7},     {0xF7, 0xF7},     {0x180E, 0x180E},
    {0x2000, 0x206F}, {0x20A0, 0x20CF}, {0x2190, 0x245F}, {0x2500, 0x2775}, {0x2794, 0x2BFF},
    {0x2E00, 0x2E7F}, {0x3000, 0x3004}, {0x3008, 0x3020}, {0x3030, 0x3030}, {0x3036, 0x3037},
    {0x303D, 0x303F}, {0x30FB, 0x30FB}, {0xFE00, 0xFE1F}, {0xFE30, 0xFE6F}, {0xFEFF, 0xFEFF},
    {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFE0, 0xFFEE},
};

// Ideographs OpenCC is asked about.
constexpr Range ideographs[] = {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}};

// Characters used to disguise a word's character that are not common words
// themselves; kept short on purpose, every entry can make a false hit.
constexpr std::pair<char32_t, char32_t> lookalikes[] = {
    {U'蕞', U'最'}, {U'冣', U'最'}, {U'㝡', U'最'}, {U'朂', U'最'},
    {U'苐', U'第'}, {U'笫', U'第'}, {U'囯', U'国'}, {U'囻', U'国'},
};

// Every numeral form of 0–9: Chinese, financial (traditional ones that the
// simplification would not reach: 參 becomes 参, which is no numeral),
// circled single digits.
constexpr std::pair<char32_t, char32_t> numerals[] = {
    {U'〇', U'0'}, {U'零', U'0'}, {U'⓪', U'0'},  {U'一', U'1'}, {U'壹', U'1'}, {U'二', U'2'},
    {U'贰', U'2'}, {U'三', U'3'}, {U'叁', U'3'}, {U'參', U'3'}, {U'四', U'4'}, {U'肆', U'4'},
    {U'五', U'5'}, {U'伍', U'5'}, {U'六', U'6'}, {U'陆', U'6'}, {U'七', U'7'}, {U'柒', U'7'},
    {U'八', U'8'}, {U'捌', U'8'}, {U'九', U'9'}, {U'玖', U'9'}, {U'①', U'1'},  {U'②', U'2'},
    {U'③', U'3'},  {U'④', U'4'},  {U'⑤', U'5'},  {U'⑥', U'6'},  {U'⑦', U'7'},  {U'⑧', U'8'},
    {U'⑨', U'9'},
};

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code points of one line of OpenCC's answer; false for bad UTF-8.
bool decodeUtf8(std::string_view s, std::vector<char32_t>& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 4;
        if (n == 4 || i + n >= s.size()) return false;
        char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k <= n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n + 1;
    }
    return true;
}

// Each ideograph of `ideographs` on a line of its own, converted in one call:
// alone on its line a character gets its own simplified form, never one
// chosen for a phrase.
std::vector<char32_t> simplifiedIdeographs(bool& available) {
    std::vector<char32_t> inputs;
    std::string text;
    for (const Range& r : ideographs) {
        for (char32_t c = r.first; c <= r.last; ++c) {
            inputs.push_back(c);
            appendUtf8(text, c);
            text += '\n';
        }
    }
    std::vector<char32_t> result(inputs);
    available = false;
    opencc_t od = opencc_open(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
    if (od == reinterpret_cast<opencc_t>(-1)) return result;
    std::string converted;
    try {
        char* out = opencc_convert_utf8(od, text.data(), text.size());
        if (out) {
            converted = out;
            opencc_convert_utf8_free(out);
        }
    } catch (...) {
        converted.clear();
    }
    opencc_close(od);

    std::vector<std::pair<char32_t, char32_t>> pairs;
    std::vector<char32_t> line;
    std::size_t index = 0, begin = 0;
    for (std::size_t i = 0; i < converted.size(); ++i) {
        if (converted[i] != '\n') continue;
        if (index >= inputs.size()) return std::vector<char32_t>(inputs);
        if (decodeUtf8(std::string_view(converted).substr(begin, i - begin), line) &&
            line.size() == 1)
            result[index] = line[0];
        ++index;
        begin = i + 1;
    }
    if (index != inputs.size()) return inputs;  // lines out of step: trust none
    available = true;
    return result;
}

struct Table {
    std::array<char16_t, 0x10000> code{};
    std::array<std::uint8_t, 0x10000> folds{};  // CanonicalFold bits and noiseBit
    bool traditional = false;
};

char32_t numeralOf(char32_t c) {
    for (const auto& [from, to] : numerals)
        if (from == c) return to;
    return 0;
}

std::unique_ptr<Table> buildTable() {
    auto table = std::make_unique<Table>();
    for (char32_t c = 0; c < 0x10000; ++c) table->code[c] = static_cast<char16_t>(c);
    for (const Range& r : bmpNoise)
        for (char32_t c = r.first; c <= r.last; ++c) table->folds[c] |= noiseBit;

    const std::vector<char32_t> simplified = simplifiedIdeographs(table->traditional);
    std::size_t at = 0;
    for (const Range& r : ideographs) {
        for (char32_t c = r.first; c <= r.last; ++c, ++at) {
            const char32_t s = simplified[at];
            // A result outside the BMP or in another script would break the
            // one-unit table; such characters stay as they are.
            if (s != c && s >= 0x3400 && s < 0x10000) {
                table->code[c] = static_cast<char16_t>(s);
                table->folds[c] |= foldTraditional;
            }
        }
    }
    for (char32_t c = 0xFF01; c <= 0xFF5E; ++c) {
        table->code[c] = static_cast<char16_t>(c - 0xFEE0);
        table->folds[c] |= foldWidth;
    }
    table->code[0x3000] = u' ';
    table->folds[0x3000] |= foldWidth;
    for (char32_t c = 0; c < 0x10000; ++c) {
        char32_t v = table->code[c];
        if (v >= U'A' && v <= U'Z') v += 0x20;
        if (const char32_t n = numeralOf(c)) {  // before simplification: 參
            v = n;
            table->folds[c] = static_cast<std::uint8_t>(table->folds[c] & ~foldTraditional);
            table->folds[c] |= foldNumeral | (c == U'參' ? foldTraditional : 0);
        }
        for (const auto& [from, to] : lookalikes) {
            if (from == v) {
                v = to;
                table->folds[c] |= foldLookalike;
            }
        }
        if (const char32_t n = numeralOf(v); n && n != v) {
            v = n;
            table->folds[c] |= foldNumeral;
        }
        table->code[c] = static_cast<char16_t>(v);
    }
    return table;
}

const Table& table() {
    static const std::unique_ptr<Table> t = buildTable();
    return *t;
}

}  // namespace

void canonicalizeText(std::u16string_view text, bool variants, CanonicalText& out) {
    // Sized for one code point per unit, trimmed at the end.
    out.original.resize(text.size());
    out.canonical.resize(text.size());
    out.flags.resize(text.size());
    out.offset16.resize(text.size() + 1);
    const Table& t = table();
    std::size_t k = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++k) {
        char32_t c = text[i];
        out.offset16[k] = static_cast<std::uint32_t>(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        char32_t canonical = c;
        std::uint8_t flags = 0;
        if (!variants) {
            if (c >= U'A' && c <= U'Z') canonical = c + 0x20;
        } else if (c < 0x10000) {
            canonical = t.code[c];
            flags = t.folds[c];
        } else if (isNoiseChar(c)) {
            flags = noiseFlag;
        }
        out.original[k] = c;
        out.canonical[k] = canonical;
        out.flags[k] = flags;
    }
    out.offset16[k] = static_cast<std::uint32_t>(text.size());
    out.original.resize(k);
    out.canonical.resize(k);
    out.flags.resize(k);
    out.offset16.resize(k + 1);
}

CanonicalChar canonicalChar(char32_t c) {
    if (c >= 0x10000) return {c, 0};
    const Table& t = table();
    return {t.code[c], static_cast<std::uint8_t>(t.folds[c] & ~noiseBit)};
}

bool isNoiseChar(char32_t c) {
    if (c < 0x10000) return (table().folds[c] & noiseBit) != 0;
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0xE0000 && c <= 0xE007F) ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

bool traditionalFoldingAvailable() {
    return table().traditional;
}

}  // namespace wg
