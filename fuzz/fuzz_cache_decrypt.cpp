// A cache file's text decrypted and parsed as a word list, with the key of a
// fixed user and date (the seeds are real lists encrypted with it). The
// input bytes are the file's code units, one byte each; a file starting with
// FF FE is taken as the UTF-16LE file itself. The bytes are also parsed as
// list text directly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "detect/match_index.h"
#include "wordlib/library_crypto.h"
#include "wordlib/word_library.h"

namespace {

const wg::LibraryKey& fuzzKey() {
    static const wg::LibraryKey key = wg::deriveLibraryKey("10001", "2026-12-16");
    return key;
}

// What readCacheFile makes of the file bytes.
std::u16string fileText(std::string_view bytes) {
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                             (static_cast<uint8_t>(bytes[i + 1]) << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::u16string cacheText;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        cacheText = fileText(bytes);
    } else {
        for (const uint8_t b : bytes) cacheText.push_back(b);
    }
    const std::u16string listText = wg::decryptLibraryText(cacheText, fuzzKey());
    const wg::WordListPtr list = wg::parseWordList(listText);
    if (!list || !list->index || list->index->entryWords.size() != list->entries.size())
        std::abort();

    // The same bytes as decrypted list text, so the list parser also sees
    // what no cipher text of a fuzzed input would decrypt to.
    const wg::WordListPtr direct = wg::parseWordList(wg::decodeUtf8Lenient(bytes));
    if (direct->index->entryWords.size() != direct->entries.size()) std::abort();

    // Encrypting the input as list text and decrypting it again gives what
    // the lenient decoder makes of it.
    if (size <= 4096) {
        const std::string cipher = wg::encryptLibraryText(bytes, fuzzKey());
        std::u16string back;
        for (const char c : cipher) back.push_back(static_cast<unsigned char>(c));
        if (wg::decryptLibraryText(back, fuzzKey()) != wg::decodeUtf8Lenient(bytes)) std::abort();
    }
    return 0;
}
