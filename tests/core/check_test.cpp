/*
 * Pins down, as exact strings, the scripts the page is sent about a check. The first tests fix the
 * two escaping routines, the result script and the busy scripts on their own. The RunCheck tests
 * then drive the whole path: the page's words become a request through checkRequestFromWire,
 * runCheck answers it from a WordLibrary or a CaptureChecks, and resultScript turns the answer
 * into a call the page can run. The last test repeats that path on several threads while another
 * thread keeps replacing a word list.
 */
#include "check/check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/text.h"
#include "page/check_wire.h"
#include "page/page_scripts.h"

namespace wg {
namespace {

// The escaped text is placed between backticks, so backslashes, quotes, backticks and "${" get a
// backslash. A dollar is touched only when a brace follows it directly: in "$${" the first one
// stays and the second becomes "\${". A carriage return is written as the two characters \r
// because a JavaScript template literal reads a raw CR or CRLF as a plain LF; a line feed can stay
// as it is.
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

// A string literal keeps its text's value and can neither end early nor close
// the <script> element it may stand in.
TEST(JsStringLiteral, Table) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"", u"\"\""},
        {u"item.jd.com 最好", u"\"item.jd.com 最好\""},
        {u"a\"];alert(1);//</script>", u"\"a\\u0022];alert(1);//\\u003c/script\\u003e\""},
        {u"back\\slash 'single' `tick` ${x}", u"\"back\\u005cslash 'single' `tick` ${x}\""},
        {u"\r\n\t\x01\x1f", u"\"\\u000d\\u000a\\u0009\\u0001\\u001f\""},
        {u"\u2028\u2029\x7f\U0001F600", u"\"\\u2028\\u2029\x7f\U0001F600\""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(toUtf8(jsStringLiteral(in)), toUtf8(want));
}

TEST(ResultScript, WireForm) {
    CheckResult r;
    r.kind = CheckKind::text;
    r.entries = {{parseWordList(uR"([{"jixianci":"最好"}])"), 0}};
    r.shownText = u"这是`最好`的";
    // Both the JSON and the shown text go through the page escaping, so the page sees \" around
    // each JSON string and \` around 最好. The C++ literal doubles each of those backslashes.
    EXPECT_EQ(resultScript(r),
              u"dizevuz.showjxc(`wenan`,`[{\\\"jixianci\\\":\\\"最好\\\"}]`,`这是\\`最好\\`的`)");
}

// The fixed overlay scripts say what busyScript says.
TEST(BusyScript, FixedScriptsAgree) {
    // The fixed scripts repeat wording that busyScript would build, so a change to the script form
    // or to either message has to be made in both places.
    EXPECT_EQ(busyScript(true, u"极限词检测中,请稍候..."), checkBusyScript);
    EXPECT_EQ(busyScript(true, u"初始化中,请稍候..."), libraryBusyOpen);
    EXPECT_EQ(busyScript(false, u"初始化中,请稍候..."), libraryBusyClose);
    EXPECT_EQ(imageProgressScript(2, 5), u"dizevuz.load(0,'正在识别图片 2/5...');");
}

// The two answers differ in prefix and entries, so the expected script shows which method runCheck
// chose and that the request's content reached it. The link answer has no entries, which also
// covers an empty list from a capture.
class FakeCapture : public CaptureChecks {
  public:
    CaptureOutcome checkImageList(const CheckRequest& r, const ImageProgress&,
                                  std::stop_token) override {
        return {{{parseWordList(uR"([{"i":1}])"), 0}}, u"图片:" + r.content, {}, {}};
    }
    CaptureOutcome checkProductLink(const CheckRequest& r, const ImageProgress&,
                                    std::stop_token) override {
        return {{}, u"链接:" + r.content, {}, {}};
    }
};

TEST(RunCheck, EachKindAnswersOnceWithItsOwnLists) {
    WordLibrary lib;
    // Each list holds one word of its own, so the words in an answer tell which lists were
    // consulted.
    lib.replace(WordListId::OfficialGeneral, parseWordList(uR"([{"jixianci":"最好"}])"));
    lib.replace(WordListId::PersonalGeneral, parseWordList(uR"([{"jixianci":"秒杀"}])"));
    lib.replace(WordListId::OfficialShortVideo, parseWordList(uR"([{"jixianci":"家人们"}])"));
    FakeCapture capture;
    struct Case {
        std::u16string kind, content, scope;  // as the page sends them
        std::u16string want;
    };
    // 秒杀 is only in the personal list, so scope "gf" finds nothing. 最好家人们 checked as "dyks"
    // reports 家人们 but not 最好, because the general lists play no part there. The unknown kind "xyz"
    // is still answered, under the name it came with, with no entries and its content escaped.
    const Case cases[] = {
        {u"wenan", u"这是最好的产品", u"all",
         uR"(dizevuz.showjxc(`wenan`,`[{\"jixianci\":\"最好\"}]`,`这是最好的产品`))"},
        {u"wenan", u"普通", u"all", u"dizevuz.showjxc(`wenan`,`[]`,`普通`)"},
        {u"wenan", u"秒杀", u"gf", u"dizevuz.showjxc(`wenan`,`[]`,`秒杀`)"},
        {u"dyks", u"最好家人们", u"all",
         uR"(dizevuz.showjxc(`dyks`,`[{\"jixianci\":\"家人们\"}]`,`最好家人们`))"},
        {u"chuantu", u"[]", u"all", uR"(dizevuz.showjxc(`chuantu`,`[{\"i\":1}]`,`图片:[]`))"},
        {u"lianjie", u"http://x/", u"all", u"dizevuz.showjxc(`lianjie`,`[]`,`链接:http://x/`)"},
        {u"xyz", u"内容`${x}", u"all", u"dizevuz.showjxc(`xyz`,`[]`,`内容\\`\\${x}`)"},
    };
    for (const auto& c : cases) {
        const CheckRequest request = checkRequestFromWire(c.kind, c.content, c.scope);
        EXPECT_EQ(toUtf8(resultScript(runCheck(request, lib, &capture))), toUtf8(c.want));
    }
}

}  // namespace
}  // namespace wg

