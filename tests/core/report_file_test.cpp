// Reports kept on disk: file names from what the page suggests, CSV bytes,
// and the pictures of an HTML report put into it.
#include "page/report_file.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "capture/product_record.h"
#include "common/text.h"
#include "core/app_core.h"
#include "support/loopback_server.h"
#include "support/recording_page.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

// Each row gives a format, a suggested name and the file name that must result. Both sides are
// compared as UTF-8 so that a failing row prints readable text.
TEST(ReportFile, FileNamesStayInTheChosenFolderAndCarryTheirExtension) {
    struct Case {
        ReportFormat format;
        std::u16string suggested;
        std::u16string want;
    };
    // Only what follows the last slash or backslash counts, so "../../etc/passwd" comes down to
    // "passwd" and then gets ".html". The format's own extension is recognised in any case and
    // written in lower case, while a foreign one stays as part of the name: "report.html" as CSV
    // becomes "report.html.csv". When nothing usable is left, as with "/tmp/" or "...", the name
    // falls back to "report".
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
        // Direction controls would show a name other than the real one.
        {ReportFormat::html, u"报告\u202Elmth.exe", u"报告lmth.exe.html"},
        {ReportFormat::csv, u"\u202Aa\u202Bb\u202Cc\u202Dd", u"abcd.csv"},
        {ReportFormat::pdf, u"\u2066x\u2067y\u2068z\u2069\u200E\u200F", u"xyz.pdf"},
        {ReportFormat::html, u"\u202E\u200F", u"report.html"},
        {ReportFormat::html, u"\u202E .html", u"report.html"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toUtf8(reportFileName(c.format, c.suggested)), toUtf8(c.want))
            << toUtf8(c.suggested);
    // A long name is cut without losing its extension: 125 units are 120 of the suggested
    // characters and the five of ".html".
    EXPECT_EQ(reportFileName(ReportFormat::html, std::u16string(500, u'长')).size(), 125u);
}

// The page's format word must match to the letter, with no trimming and no folding of case. Any
// other word gives an empty result, not a default format.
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
    // A text that already starts with U+FEFF must not end up with two marks, as the second would
    // become part of the first cell.
    EXPECT_EQ(csvFileBytes(u"\uFEFFa"),
              "\xEF\xBB\xBF"
              "a");
    // An empty report is still the three bytes of the mark, not an empty file.
    EXPECT_EQ(csvFileBytes(u""), "\xEF\xBB\xBF");
}

TEST(ReportFile, RemotePicturesAreFoundOnceInOrderWithReferencesDecoded) {
    // Tag and attribute names match in any case, and values may be in double quotes, single quotes
    // or none. The fourth picture repeats the first, since &#38; and &amp; both decode to "&", so
    // it is listed once. The "src=" inside an alt text, the tag imgx, links, plain text and the
    // data, javascript and file addresses must all be passed over. The input ends inside an
    // unfinished tag, which must yield nothing.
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
    // The second argument caps how many addresses are returned: one here, where the same HTML
    // gives three without it.
    EXPECT_EQ(remoteImageSources(html, 1).size(), 1u);
}

