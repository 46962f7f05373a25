// The word-library cipher, cache files and list parsing.
#include <gtest/gtest.h>

#include "common/text.h"
#include "core/library_manager.h"
#include "support/tmp_dir.h"
#include "wordlib/library_cache.h"
#include "wordlib/library_crypto.h"
#include "wordlib/word_library.h"

namespace wg {
namespace {

TEST(LibraryKey, PublishedCheckValues) {
    // The key is the id followed by the lowercase MD5 of id and date, cut to 32 characters: 5 from
    // "12345" and 27 from the digest. The iv is the digest's last 16 characters.
    const LibraryKey k = deriveLibraryKey("12345", "2026-1-5");
    EXPECT_EQ(md5UpperHex("123452026-1-5"), "924C0DAD1E20F07B480F39D74BFD867D");
    EXPECT_EQ(k.key, "12345924c0dad1e20f07b480f39d74bf");
    EXPECT_EQ(k.iv, "480f39d74bfd867d");
    EXPECT_EQ(decryptLibraryText(u"db9qbLWiF8+r9JEUi+CPDcSXokzK2y/J95bEULnHacM=", k),
              u"[{\"jixianci\":\"最\"}]");
    // The 12 zero bytes of padding come out of the cipher as they went in.
    const std::string plain =
        aesDecryptBlocks(base64DecodeLibrary("db9qbLWiF8+r9JEUi+CPDcSXokzK2y/J95bEULnHacM="), k);
    // The text is 20 bytes long, as 最 takes three in UTF-8, so 12 zeros fill the second 16-byte
    // block.
    EXPECT_EQ(plain, std::string("[{\"jixianci\":\"最\"}]") + std::string(12, '\0'));
    EXPECT_EQ(encryptLibraryText("[{\"jixianci\":\"最\"}]", k),
              "db9qbLWiF8+r9JEUi+CPDcSXokzK2y/J95bEULnHacM=");

    const LibraryKey longId =
        deriveLibraryKey("1234567890123456789012345678901234567890", "2026-1-5");
    // An id of 32 characters or more fills the key by itself, and the date then affects only the
    // iv.
    EXPECT_EQ(longId.key, "12345678901234567890123456789012");
    EXPECT_EQ(longId.iv, "0e2b5047e31c10ff");
}

TEST(LibraryKey, TodayTextHasNoPadding) {
    struct Case {
        int year, month, day;
        std::string want;
    };
    const Case cases[] = {
        {2021, 10, 12, "2021-10-12"}, {2021, 3, 5, "2021-3-5"}, {2026, 1, 5, "2026-1-5"}};
    for (const auto& c : cases) {
        std::tm date{};
        // std::tm counts years from 1900 and months from 0. The unpadded form matters because this
        // text goes into the key: "2026-01-05" would give a different digest.
        date.tm_year = c.year - 1900;
        date.tm_mon = c.month - 1;
        date.tm_mday = c.day;
        EXPECT_EQ(todayText(date), c.want);
    }
}

TEST(LibraryCipher, BadInputEndsQuietly) {
    const LibraryKey k = deriveLibraryKey("12345", "2026-1-5");
    const std::string good = "db9qbLWiF8+r9JEUi+CPDcSXokzK2y/J95bEULnHacM=";
    struct Case {
        std::u16string text;
        std::u16string want;
    };
    // Decryption works on whole 16-byte blocks. Adding 5 bytes to the 32 changes nothing, while
    // the 16 characters before "!" hold just 12 bytes and "db9q" only 3, so neither yields any
    // text.
    const Case cases[] = {
        {u"", u""},
        {u"db9qbLWiF8+r9JEU\r\ni+CPDcSXokzK2y/J\n95bEULnHacM=",
         u"[{\"jixianci\":\"最\"}]"},  // line breaks skipped
        {u"db9qbLWiF8+r9JEUi+CPDcSXokzK2y/J95bEULnHacM=junk",
         u"[{\"jixianci\":\"最\"}]"},  // ends at "="
        {toUtf16(base64Encode(base64DecodeLibrary(good) + "12345")),
         u"[{\"jixianci\":\"最\"}]"},  // partial block dropped
        {u"db9qbLWiF8+r9JEU!i+CPDcSXokzK2y/J95bEULnHacM=",
         u""},           // junk ends the Base64 after one block
        {u"db9q", u""},  // less than a block
        {u"最最最最最最最最最最最最最最最最最最最最最最最最", u""},  // not Base64 at all
    };
    for (const auto& c : cases) EXPECT_EQ(decryptLibraryText(c.text, k), c.want) << toUtf8(c.text);
    // The wrong day's key gives bytes that are not a usable list.
    EXPECT_FALSE(
        isUsableListText(decryptLibraryText(toUtf16(good), deriveLibraryKey("12345", "2026-1-6"))));
}

TEST(CacheFile, LayoutAndReading) {
    test::TempDir dir;
    const auto path = libraryCachePath(dir.path(), WordListId::OfficialGeneral, u"12345");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / "Usdata/gf12345.pakv16");
    std::filesystem::create_directories(dir / "Usdata");
    ASSERT_TRUE(writeCacheFile(*path, u"QUJD"));
    // The file is UTF-16 with the low byte first, after the mark FF FE. The length 10 is given
    // explicitly because the text contains zero bytes, at which a plain literal would end.
    EXPECT_EQ(test::readFile(*path), std::string("\xFF\xFE\x51\x00\x55\x00\x4A\x00\x44\x00", 10));
    EXPECT_EQ(readCacheFile(*path), u"QUJD");
    ASSERT_TRUE(writeCacheFile(*path, u""));
    EXPECT_EQ(test::readFile(*path), "\xFF\xFE");

