// The settings reader and writer. Input: text NUL section NUL key NUL value.
// A value just written reads back (trimmed, up to a line break), and every
// other key keeps its value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/settings.h"

namespace {

// Names an INI line can hold: no line break, already trimmed, and nothing
// that would make the line a comment, a section or cut the name.
bool usableSection(std::string_view s) {
    return s.find_first_of("\r\n]") == std::string_view::npos && wg::trimmed(s) == s;
}
bool usableKey(std::string_view k) {
    return !k.empty() && k.find_first_of("\r\n=") == std::string_view::npos &&
           wg::trimmed(k) == k && k.front() != '[' && k.front() != ';';
}

// Section and key names as they appear in the text, by a plain reading.
std::vector<std::pair<std::string, std::string>> namesIn(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    size_t pos = 0;
    while (pos < text.size() && names.size() < 64) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = wg::trimmed(text.substr(pos, end - pos));
        if (!line.empty() && line.front() == '[') {
            section = std::string(wg::trimmed(line.substr(1, line.find(']') - 1)));
        } else if (const auto eq = line.find('='); eq != std::string_view::npos) {
            names.emplace_back(section, std::string(wg::trimmed(line.substr(0, eq))));
        }
        pos = end + 1;
    }
    return names;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_ini: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view parts[4];
    for (int i = 0; i < 3; ++i) {
        const size_t nul = rest.find('\0');
        parts[i] = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    parts[3] = rest;
    const auto [text, section, key, value] = parts;

    wg::iniValue(text, section, key);
    const std::string written = wg::iniWithValue(text, section, key, value);
    if (!usableSection(section) || !usableKey(key)) return 0;

    const auto read = wg::iniValue(written, section, key);
    const std::string_view expected = wg::trimmed(value.substr(0, value.find_first_of("\r\n")));
    if (!read || *read != expected) fail("written value does not read back");
    // Writing the same value again changes nothing (lone CRs aside, which a
    // rewrite may turn into line ends).
    if (text.find('\r') == std::string_view::npos &&
        wg::iniWithValue(written, section, key, value) != written)
        fail("second write differs");

    for (const auto& [s, k] : namesIn(text)) {
        if (wg::equalsIgnoringAsciiCase(s, section) && wg::equalsIgnoringAsciiCase(k, key))
            continue;
        if (wg::iniValue(text, s, k) != wg::iniValue(written, s, k)) fail("other key changed");
    }
    return 0;
}