TEST(ReportFile, OnlyPictureDataUrlsReplaceAnAddress) {
    // The first three pictures use the three ways of quoting, as the replacement has to fit into
    // each of them.
    const std::u16string html =
        uR"(<img src="https://a/1.jpg"><img src='https://a/2.jpg'><img src=https://a/3.jpg>)"
        uR"(<img src="https://a/4.jpg"><img src="https://a/5.jpg">)";
    // The first three answers are plain base64 pictures. The fourth contains a quote that would
    // close the attribute and add an event handler, and the fifth is HTML instead of a picture, so
    // neither may be written into the report.
    const std::map<std::u16string, std::u16string> answers = {
        {u"https://a/1.jpg", u"data:image/jpeg;base64,QUJD"},
        {u"https://a/2.jpg", u"data:image/png;base64,REVG"},
        {u"https://a/3.jpg", u"data:image/gif;base64,R0lG"},
        {u"https://a/4.jpg", uR"x(data:image/png;base64,x" onerror="alert(1))x"},
        {u"https://a/5.jpg", u"data:text/html;base64,PHNjcmlwdD4="},
    };
    // The callback receives one address at a time and answers with an empty string when it has
    // nothing to put in its place.
    const std::u16string out = inlineImageSources(html, [&](std::u16string_view address) {
        const auto it = answers.find(std::u16string(address));
        return it == answers.end() ? std::u16string() : it->second;
    });
    // Only the address between the quotes changes. The quoting of each tag stays as it was, and
    // refused answers leave their tag as it stood.
    EXPECT_EQ(toUtf8(out), toUtf8(uR"(<img src="data:image/jpeg;base64,QUJD">)"
                                  uR"(<img src='data:image/png;base64,REVG'>)"
                                  uR"(<img src=data:image/gif;base64,R0lG>)"
                                  uR"(<img src="https://a/4.jpg"><img src="https://a/5.jpg">)"));
    // Without answers the report is unchanged.
    EXPECT_EQ(inlineImageSources(html, [](std::u16string_view) { return std::u16string(); }), html);
}

TEST(ReportFile, PictureDataUrlsTakeTheirTypeFromTheSignature) {
    // Rows with zero bytes inside give their length explicitly, since a plain literal would end at
    // the first zero. The RIFF rows differ only after the size field: WEBP is a picture, WAVE is
    // not. "BM" alone is refused, while the same two letters followed by 40 bytes pass.
    const struct {
        std::string bytes;
        const char* type;  // nullptr: no picture
    } cases[] = {
        {"\xFF\xD8\xFF\xE0rest", "image/jpeg"},
        {std::string("\x89PNG\r\n\x1A\n\0\0", 10), "image/png"},
        {"GIF87a..", "image/gif"},
        {"GIF89a..", "image/gif"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"BM" + std::string(40, '\0'), "image/bmp"},
        {"BM", nullptr},
        {R"({"token":"secret"})", nullptr},
        {"<!doctype html><title>404</title>", nullptr},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Names the row in any failure below, as the checks themselves don't mention the input.
        SCOPED_TRACE(c.bytes);
        const auto url = pictureDataUrl(c.bytes);
        if (!c.type) {
            EXPECT_FALSE(url);
            continue;
        }
        // Stops here on an empty result, because the next line dereferences it.
        ASSERT_TRUE(url);
        EXPECT_EQ(toUtf8(*url), std::string("data:") + c.type + ";base64," + base64Encode(c.bytes));
    }
}

sockaddr_storage addressOf(const char* text) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
    } else {
        // A mistyped address in a table fails the test visibly. ASSERT macros can't be used here,
        // as they need a function that returns void.
        ADD_FAILURE() << text;
    }
    return storage;
}

TEST(ReportFile, OnlyPublicAddressesServeReportPictures) {
    const char* refused[] = {
        "127.0.0.1",
        "127.255.0.9",
        "0.0.0.0",
        "10.1.2.3",
        "172.16.0.1",
        "172.31.255.255",
        "192.168.1.1",
        "169.254.169.254",
        "100.64.0.1",
        "224.0.0.1",
        "255.255.255.255",
        "::1",
        "::",
        "fe80::1",
        "fd00:ec2::254",
        "fc00::1",
        "ff02::1",
        "::ffff:127.0.0.1",
        "::ffff:169.254.169.254",
        "64:ff9b::a00:1",
        "2002:c0a8:101::1",
    };
    const char* allowed[] = {"93.184.216.34",   "172.32.0.1",     "8.8.8.8",
                             "2606:4700::1111", "::ffff:8.8.8.8", "100.128.0.1"};
    for (const char* a : refused) {
        const auto s = addressOf(a);
        EXPECT_FALSE(isPublicAddress(reinterpret_cast<const sockaddr*>(&s))) << a;
    }
    for (const char* a : allowed) {
        const auto s = addressOf(a);
        EXPECT_TRUE(isPublicAddress(reinterpret_cast<const sockaddr*>(&s))) << a;
    }
}

// A codec that recognises no image at all. Pictures still reach the report in the tests below, so
// putting them in doesn't depend on the codec's answer.
class NoImages : public ImageCodec {
  public:
    std::optional<Size> probe(std::string_view) override { return std::nullopt; }
    std::optional<std::string> toGreyJpeg(std::string_view) override { return std::nullopt; }
};

// Gives the port in host byte order, or -1 for anything but IPv4, which equals no real port and so
// is refused by a rule that compares ports. The bytes are copied out instead of read through a
// cast pointer.
int portOf(const sockaddr* address) {
    if (address->sa_family != AF_INET) return -1;
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    return ntohs(v4.sin_port);
}

