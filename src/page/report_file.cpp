/*
 * Prepares a report for saving: it settles format, extension and file name, gives CSV its byte
 * order mark, and puts pictures into the HTML as data URLs. For the pictures, remoteImageSources
 * lists the addresses, pictureDataUrl turns the bytes of one into a data URL, and
 * inlineImageSources asks a callback for each URL and writes it in. Both passes over the HTML use
 * imageSourceSpans and trimmedAddress, so an address is spelled the same in the list and in the
 * callback.
 */
#include "page/report_file.h"

#include <algorithm>

#include "common/text.h"

namespace wg {
namespace {

char16_t lowerAscii(char16_t c) {
    // Replaces one unit by one unit, so lengths and positions in a lowered text also hold for the
    // original.
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// The prefix must be given in lower case, since only the text is lowered.
bool startsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(text[i]) != prefix[i]) return false;
    return true;
}

bool isHtmlSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Where one <img> element's src value stands in the HTML.
struct SourceSpan {
    // Offsets into the HTML without the quotes, end not included: in <img src="a"> the value has
    // begin 10 and end 11.
    std::size_t begin = 0, end = 0;
};

// Every <img …> tag's src attribute value, left to right.
std::vector<SourceSpan> imageSourceSpans(std::u16string_view html) {
    std::vector<SourceSpan> spans;
    std::size_t i = 0;
    while ((i = html.find(u'<', i)) != std::u16string_view::npos) {
        const std::u16string_view rest = html.substr(i + 1);
        // The name must end right after "img", so <image> is passed over. The size test comes
        // before rest[3] is read.
        if (!startsWithIgnoringCase(rest, u"img") || rest.size() < 4 ||
            !(isHtmlSpace(rest[3]) || rest[3] == u'/' || rest[3] == u'>')) {
            ++i;
            continue;
        }
        // Skips "<img", four units, to the character that ends the tag name.
        std::size_t p = i + 4;
        // Each round reads one attribute. It moves on even at a stray "=": the name is then empty
        // and the sign is consumed below.
        while (p < html.size() && html[p] != u'>') {
            while (p < html.size() && (isHtmlSpace(html[p]) || html[p] == u'/')) ++p;
            const std::size_t nameBegin = p;
            while (p < html.size() && !isHtmlSpace(html[p]) && html[p] != u'=' && html[p] != u'>' &&
                   html[p] != u'/')
                ++p;
            const std::u16string_view name = html.substr(nameBegin, p - nameBegin);
            while (p < html.size() && isHtmlSpace(html[p])) ++p;
            // An attribute without a value, such as "hidden". The next round goes on from here, or
            // the loop ends at ">".
            if (p >= html.size() || html[p] != u'=') continue;
            ++p;
            while (p < html.size() && isHtmlSpace(html[p])) ++p;
            SourceSpan value;
            // A quoted value runs to the same quote character, so a ">" or the other quote inside
            // it does not end the tag.
            if (p < html.size() && (html[p] == u'"' || html[p] == u'\'')) {
                const char16_t quote = html[p++];
                value.begin = p;
                const std::size_t close = html.find(quote, p);
                value.end = close == std::u16string_view::npos ? html.size() : close;
                // Steps over the closing quote. Without one the value takes the rest of the text,
                // and the limit keeps p from passing the end.
                p = std::min(html.size(), value.end + 1);
            } else {
                // Without quotes only a space or ">" ends the value, so the slashes of an address
                // stay part of it.
                value.begin = p;
                while (p < html.size() && !isHtmlSpace(html[p]) && html[p] != u'>') ++p;
                value.end = p;
            }
            // The length test is needed because "srcset" also starts with "src".
            if (name.size() == 3 && startsWithIgnoringCase(name, u"src")) spans.push_back(value);
        }
        i = p;
    }
    return spans;
}

// The attribute value with its character references decoded (the named
// ones an escaper writes, and numeric ones).
std::u16string decodeAttribute(std::u16string_view value) {
    std::u16string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != u'&') {
            out += value[i];
            continue;
        }
        const std::size_t semi = value.find(u';', i);
        // An "&" without a near semicolon is plain text, as in "?a=1&b=2". At most nine characters
        // may stand between the two.
        if (semi == std::u16string_view::npos || semi - i > 10) {
            out += value[i];
            continue;
        }
        const std::u16string_view ref = value.substr(i + 1, semi - i - 1);
        static const std::pair<std::u16string_view, char16_t> named[] = {
            {u"amp", u'&'}, {u"quot", u'"'}, {u"apos", u'\''}, {u"lt", u'<'}, {u"gt", u'>'}};
        bool done = false;
        for (const auto& [n, c] : named) {
            if (ref == n) {
                out += c;
                done = true;
            }
        }
        if (!done && ref.size() > 1 && ref[0] == u'#') {
            const bool hex = ref[1] == u'x' || ref[1] == u'X';
            char32_t code = 0;
            // At least one digit must follow "#" or "#x", so "&#x;" is not taken as a number.
            bool ok = ref.size() > (hex ? 2U : 1U);
            for (std::size_t k = hex ? 2 : 1; ok && k < ref.size(); ++k) {
                const char16_t c = lowerAscii(ref[k]);
                const int digit = c >= u'0' && c <= u'9'          ? c - u'0'
                                  : hex && c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                                  : -1;
                // The bound is tested before the next digit is added, so the product stays far
                // below the limit of 32 bits.
                ok = digit >= 0 && code < 0x110000;
                code = code * (hex ? 16 : 10) + static_cast<char32_t>(std::max(digit, 0));
            }
            // Accepts only what fits one UTF-16 unit: zero, surrogates and codes from 0x10000 up
            // stay as written. "&#x26;" gives 2 * 16 + 6 = 38, an "&".
            if (ok && code > 0 && code < 0x10000 && (code < 0xD800 || code > 0xDFFF)) {
                out += static_cast<char16_t>(code);
                done = true;
            }
        }
        // An unknown reference is kept: the "&" is copied and the loop takes the following
        // characters one by one.
        if (!done) {
            out += value[i];
            continue;
        }
        // Lands on the semicolon, which the loop's own step then passes, so "a&amp;b" gives "a&b".
        i = semi;
    }
    return out;
}