    struct Case {
        std::string bytes;
        std::u16string want;
    };
    // The literals are split after \xFE because the A that follows is a hex digit and would be
    // read as part of the escape.
    const Case cases[] = {
        {std::string("A\0B\0", 4), u"AB"},  // no byte-order mark
        {std::string("\xFF\xFE"
                     "A\0B",
                     5),
         u"A"},  // odd length: last byte dropped
        {std::string("\xFF\xFE"
                     "A\0\0\0B\0",
                     8),
         u"A"},  // ends at a zero unit
        {std::string("\xFF"), u""},
    };
    for (const auto& c : cases) {
        test::writeFile(*path, c.bytes);
        EXPECT_EQ(readCacheFile(*path), c.want);
    }
    // A path that cannot be read gives empty text, the same as an empty cache file, so callers
    // cannot tell the two apart.
    EXPECT_EQ(readCacheFile(dir / "missing"), u"");
    EXPECT_EQ(readCacheFile(dir.path()), u"");  // a directory
}

TEST(CacheFile, NamesPerUser) {
    const std::filesystem::path p = "/prog";
    const std::pair<WordListId, std::string> lists[] = {{WordListId::OfficialGeneral, "gf"},
                                                        {WordListId::PersonalGeneral, "gr"},
                                                        {WordListId::OfficialShortVideo, "gfdy"},
                                                        {WordListId::PersonalShortVideo, "grdy"}};
    // The prefix alone keeps the four lists of one user apart. The id need not be numeric.
    for (const auto& [id, prefix] : lists) {
        EXPECT_EQ(libraryCachePath(p, id, u"12345"), p / "Usdata" / (prefix + "12345.pakv16"));
        EXPECT_EQ(libraryCachePath(p, id, u"12abc"), p / "Usdata" / (prefix + "12abc.pakv16"));
    }
    // A reported id that would lead the file elsewhere is refused.
    for (const char16_t* bad : {u"12/../../etc", u"12\\x", u"12\nx"}) {
        EXPECT_FALSE(libraryCachePath(p, WordListId::OfficialGeneral, bad)) << toUtf8(bad);
    }
}

TEST(WordListParsing, Table) {
    struct Case {
        std::u16string text;
        size_t entries;
    };
    // Bad text gives an empty list, never a null pointer, which the loop relies on. The last row
    // nests 100000 arrays and must be refused without exhausting the stack.
    const Case cases[] = {
        {u"[]", 0},
        {u"[{\"jixianci\":\"最\"},{\"jixianci\":\"第一\"}]", 2},
        {u"/* c */ [{\"jixianci\":\"最\"}] // tail", 1},
        {u"[{\"jixianci\":\"最\"}] trailing junk", 1},
        {u"[1, \"x\", null]", 3},       // elements kept; the matcher skips non-objects
        {u"{\"jixianci\":\"最\"}", 0},  // an object is not a list
        {u"\"[]\"", 0},
        {u"[{\"jixianci\":", 0},
        {u"", 0},
        {std::u16string(100000, u'['), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseWordList(c.text)->entries.size(), c.entries) << toUtf8(c.text.substr(0, 40));
}

TEST(WordListParsing, UsableText) {
    EXPECT_TRUE(isUsableListText(u"[]"));
    EXPECT_TRUE(isUsableListText(u"[{\"jixianci\":\"最\"}]"));
    // Without a jixianci key, a "[]" is enough even inside a string value.
    EXPECT_TRUE(isUsableListText(u"[{\"other\":\"[]\"}]"));
    EXPECT_FALSE(isUsableListText(u"[{\"other\":1}]"));
    EXPECT_FALSE(isUsableListText(u""));
}

TEST(WordLibraryStore, ReplaceSwapsWholeLists) {
    WordLibrary lib;
    // The snapshot keeps hold of the lists of this moment. Replacing one puts a new list in its
    // place without altering the old one, so a reader can finish with a consistent set.
    const auto before = lib.snapshot();
    lib.replace(WordListId::OfficialShortVideo, parseWordList(u"[{\"jixianci\":\"最\"}]"));
    EXPECT_EQ(lib.get(WordListId::OfficialShortVideo)->entries.size(), 1u);
    EXPECT_EQ(before.officialShortVideo->entries.size(), 0u)
        << "a snapshot taken earlier stays as it was";
    EXPECT_EQ(lib.get(WordListId::OfficialGeneral)->entries.size(), 0u);
}

}  // namespace
}  // namespace wg