// A hostile product page's pictures: a site on loopback (allowed here by
// its port, as the tests have no public host) and, beside it, a service of
// this machine that only a redirect leads to.
struct ReportPictures : ::testing::Test {
    test::TempDir prog;
    test::LoopbackServer site, local;
    std::shared_ptr<test::RecordingPage> page = std::make_shared<test::RecordingPage>();
    std::unique_ptr<AppCore> core;
    // The PNG signature and filler, 108 bytes in all: enough for a check of the leading bytes,
    // though no decoder could read it.
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(100, 'p');
    // 51203 bytes, below the 64 KiB allowed for one picture, but three of them exceed the 120 KiB
    // allowed for the whole report.
    const std::string jpeg50k = "\xFF\xD8\xFF" + std::string(50 << 10, 'j');

    void SetUp() override {
        // The handler copies body, type and status, because it runs long after this function has
        // returned.
        const auto serve = [this](const std::string& path, std::string body, const char* type,
                                  int status = 200) {
            site.http.Get(path,
                          [body, type, status](const httplib::Request&, httplib::Response& res) {
                              res.status = status;
                              res.set_content(body, type);
                          });
        };
        serve("/ok.png", png, "image/png");
        serve("/ok.gif", "GIF89a" + std::string(100, 'g'), "image/gif");
        // 71683 bytes with a valid JPEG start, so only the limit of 65536 for one picture can keep
        // it out.
        serve("/big.jpg", "\xFF\xD8\xFF" + std::string(70 << 10, 'b'), "image/jpeg");
        // The body is the same good PNG as above, which leaves the status as the only reason to
        // refuse it.
        serve("/404.png", png, "image/png", 404);
        // Declared as a JPEG but holding JSON, so trusting the Content-Type would let it in.
        serve("/json.jpg", R"({"token":"secret"})", "image/jpeg");
        for (const char* p : {"/p1.jpg", "/p2.jpg", "/p3.jpg"}) serve(p, jpeg50k, "image/jpeg");
        // The origin of the second server is asked for when the request comes, by which time both
        // servers have been started.
        site.http.Get("/to-local.jpg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(local.origin() + "/secret.jpg");
        });
        // Two bytes every half second: never slow enough for the stall rule.
        site.http.Get("/drip.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "image/jpeg", [](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == 0) return sink.write("\xFF\xD8\xFF", 3);
                    if (offset > 400) {
                        sink.done();
                        return true;
                    }
                    // After the first three bytes the offset grows by two each time until it
                    // passes 400, which takes 199 pauses, or about 100 seconds. Only a limit on
                    // the whole fetch ends this in reasonable time.
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    return sink.write("dd", 2);
                });
        });
        // A picture signature, so that only the address rule keeps it out.
        local.http.Get("/secret.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\xFF\xD8\xFF local secret", "image/jpeg");
        });
        ASSERT_TRUE(site.start());
        ASSERT_TRUE(local.start());
    }
    void TearDown() override {
        // The core is missing when SetUp failed, since TearDown runs even then. It shuts down
        // before the servers do, while they can still answer a fetch in progress.
        if (core) core->shutdown();
        site.stop();
        local.stop();
    }

    // Builds the core a test talks to. The default service address is not that of the picture
    // site, so the site gets no special treatment unless a test passes its origin.
    void makeCore(ReportPictureRules rules, const std::string& service = "http://127.0.0.1:9") {
        AppCoreOptions o;
        o.programDir = prog.path();
        o.endpoints = resolveEndpoints(service.c_str(), nullptr);
        o.page = page;
        o.codec = std::make_shared<NoImages>();
        o.reportPictures = std::move(rules);
        core = std::make_unique<AppCore>(std::move(o));
    }

    // The report's HTML and how many pictures were left out, or nothing
    // when no answer came within `wait`.
    std::optional<std::pair<std::string, std::size_t>> inline_(const std::string& html,
                                                               std::chrono::seconds wait) {
        // The callback shares ownership of the promise, so an answer that comes after the wait has
        // been given up still finds a valid promise to set.
        auto answer = std::make_shared<std::promise<std::pair<std::string, std::size_t>>>();
        auto got = answer->get_future();
        core->inlineReportImages(toUtf16(html), [answer](std::u16string out, std::size_t leftOut) {
            answer->set_value({toUtf8(out), leftOut});
        });
        if (got.wait_for(wait) != std::future_status::ready) return std::nullopt;
        return got.get();
    }

    // Tests later search the result for this exact tag, so its presence means the picture was left
    // out.
    std::string img(const std::string& path) const {
        return "<img src=\"" + site.origin() + path + "\">";
    }
};

