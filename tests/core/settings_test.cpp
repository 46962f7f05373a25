#include "platform/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/tmp_dir.h"

namespace wg {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(IniText, ReadsValuesLikeTheProfileFunctions) {
    struct Case {
        const char* text;
        const char* key;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"[winfrom]\nzsua=1\n", "zsua", "1"},
        {"[WinFrom]\r\nZSUA = 1 \r\n", "zsua", "1"},  // names ignore case, values trimmed
        {"\xEF\xBB\xBF[winfrom]\ncikuup=2026-1-5", "cikuup", "2026-1-5"},  // BOM, no final newline
        {"[other]\nzsua=1\n[winfrom]\nx=2\n", "zsua", std::nullopt},
        {"zsua=1\n[winfrom]\n", "zsua", std::nullopt},                // before any section
        {"[winfrom]\n;zsua=1\n", "zsua", std::nullopt},               // comment
        {"[winfrom]\nzsua\n=oops\n\x01\nzsua=a=b\n", "zsua", "a=b"},  // junk lines skipped
        {"[winfrom]\n[[broken\nzsua=1\n", "zsua", std::nullopt},      // "[broken" is a section
        {"[winfrom\nzsua=1\n", "zsua", "1"},  // unclosed header still names it
        {"[winfrom]\nzsua=\n", "zsua", ""},
        {"", "zsua", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iniValue(c.text, "winfrom", c.key), c.want) << c.text;
    }
}

TEST(IniText, WriteKeepsEverythingElse) {
    const std::string before =
        "; top comment\n[a]\nk=1\n\n[winfrom]\nzsua=0\ncikuup=2020-1-1\n\n[b]\nz=9\n";
    const std::string after = iniWithValue(before, "winfrom", "zsua", "1");
    EXPECT_EQ(after, "; top comment\n[a]\nk=1\n\n[winfrom]\nzsua=1\ncikuup=2020-1-1\n\n[b]\nz=9\n");

    // A new key goes to the end of its section, not after the next section.
    const std::string added = iniWithValue(before, "winfrom", "new", "v");
    EXPECT_EQ(added,
              "; top comment\n[a]\nk=1\n\n[winfrom]\nzsua=0\ncikuup=2020-1-1\nnew=v\n\n[b]\nz=9\n");

    // CRLF files stay CRLF; a missing section is appended.
    EXPECT_EQ(iniWithValue("[a]\r\nk=1\r\n", "winfrom", "zsua", "0"),
              "[a]\r\nk=1\r\n[winfrom]\r\nzsua=0\r\n");
    // A line break in a value cannot smuggle in another key.
    EXPECT_EQ(iniWithValue("", "winfrom", "zsua", "0\nzsua=1"), "[winfrom]\nzsua=0\n");
}

TEST(SettingsFile, NoFileReadsEmptyAndFirstWriteCreatesIt) {
    TempDir dir;
    EXPECT_EQ(readSettingIn(dir.path(), "vizivev.ini", "zsua"), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "vizivev.ini"));

    ASSERT_TRUE(writeSettingIn(dir.path(), "vizivev.ini", "cikuup", "2026-1-5"));
    ASSERT_TRUE(writeSettingIn(dir.path(), "vizivev.ini", "zsua", "0"));
    EXPECT_EQ(readFile(dir / "vizivev.ini"), "[winfrom]\ncikuup=2026-1-5\nzsua=0\n");
    EXPECT_EQ(readSettingIn(dir.path(), "vizivev.ini", "cikuup"), "2026-1-5");
}

TEST(SettingsFile, WriteReplacesByRenameAndKeepsOtherKeys) {
    TempDir dir;
    writeFile(dir / "vizivev.ini", "[mine]\nkeep=yes\n[winfrom]\nzsua=1\n");
    struct stat before {};
    ::stat((dir / "vizivev.ini").c_str(), &before);

    ASSERT_TRUE(writeSettingIn(dir.path(), "vizivev.ini", "zsua", "0"));

    struct stat after {};
    ::stat((dir / "vizivev.ini").c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino) << "the file must be replaced, not rewritten in place";
    EXPECT_EQ(readFile(dir / "vizivev.ini"), "[mine]\nkeep=yes\n[winfrom]\nzsua=0\n");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SettingsFile, LongValueIsCutOnRead) {
    TempDir dir;
    const std::string longValue(20000, 'x');
    ASSERT_TRUE(writeSettingIn(dir.path(), "vizivev.ini", "zsua", longValue));
    EXPECT_EQ(readSettingIn(dir.path(), "vizivev.ini", "zsua"), std::string(maxSettingLength, 'x'));

    // Cut by characters, never in the middle of one.
    std::string cjk;
    for (int i = 0; i < 10240; ++i) cjk += "最";
    ASSERT_TRUE(writeSettingIn(dir.path(), "vizivev.ini", "zsua", cjk));
    EXPECT_EQ(readSettingIn(dir.path(), "vizivev.ini", "zsua"),
              cjk.substr(0, 3 * maxSettingLength));
}

TEST(SettingsFile, BadPlacesFailQuietly) {
    TempDir dir;
    // The settings path is a directory.
    std::filesystem::create_directory(dir / "vizivev.ini");
    EXPECT_EQ(readSettingIn(dir.path(), "vizivev.ini", "zsua"), "");
    EXPECT_FALSE(writeSettingIn(dir.path(), "vizivev.ini", "zsua", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "vizivev.ini"));

    // The program directory does not exist.
    EXPECT_FALSE(writeSettingIn(dir / "missing", "vizivev.ini", "zsua", "1"));
    EXPECT_EQ(readSettingIn(dir / "missing", "vizivev.ini", "zsua"), "");
}

TEST(SettingsFile, ReadOnlyDirectoryKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    TempDir dir;
    writeFile(dir / "vizivev.ini", "[winfrom]\nzsua=1\n");
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(writeSettingIn(dir.path(), "vizivev.ini", "zsua", "0"));
    EXPECT_EQ(readSettingIn(dir.path(), "vizivev.ini", "zsua"), "1");
}

TEST(SettingsFile, ConcurrentWritersLoseNoKey) {
    TempDir dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                EXPECT_TRUE(writeSettingIn(dir.path(), "vizivev.ini", "k" + std::to_string(t),
                                           std::to_string(i)));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(readSettingIn(dir.path(), "vizivev.ini", "k" + std::to_string(t)), "19");
    }
}

}  // namespace
}  // namespace wg
