// Reports kept on disk: file names from what the page suggests, CSV bytes,
// and the pictures of an HTML report put into it.
#include "page/report_file.h"

#include <gtest/gtest.h>

#include <map>

#include "capture/product_record.h"
#include "common/text.h"

namespace wg {
namespace {

TEST(ReportFile, FileNamesStayInTheChosenFolderAndCarryTheirExtension) {
    struct Case {
        ReportFormat format;
        std::u16string suggested;
        std::u16string want;
    };
    const Case cases[] = {
        {ReportFormat::html, u"report.html", u"report.html"},
        {ReportFormat::csv, u"report.csv", u"report.csv"},
        {ReportFormat::pdf, u"检测报告", u"检测报告.pdf"},
        {ReportFormat::pdf, u"report.PDF", u"report.pdf"},
        {ReportFormat::csv, u"report.html", u"report.html.csv"},
        {ReportFormat::html, u"../../etc/passwd", u"passwd.html"},
        {ReportFormat::html, u"C:\\Users\\x\\r.html", u"r.html"},
        {ReportFormat::html, u"/tmp/", u"report.html"},
        {ReportFormat::html, u"", u"report.html"},
        {ReportFormat::html, u".html", u"report.html"},
        {ReportFormat::html, u"...", u"report.html"},
        {ReportFormat::html, u".hidden", u"hidden.html"},
        {ReportFormat::html, u"a\nb\tc\x7f:*?\"<>|.html", u"abc.html"},
        {ReportFormat::csv, u" 报告 . ", u"报告.csv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toUtf8(reportFileName(c.format, c.suggested)), toUtf8(c.want))
            << toUtf8(c.suggested);
    EXPECT_EQ(reportFileName(ReportFormat::html, std::u16string(500, u'长')).size(), 125u);
}

TEST(ReportFile, FormatsByTheirExactNames) {
    EXPECT_EQ(reportFormat(u"html"), ReportFormat::html);
    EXPECT_EQ(reportFormat(u"csv"), ReportFormat::csv);
    EXPECT_EQ(reportFormat(u"pdf"), ReportFormat::pdf);
    for (const char16_t* bad : {u"", u"HTML", u"pdf ", u"docx"})
        EXPECT_FALSE(reportFormat(bad)) << toUtf8(bad);
}

TEST(ReportFile, CsvIsUtf8WithOneByteOrderMark) {
    EXPECT_EQ(csvFileBytes(u"词,类型\r\n最好,精确\r\n"),
              "\xEF\xBB\xBF"
              "词,类型\r\n最好,精确\r\n");
    EXPECT_EQ(csvFileBytes(u"\uFEFFa"),
              "\xEF\xBB\xBF"
              "a");
    EXPECT_EQ(csvFileBytes(u""), "\xEF\xBB\xBF");
}

TEST(ReportFile, RemotePicturesAreFoundOnceInOrderWithReferencesDecoded) {
    const std::u16string html =
        uR"(<p>x</p><IMG class="a" SRC="https://img.example/a.jpg?x=1&amp;y=2">)"
        uR"(<img src='http://img.example/b.png'/><img src=https://img.example/c.gif alt=c>)"
        uR"(<img alt="src=https://no.example/" src="data:image/png;base64,AAAA">)"
        uR"(<img src="https://img.example/a.jpg?x=1&#38;y=2"><imgx src="https://no.example/x">)"
        uR"(<a href="https://no.example/link">src="https://no.example/"</a>)"
        uR"x(<img src=" javascript:alert(1)"><img src="file:///etc/passwd"><img src)x";
    const auto sources = remoteImageSources(html);
    std::vector<std::string> got;
    for (const auto& s : sources) got.push_back(toUtf8(s));
    EXPECT_EQ(got,
              (std::vector<std::string>{"https://img.example/a.jpg?x=1&y=2",
                                        "http://img.example/b.png", "https://img.example/c.gif"}));
    EXPECT_EQ(remoteImageSources(html, 1).size(), 1u);
}

TEST(ReportFile, OnlyPictureDataUrlsReplaceAnAddress) {
    const std::u16string html =
        uR"(<img src="https://a/1.jpg"><img src='https://a/2.jpg'><img src=https://a/3.jpg>)"
        uR"(<img src="https://a/4.jpg"><img src="https://a/5.jpg">)";
    const std::map<std::u16string, std::u16string> answers = {
        {u"https://a/1.jpg", u"data:image/jpeg;base64,QUJD"},
        {u"https://a/2.jpg", u"data:image/png;base64,REVG"},
        {u"https://a/3.jpg", u"data:image/gif;base64,R0lG"},
        {u"https://a/4.jpg", uR"x(data:image/png;base64,x" onerror="alert(1))x"},
        {u"https://a/5.jpg", u"data:text/html;base64,PHNjcmlwdD4="},
    };
    const std::u16string out = inlineImageSources(html, [&](std::u16string_view address) {
        const auto it = answers.find(std::u16string(address));
        return it == answers.end() ? std::u16string() : it->second;
    });
    EXPECT_EQ(toUtf8(out), toUtf8(uR"(<img src="data:image/jpeg;base64,QUJD">)"
                                  uR"(<img src='data:image/png;base64,REVG'>)"
                                  uR"(<img src=data:image/gif;base64,R0lG>)"
                                  uR"(<img src="https://a/4.jpg"><img src="https://a/5.jpg">)"));
    // Without answers the report is unchanged.
    EXPECT_EQ(inlineImageSources(html, [](std::u16string_view) { return std::u16string(); }), html);
}

TEST(TextBoxes, OneImagePerRecognitionLinesWithTheirBoxes) {
    std::vector<ImageLayout> images(3);
    images[0].layout = {800, 600, {OcrLayout::Box{10, 20, 300, 40}, std::nullopt}};
    images[0].lines = {u"全网最低价", u"包邮"};
    images[1].layout = {0, 0, {OcrLayout::Box{1, 2, 3, 4}}};  // size unknown: no box drawn
    images[1].lines = {u"第一"};
    // images[2]: a failed recognition keeps its place with no lines.
    EXPECT_EQ(toUtf8(textBoxesJson(u"chuantu", images)),
              R"({"images":[{"height":600,"lines":[{"box":{"height":40,"left":10,"top":20,)"
              R"("width":300},"text":"全网最低价"},{"box":null,"text":"包邮"}],"width":800},)"
              R"({"height":0,"lines":[{"box":null,"text":"第一"}],"width":0},)"
              R"({"height":0,"lines":[],"width":0}],"kind":"chuantu"})");
    EXPECT_EQ(textBoxesJson(u"lianjie", {}), u"");
}

TEST(TextBoxes, RepliesGiveABoxOnlyForAWholeLocation) {
    const std::u16string reply =
        uR"({"words_result":[)"
        uR"({"words":"a","location":{"left":1,"top":2,"width":3,"height":4}},)"
        uR"({"words":"b"},)"
        uR"({"words":"c","location":{"left":1,"top":2,"width":3}},)"
        uR"({"words":"d","location":{"left":-1,"top":2,"width":3,"height":4}},)"
        uR"({"words":"e","location":{"left":1,"top":2,"width":0,"height":4}},)"
        uR"({"words":"f","location":{"left":"1","top":2,"width":3,"height":4}},)"
        uR"({"words":"g","location":[1,2,3,4]},)"
        uR"({"words":"h","location":{"left":1e12,"top":2,"width":3,"height":4}}]})";
    OcrLayout layout;
    const OcrOutcome outcome = readOcrReply(reply, &layout);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->size(), 8u);
    ASSERT_EQ(layout.boxes.size(), 8u);
    ASSERT_TRUE(layout.boxes[0]);
    EXPECT_EQ(layout.boxes[0]->left, 1);
    EXPECT_EQ(layout.boxes[0]->top, 2);
    EXPECT_EQ(layout.boxes[0]->width, 3);
    EXPECT_EQ(layout.boxes[0]->height, 4);
    for (std::size_t i = 1; i < 8; ++i) EXPECT_FALSE(layout.boxes[i]) << i;
}

}  // namespace
}  // namespace wg