TEST_F(ReportPictures, OnlyRealPicturesWithinTheBoundsGoIntoTheReport) {
    ReportPictureRules rules;
    // The first four accepted pictures take 108, 106 and twice 51203 bytes, together 102620 of the
    // 122880 allowed. A third 51203 would make 153823, so /p3.jpg is left out though it is small
    // enough by itself.
    rules.maxBytesEach = 64 << 10;
    rules.maxBytesTotal = 120 << 10;
    rules.overall = std::chrono::seconds(3);
    const int sitePort = site.port();
    // Allows the site by its port alone. The target of the redirect has another port on the same
    // host, so the rule must be applied to the redirected connection as well.
    rules.addressAllowed = [sitePort](const sockaddr* a) { return portOf(a) == sitePort; };
    makeCore(std::move(rules));

    const std::vector<std::pair<std::string, bool>> pictures = {
        {"/ok.png", true},    {"/ok.gif", true},    {"/big.jpg", false},
        {"/404.png", false},  {"/json.jpg", false}, {"/to-local.jpg", false},
        {"/p1.jpg", true},    {"/p2.jpg", true},    {"/p3.jpg", false},  // past the total
        {"/drip.jpg", false},
    };
    std::string html = "<h1>报告</h1>";
    for (const auto& [path, in] : pictures) html += img(path);
    // The drip alone would last about a minute; the whole fetch ends at its
    // deadline, then the report is handed on.
    const auto got = inline_(html, std::chrono::seconds(30));
    ASSERT_TRUE(got) << "no answer within the bound";
    const auto& [out, leftOut] = *got;
    // The six entries marked false in the table: too large, status 404, JSON, the redirect, past
    // the total and the drip.
    EXPECT_EQ(leftOut, 6u);
    // A picture that went in no longer has its original tag, and one left out keeps it unchanged.
    for (const auto& [path, in] : pictures)
        EXPECT_EQ(out.find(img(path)) == std::string::npos, in) << path;
    EXPECT_NE(out.find("src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_NE(out.find("src=\"data:image/gif;base64,"), std::string::npos);
    // The count alone would not show which bytes went in, so the two bodies that must stay out are
    // searched for in their encoded form.
    EXPECT_EQ(out.find(base64Encode("\xFF\xD8\xFF local secret")), std::string::npos);
    EXPECT_EQ(out.find(base64Encode(R"({"token":"secret"})")), std::string::npos);
}

TEST_F(ReportPictures, ByDefaultThisMachineAndItsNetworkServeNoPicture) {
    // The same /ok.png goes in under the rule of the test above. Here no rule is given, and its
    // loopback address is enough to leave it out.
    makeCore({});
    const auto got = inline_(img("/ok.png"), std::chrono::seconds(30));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, img("/ok.png"));
    EXPECT_EQ(got->second, 1u);
}

// The program's own service may run on this machine; its pictures are the
// seller's and go in, while a redirect from it to another local port does not.
TEST_F(ReportPictures, TheProgramsOwnServiceOnThisMachineServesPictures) {
    makeCore({}, site.origin());
    const auto got = inline_(img("/ok.png") + img("/to-local.jpg"), std::chrono::seconds(30));
    ASSERT_TRUE(got);
    EXPECT_NE(got->first.find("data:image/png;base64,"), std::string::npos) << got->first;
    // The redirect starts at the allowed service but ends at another port, so the tag keeps its
    // first address and counts as left out.
    EXPECT_NE(got->first.find(site.origin() + "/to-local.jpg"), std::string::npos);
    EXPECT_EQ(got->second, 1u);
}

TEST(TextBoxes, OneImagePerRecognitionLinesWithTheirBoxes) {
    std::vector<ImageLayout> images(3);
    // The box is given as left, top, width, height. The second line has none and must come out as
    // null while its text stays.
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
    // With no images the result is an empty string, not an object with an empty list.
    EXPECT_EQ(textBoxesJson(u"lianjie", {}), u"");
}

TEST(TextBoxes, RepliesGiveABoxOnlyForAWholeLocation) {
    // Only "a" has four usable numbers. The others lack the location or its height, have a
    // negative left, a zero width, a number given as text, an array in place of the object, or a
    // value too large for an int.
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
    // A bad location costs a line its box but never its text. Both lists keep eight entries, so
    // the same index still means the same line.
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