namespace wg {
namespace {

// Checks on many threads while the lists are swapped underneath them: every
// answer belongs to one whole list, never to a mix or a half-built one.
TEST(RunCheck, SideBySideWhileListsAreReplaced) {
    WordLibrary lib;
    const auto one = parseWordList(uR"([{"jixianci":"最好"}])");
    const auto two = parseWordList(uR"([{"jixianci":"最好"},{"jixianci":"第一"}])");
    // A list is in place before any thread starts; a check against an empty library would answer
    // `[]`, which counts as wrong below.
    lib.replace(WordListId::OfficialGeneral, one);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // Even rounds install the two-word list and odd rounds the one-word list, until stop is
        // set.
        for (int i = 0; !stop; ++i) lib.replace(WordListId::OfficialGeneral, i % 2 ? one : two);
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // The text contains both words, so the answer reveals which list was used. The
                // number differs for each check (thread 2, round 7 gives 2007), so an answer
                // carrying another check's text is counted as wrong too.
                const std::u16string text = u"第一最好" + toUtf16(std::to_string(t * 1000 + i));
                // A text check is answered from the library alone, so no capture is needed here.
                const std::u16string answer = resultScript(
                    runCheck(checkRequestFromWire(u"wenan", text, u"all"), lib, nullptr));
                const std::u16string a =
                    u"dizevuz.showjxc(`wenan`,`[{\\\"jixianci\\\":\\\"最好\\\"}]`,`" + text + u"`)";
                // Entries follow the order of the list, not of the text: 最好 comes first although
                // the text begins with 第一.
                const std::u16string b =
                    u"dizevuz.showjxc(`wenan`,`[{\\\"jixianci\\\":\\\"最好\\\"},{\\\"jixianci\\\":"
                    u"\\\"第一\\\"}]`,`" +
                    text + u"`)";
                if (answer != a && answer != b) ++wrong;
            }
        });
    }
    // The workers are joined before stop is set, so the lists keep changing for as long as checks
    // run. The swapper ends only through stop, so joining it earlier would wait forever.
    for (auto& w : workers) w.join();
    stop = true;
    swapper.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace wg
