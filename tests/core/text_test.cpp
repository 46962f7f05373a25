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

}  // namespace
}  // namespace wg
