// The analysis of what a check shows, part by part for the records of image
// and link checks. The record's layout mirrors what the page reads of it
// (web/logic-records.js): "|||||" between the six product fields, "|@@@|" between
// pictures, "|@@|" between a picture's address and its recognised text, and
// recognised text as "[line][line]...".

#include <array>

#include "check/analysis.h"
#include "check/check_types.h"
#include "common/wire_names.h"

namespace wg {
namespace {

constexpr std::u16string_view recordSeparator = u"|||||";
constexpr std::u16string_view itemSeparator = u"|@@@|";
constexpr std::u16string_view partSeparator = u"|@@|";

struct FieldLayout {
    const char* key;
    bool images;
};
constexpr std::array<FieldLayout, 6> productFields = {{
    {wire::analysisDocument::titleField, false},
    {wire::captured::mainImages, true},
    {wire::captured::descriptionText, false},
    {wire::captured::descriptionImages, true},
    {wire::captured::skuText, false},
    {wire::captured::skuImages, true},
}};

// One piece of the text analysed on its own.
struct Part {
    std::size_t start16 = 0;  // in the whole text
    std::u16string_view text;
    std::string field;
    std::size_t picture = 0, pictureLine = 0;
};

// Pieces between separators, each with its offset into the whole text.
std::vector<std::pair<std::size_t, std::u16string_view>> splitAt(std::u16string_view text,
                                                                 std::u16string_view separator,
                                                                 std::size_t offset) {
    std::vector<std::pair<std::size_t, std::u16string_view>> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = text.find(separator, pos);
        if (at == std::u16string_view::npos) break;
        out.emplace_back(offset + pos, text.substr(pos, at - pos));
        pos = at + separator.size();
    }
    out.emplace_back(offset + pos, text.substr(pos));
    return out;
}

// The page knows a failure by the words before the colon.
bool isFailureText(std::u16string_view text) {
    return text.starts_with(ocrFailurePrefix.substr(0, ocrFailurePrefix.size() - 1));
}

// The lines of recognised text; anything not in brackets is one line.
void addRecognisedLines(std::u16string_view text, std::size_t offset, const std::string& field,
                        std::size_t picture, std::vector<Part>& parts) {
    if (text.empty() || isFailureText(text) || text == ocrNoText) return;
    std::vector<std::pair<std::size_t, std::u16string_view>> lines;
    if (text.size() < 2 || text.front() != u'[' || text.back() != u']')
        lines.emplace_back(offset, text);
    else
        lines = splitAt(text.substr(1, text.size() - 2), u"][", offset + 1);
    std::size_t number = 0;
    for (const auto& [start, line] : lines) {
        ++number;
        if (line.empty()) continue;
        parts.push_back({start, line, field, picture, number});
    }
}

void addPictures(std::u16string_view text, std::size_t offset, const std::string& field,
                 std::vector<Part>& parts) {
    if (text.empty()) return;
    std::size_t picture = 0;
    for (const auto& [start, item] : splitAt(text, itemSeparator, offset)) {
        ++picture;
        const std::size_t at = item.find(partSeparator);
        // Without an address the whole item is its text.
        if (at == std::u16string_view::npos)
            addRecognisedLines(item, start, field, picture, parts);
        else
            addRecognisedLines(item.substr(at + partSeparator.size()),
                               start + at + partSeparator.size(), field, picture, parts);
    }
}

std::vector<Part> shownParts(CheckKind kind, std::u16string_view text) {
    std::vector<Part> parts;
    if (kind == CheckKind::images) {
        addPictures(text, 0, wire::analysisDocument::imagesField, parts);
        return parts;
    }
    if (kind == CheckKind::productLink) {
        const auto fields = splitAt(text, recordSeparator, 0);
        if (fields.size() == productFields.size()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const auto& [start, body] = fields[i];
                if (productFields[i].images)
                    addPictures(body, start, productFields[i].key, parts);
                else if (!body.empty())
                    parts.push_back({start, body, productFields[i].key, 0, 0});
            }
            return parts;
        }
    }
    parts.push_back({0, text, {}, 0, 0});
    return parts;
}

bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

}  // namespace

AnalysisIndex::Result analyzeShownText(const AnalysisIndex& index, CheckKind kind,
                                       std::u16string_view text, bool withEntries) {
    withEntries = withEntries && index.options().entries;
    if (!readsRecord(kind)) return index.analyze(text, withEntries);
    AnalysisIndex::Result result;
    // The plain check of the whole text, as showjxc carries it.
    if (withEntries) result.entries = index.plainEntries(text);
    const std::size_t maxHits = index.options().maxHits;
    // Code points and lines are counted along the whole text, once.
    std::size_t at16 = 0, points = 0, line = 1, lineStartPoints = 0;
    const auto advanceTo = [&](std::size_t to16) {
        for (; at16 < to16; ++at16) {
            const char16_t c = text[at16];
            if (!(isLowSurrogate(c) && at16 > 0 && isHighSurrogate(text[at16 - 1]))) ++points;
            if (c == u'\n') {
                ++line;
                lineStartPoints = points;
            }
        }
    };
    for (const Part& part : shownParts(kind, text)) {
        AnalysisIndex::Result found = index.analyze(part.text, false);
        result.omitted += found.omitted;
        result.count += found.count;
        advanceTo(part.start16);
        const std::size_t partPoints = points;
        for (AnalysisIndex::Hit& hit : found.hits) {
            if (result.hits.size() >= maxHits) {
                ++result.omitted;
                continue;
            }
            hit.start += partPoints;
            hit.end += partPoints;
            hit.start16 += part.start16;
            hit.end16 += part.start16;
            advanceTo(hit.start16);
            hit.line = line;
            hit.column = hit.start - lineStartPoints + 1;
            hit.field = part.field;
            hit.picture = part.picture;
            hit.pictureLine = part.pictureLine;
            result.hits.push_back(std::move(hit));
        }
    }
    return result;
}

}  // namespace wg
