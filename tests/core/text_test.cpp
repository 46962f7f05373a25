#include "common/text.h"

#include <gtest/gtest.h>

namespace wg {
namespace {

TEST(Text, Utf8RoundTripAndBadInput) {
    const std::u16string mixed = u"最好 ok \U0001F600 ＡＢ";
    EXPECT_EQ(toUtf16(toUtf8(mixed)), mixed);
    EXPECT_EQ(toUtf16("\xE6\x9C"), u"\uFFFD");      // cut sequence
    EXPECT_EQ(toUtf16("a\xC0\x80z"), u"a\uFFFDz");  // overlong
    EXPECT_EQ(toUtf16("\xED\xA0\x80"), u"\uFFFD");  // encoded surrogate
    EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, PrefixIgnoresOnlyAsciiCase) {
    EXPECT_TRUE(startsWithIgnoringAsciiCase(u"BROWSE:///tmp/x", u"browse://"));
    EXPECT_TRUE(startsWithIgnoringAsciiCase(u"browse://", u"browse://"));
    EXPECT_FALSE(startsWithIgnoringAsciiCase(u"browse:/", u"browse://"));
    EXPECT_FALSE(startsWithIgnoringAsciiCase(u"ｂrowse://", u"browse://"));
}

TEST(Text, TrimmedTakesOnlyTheGivenCharactersOffBothEnds) {
    const struct {
        std::string_view text, set, want;
    } cases[] = {
        {" \t\r\n\v\fa b\f\v\n\r\t ", asciiWhitespace, "a b"},
        {"   ", asciiWhitespace, ""},
        {"", asciiWhitespace, ""},
        {"\xE3\x80\x80x\xE3\x80\x80", asciiWhitespace, "\xE3\x80\x80x\xE3\x80\x80"},
        {" \tvalue\r\n", " \t", "value\r\n"},  // HTTP: spaces and tabs only
        {"\t a+b \n", "\t\n\v\f\r", " a+b "},  // image text: the spaces stay
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.text, c.set), c.want) << c.text;
}

// RFC 4648, section 10: both directions, the reading through the digit
// table and the group collector that the list and image readers share.
TEST(Base64, TheTestVectorsOfRfc4648) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        Base64Bytes read;
        for (const char ch : std::string_view(c.text)) {
            if (ch != '=') read.push(base64Digit(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(read.finish(), c.bytes);
    }
    EXPECT_EQ(base64Digit(U'='), -1);
    EXPECT_EQ(base64Digit(U'-'), -1);
    EXPECT_EQ(base64Encode(std::string("\xfb\xff", 2)), "+/8=");
}

}  // namespace
}  // namespace wg