std::u16string trimmedAddress(std::u16string_view value) {
    // Decoded before trimming, so a space written as "&#32;" at either end goes too.
    std::u16string address = decodeAttribute(value);
    const auto first = std::find_if_not(address.begin(), address.end(), isHtmlSpace);
    const auto last = std::find_if_not(address.rbegin(), address.rend(), isHtmlSpace).base();
    // For an empty or blank value the two positions do not enclose anything, and the result is
    // empty.
    return first < last ? std::u16string(first, last) : std::u16string();
}

// Data URLs and relative addresses are not remote and so stay untouched in the HTML.
bool isRemote(std::u16string_view address) {
    return startsWithIgnoringCase(address, u"http://") ||
           startsWithIgnoringCase(address, u"https://");
}

}  // namespace

// The names are compared exactly, so "HTML" gives nullopt.
std::optional<ReportFormat> reportFormat(std::u16string_view name) {
    if (name == u"html") return ReportFormat::html;
    if (name == u"csv") return ReportFormat::csv;
    if (name == u"pdf") return ReportFormat::pdf;
    return std::nullopt;
}

std::u16string_view reportExtension(ReportFormat format) {
    switch (format) {
        case ReportFormat::html:
            return u".html";
        case ReportFormat::csv:
            return u".csv";
        case ReportFormat::pdf:
            return u".pdf";
    }
    return u".html";
}

