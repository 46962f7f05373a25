#include "detect/check.h"

#include <gtest/gtest.h>

#include <vector>

namespace wg {
namespace {

TEST(EscapeForPage, Table) {
    struct Case {
        std::u16string in, want;
    };
    const Case cases[] = {
        {u"", u""},
        {u"最好", u"最好"},
        {u"a\"b'c\\d`e", u"a\\\"b\\'c\\\\d\\`e"},
        {u"${x} $ {y} $", u"\\${x} $ {y} $"},
        {u"$${", u"$\\${"},
        {u"line\r\nnext\rend", u"line\\r\nnext\\rend"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeForPage(c.in), c.want);
}

TEST(ResultScript, WireForm) {
    const CheckResult r{u"wenan", u"{\"jixianci\":\"最好\"}", u"这是`最好`的"};
    EXPECT_EQ(resultScript(r),
              u"dizevuz.showjxc(`wenan`,`[{\\\"jixianci\\\":\\\"最好\\\"}]`,`这是\\`最好\\`的`)");
}

class CollectingPage : public PageScriptSink {
  public:
    std::vector<std::u16string> scripts;
    void runPageScript(const std::u16string& s) override { scripts.push_back(s); }
};

TEST(RunCheck, BusyMessageThenExactlyOneResult) {
    CollectingPage page;
    runCheck(CheckRequest{u"xyz", u"内容", u"all"}, page);
    ASSERT_EQ(page.scripts.size(), 2u);
    EXPECT_EQ(page.scripts[0], u"dizevuz.load(0,'极限词检测中,请稍候...');");
    EXPECT_EQ(page.scripts[1], u"dizevuz.showjxc(`xyz`,`[]`,`内容`)");
}

}  // namespace
}  // namespace wg
