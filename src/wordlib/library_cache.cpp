#include "wordlib/library_cache.h"

#include <fstream>
#include <iterator>

#include "common/text.h"
#include "common/wire_names.h"
#include "platform/app_dirs.h"
#include "platform/settings.h"

namespace wg {

std::string_view cachePrefix(WordListId id) {
    switch (id) {
        case WordListId::OfficialGeneral:
            return wire::list::officialGeneralFile;
        case WordListId::PersonalGeneral:
            return wire::list::personalGeneralFile;
        case WordListId::OfficialShortVideo:
            return wire::list::officialShortVideoFile;
        case WordListId::PersonalShortVideo:
            return wire::list::personalShortVideoFile;
    }
    return "";
}

std::string_view replyMember(WordListId id) {
    return listMember(id);
}

std::optional<std::filesystem::path> libraryCachePath(const std::filesystem::path& programDir,
                                                      WordListId id, std::u16string_view userId) {
    // The id is the page's text, taken as is; only what would change the
    // directory (or cut the name) is refused.
    for (char16_t c : userId) {
        if (c == u'/' || c == u'\\' || c < 0x20) return std::nullopt;
    }
    std::string name(cachePrefix(id));
    name += toUtf8(userId);
    name += wire::list::cacheFileSuffix;
    return appDirsFor(programDir).dataRoot / name;
}

std::string cacheFileBytes(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

bool writeCacheFile(const std::filesystem::path& path, std::u16string_view text) {
    return replaceFileAtomically(path, cacheFileBytes(text));
}

std::u16string readCacheFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    size_t i = 0;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        i = 2;
    }
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

}  // namespace wg
