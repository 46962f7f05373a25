// Reading JSON values as text: one rule for every member, with the two
// readings of arrays and objects.
#include "common/json.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace wg {
namespace {

TEST(JsonText, NumbersAsThePageWritesThemAndContainersAsAsked) {
    const Json::Value v = parseJsonText(
        uR"({"s":"文字","i":-12,"u":18446744073709551615,"f":0.1,"r":2.0,"e":1e21,"tiny":1e-7,
             "t":true,"z":false,"null":null,"a":[1,"最"],"o":{"k":"值"},"empty":[]})");
    ASSERT_TRUE(v.isObject());
    // Each row gives the text expected by default, where an array or object reads as empty, and
    // then with AsJson. The numbers pin the format: 2.0 loses its fraction, 1e21 gains a plus
    // sign, and 18446744073709551615 (2^64 - 1) must keep every digit, which a double could not
    // hold. A null member and a missing one both read as empty text.
    const struct {
        const char* key;
        std::u16string empty, asJson;
    } cases[] = {
        {"s", u"文字", u"文字"},
        {"i", u"-12", u"-12"},
        {"u", u"18446744073709551615", u"18446744073709551615"},
        {"f", u"0.1", u"0.1"},
        {"r", u"2", u"2"},
        {"e", u"1e+21", u"1e+21"},
        {"tiny", u"1e-7", u"1e-7"},
        {"t", u"true", u"true"},
        {"z", u"false", u"false"},
        {"null", u"", u""},
        {"missing", u"", u""},
        {"a", u"", u"[1,\"最\"]"},
        {"o", u"", u"{\"k\":\"值\"}"},
        {"empty", u"", u"[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf8(jsonMemberText(v, c.key)), toUtf8(c.empty)) << c.key;
        EXPECT_EQ(toUtf8(jsonMemberText(v, c.key, JsonContainers::AsJson)), toUtf8(c.asJson))
            << c.key;
    }
    // Not an object: no member at all.
    EXPECT_EQ(jsonMemberText(Json::Value("s"), "s", JsonContainers::AsJson), u"");
    // An array has no members, so "0" is not taken as an index.
    EXPECT_EQ(jsonMemberText(parseJsonText(u"[1]"), "0"), u"");
}

TEST(JsonText, StringMemberOnlyWhenItIsAString) {
    // The empty string in x must stay distinct from no value: it comes back as a present, empty
    // optional, while a number, a null and a missing key give nullopt.
    const Json::Value v = parseJsonText(uR"({"gfck":"QUJD","grck":5,"gfdyck":null,"x":""})");
    EXPECT_EQ(jsonStringMember(v, "gfck"), std::optional<std::u16string>(u"QUJD"));
    EXPECT_EQ(jsonStringMember(v, "x"), std::optional<std::u16string>(u""));
    for (const char* absent : {"grck", "gfdyck", "grdyck"})
        EXPECT_EQ(jsonStringMember(v, absent), std::nullopt) << absent;
    EXPECT_EQ(jsonStringMember(Json::Value("gfck"), "gfck"), std::nullopt);
}

TEST(JsonText, CompactJsonKeepsUtf8AndEscapesWhatJsonMust) {
    const Json::Value v = parseJsonText(uR"([{"jixianci":"最\"好","n":1.5},[],{}])");
    EXPECT_EQ(compactJson(v), R"([{"jixianci":"最\"好","n":1.5},[],{}])");
    EXPECT_EQ(compactJson(Json::Value("a\nb")), R"("a\nb")");
}

}  // namespace
}  // namespace wg