std::u16string reportFileName(ReportFormat format, std::u16string_view suggested) {
    // Keeps what follows the last separator of either kind. A suggestion that ends in one leaves
    // nothing and becomes "report" below.
    const std::size_t slash = suggested.find_last_of(u"/\\");
    if (slash != std::u16string_view::npos) suggested.remove_prefix(slash + 1);
    std::u16string name;
    for (char16_t c : suggested) {
        // Drops control characters and those that Windows does not allow in file names; the
        // separators are already gone.
        if (c < 0x20 || c == 0x7F ||
            std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos)
            continue;
        // Direction controls make a name show as another (报告\u202Elmth.exe
        // reads as 报告exe.html).
        if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069))
            continue;
        name += c;
    }
    // For a name of spaces only the search finds nothing, and the smaller value, the full length,
    // clears it.
    name.erase(0, std::min(name.size(), name.find_first_not_of(u' ')));
    while (!name.empty() && name.back() == u' ') name.pop_back();
    const std::u16string_view extension = reportExtension(format);
    std::u16string lower;
    for (char16_t c : name) lower += lowerAscii(c);
    // Removes an extension already there, in any case, so "a.HTML" becomes "a.html" and not
    // "a.HTML.html". Only this format's own is removed: "a.html" saved as CSV is "a.html.csv".
    // Trailing spaces had to go first for the ending to match.
    if (lower.ends_with(extension)) name.resize(name.size() - extension.size());
    // Leading dots would hide the file or name a directory.
    name.erase(0, std::min(name.size(), name.find_first_not_of(u". ")));
    while (!name.empty() && (name.back() == u' ' || name.back() == u'.')) name.pop_back();
    if (name.empty()) name = u"report";
    // Cuts to 120 units before the extension. If unit 120 is the first half of a surrogate pair,
    // the cut falls one earlier so that the pair is not split.
    if (name.size() > 120) name.resize(name[119] >= 0xD800 && name[119] <= 0xDBFF ? 119 : 120);
    return name + std::u16string(extension);
}

std::string csvFileBytes(std::u16string_view csv) {
    // A mark already in the text is dropped, so the one written below is not doubled.
    if (!csv.empty() && csv.front() == u'\uFEFF') csv.remove_prefix(1);
    return "\xEF\xBB\xBF" + toUtf8(csv);
}

std::optional<std::u16string> pictureDataUrl(std::string_view bytes) {
    // The size is compared before substr, which would throw for a start beyond the end of short
    // input.
    const auto starts = [bytes](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
    };
    // The type comes from the leading bytes alone, and bytes of no listed kind give nullopt. WebP
    // needs two tests, as "RIFF" also opens other formats.
    std::u16string_view type;
    if (starts("\xFF\xD8\xFF"))
        type = u"image/jpeg";
    else if (starts(std::string_view("\x89PNG\r\n\x1A\n", 8)))
        type = u"image/png";
    else if (starts("GIF87a") || starts("GIF89a"))
        type = u"image/gif";
    else if (starts("RIFF") && starts("WEBP", 8))
        type = u"image/webp";
    else if (starts("BM") && bytes.size() > 26)  // at least its file and info headers' start
        type = u"image/bmp";
    else
        return std::nullopt;
    return u"data:" + std::u16string(type) + u";base64," + toUtf16(base64Encode(bytes));
}

std::vector<std::u16string> remoteImageSources(std::u16string_view html, std::size_t limit) {
    std::vector<std::u16string> out;
    for (const SourceSpan& span : imageSourceSpans(html)) {
        // The limit counts distinct remote addresses, not tags; with a limit of 0 the result is
        // empty.
        if (out.size() >= limit) break;
        std::u16string address = trimmedAddress(html.substr(span.begin, span.end - span.begin));
        // Repeated addresses are listed once, in the order of their first appearance.
        if (!isRemote(address) || std::find(out.begin(), out.end(), address) != out.end()) continue;
        out.push_back(std::move(address));
    }
    return out;
}

std::u16string inlineImageSources(
    std::u16string_view html,
    const std::function<std::u16string(std::u16string_view)>& dataUrlFor) {
    std::u16string out;
    // How far the HTML has been copied. Each replacement first copies the text between the last
    // one and its own value, so the spans must come from left to right.
    std::size_t copied = 0;
    for (const SourceSpan& span : imageSourceSpans(html)) {
        const std::u16string address =
            trimmedAddress(html.substr(span.begin, span.end - span.begin));
        if (!isRemote(address)) continue;
        // Asked again for each tag, even when an address repeats. An empty answer fails the test
        // below and leaves the tag as it was.
        const std::u16string data = dataUrlFor(address);
        // Only a picture's data URL may go into the attribute: nothing that
        // could end it.
        if (!data.starts_with(u"data:image/") ||
            data.find_first_of(u"\"'<> \t\r\n&") != std::u16string::npos)
            continue;
        out.append(html.substr(copied, span.begin - copied));
        // A data URL holds no quote, so it stands in any quoting.
        out.append(data);
        // Moves only after a replacement, so a skipped address is copied unchanged with the text
        // that follows.
        copied = span.end;
    }
    // The rest after the last replacement, or the whole HTML if there was none.
    out.append(html.substr(copied));
    return out;
}

}  // namespace wg
