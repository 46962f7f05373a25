// Reports the page hands over, saved with the real engine (offscreen): where
// the user chose, whole, pictures inside, and the page told how it ended.
// The application comes from the main window tests' environment.
#include "app/report_saver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>
#include <QWidget>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/startup.h"
#include "common/text.h"
#include "core/app_core.h"
#include "imaging/qt_image_codec.h"
#include "support/loopback_server.h"
#include "support/recording_page.h"

namespace wg {
namespace {

// Hands reports to ReportSaver and checks two results: the file on disk and the one script that
// tells the page how it ended. SaverFixture serves a picture from a loopback server, builds an
// AppCore that may fetch from it, and replaces the save dialog with a function. A test calls
// save(), then answer(), which runs the event loop until the script arrives; only then is the file
// read. An unreadable file gives an empty string here, so the content checks fail on it.
std::string fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// A missing fixture gives an empty string, which SetUp turns into a failure before any report is
// saved.
std::string fixturePicture() {
    std::ifstream in(std::string(WORDGUARD_SOURCE_DIR) + "/tests/fixtures/ocr-zuihao.png",
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct SaverFixture : ::testing::Test {
    QTemporaryDir programDir, outDir;
    QWebEngineProfile profile;  // off the record
    QWidget parent;
    test::LoopbackServer pictures;
    // Given to both the core and the saver; answer() reads the scripts from it.
    std::shared_ptr<test::RecordingPage> page = std::make_shared<test::RecordingPage>();
    std::unique_ptr<AppCore> core;
    ReportSaver* saver = nullptr;
    QString offered;  // what the dialog would have offered

    void SetUp() override {
        ASSERT_TRUE(programDir.isValid() && outDir.isValid());
        const std::string png = fixturePicture();
        ASSERT_FALSE(png.empty());
        // The handler keeps its own copy of the bytes, because the local string is gone when SetUp
        // returns while requests come later.
        pictures.http.Get("/p.png", [png](const httplib::Request&, httplib::Response& res) {
            res.set_content(png, "image/png");
        });
        ASSERT_TRUE(pictures.start());
        AppCoreOptions o;
        // The pictures' host is this machine, which a report takes nothing
        // from outside tests.
        const int picturesPort = pictures.port();
        // Only this server's port is let through, not the whole machine. The address is copied
        // into a sockaddr_in rather than cast, and the port counts only when the family is
        // AF_INET.
        o.reportPictures.addressAllowed = [picturesPort](const sockaddr* address) {
            sockaddr_in v4;
            std::memcpy(&v4, address, sizeof v4);
            return address->sa_family == AF_INET && ntohs(v4.sin_port) == picturesPort;
        };
        o.programDir = programDir.path().toStdString();
        o.endpoints = resolveEndpoints("http://127.0.0.1:9", nullptr);
        o.page = page;
        o.codec = std::make_shared<QtImageCodec>();
        core = std::make_unique<AppCore>(std::move(o));
        // The folders come from the core, so it has to exist first. The PDF test later looks into
        // the temporary one.
        createDataDirectories(core->dirs());
        saver = new ReportSaver(&parent, &profile, *core, page);
        // Without a chooser of its own the test would depend on a dialog that nobody answers.
        chooseFileNamed(QString());
    }
    // The core stops before the server it fetches pictures from.
    void TearDown() override {
        core->shutdown();
        pictures.stop();
    }

    // The user picks `name` in outDir; empty: keeps the offered name.
    void chooseFileNamed(const QString& name) {
        // Notes the suggestion, then answers with a path in outDir; only the file name of the
        // suggestion is used, so a folder in it cannot lead out of outDir.
        saver->setLocationChooser([this, name](const QString& suggested, const QString&) {
            offered = suggested;
            return outDir.filePath(name.isEmpty() ? QFileInfo(suggested).fileName() : name);
        });
    }

    // The page's one answer: format, status, text.
    std::vector<std::string> answer() {
        std::vector<std::u16string> scripts;
        // Keeps handling events while it polls, for at most 60 seconds; the saver could not finish
        // if this thread simply slept. On timeout the result has one part instead of three.
        const bool answered = QTest::qWaitFor(
            [&] {
                for (auto& s : page->take()) scripts.push_back(std::move(s));
                return !scripts.empty();
            },
            60000);
        if (!answered) return {"no answer"};
        EXPECT_EQ(scripts.size(), 1u);
        const std::string s = toUtf8(scripts.front());
        const std::string head = "window.dizevuz&&dizevuz.baocunjieguo&&dizevuz.baocunjieguo(`";
        EXPECT_EQ(s.rfind(head, 0), 0u) << s;
        std::vector<std::string> parts;
        // Cuts off the head and the three closing characters, then splits at each "`,`", also
        // three long. From "html`,`cancel`,`" come "html", "cancel" and an empty last part, which
        // is pushed after the loop so that an empty text still counts.
        std::string rest = s.substr(head.size(), s.size() - head.size() - 3);
        for (std::size_t at; (at = rest.find("`,`")) != std::string::npos;) {
            parts.push_back(rest.substr(0, at));
            rest.erase(0, at + 3);
        }
        parts.push_back(rest);
        return parts;
    }
};

TEST_F(SaverFixture, AnHtmlReportKeepsItsPicturesInside) {
    const std::string address = pictures.origin() + "/p.png";
    const std::u16string html =
        toUtf16("<!doctype html><meta charset=utf-8><h1>检测报告</h1><img src=\"" + address +
                "\"><img src=\"" + pictures.origin() +
                "/missing.png\"><img src=\"data:image/png;base64,AA==\">");
    saver->save({u"html", u"../检测报告.html", html}, anyPage);
    // Of the three pictures one is served, one is unknown to the server and one is already a data
    // URL, so the text counts exactly one left outside.
    const auto got = answer();
    const QString path = outDir.filePath(QStringLiteral("检测报告.html"));
    // The seller learns that one picture stayed outside.
    EXPECT_EQ(got,
              (std::vector<std::string>{
                  "html", "ok", path.toStdString() + "（1 张图片未能放入报告，保留了原地址）"}));
    EXPECT_EQ(QFileInfo(offered).fileName(), QStringLiteral("检测报告.html"));
    const std::string saved = fileBytes(path);
    EXPECT_NE(saved.find("<h1>检测报告</h1>"), std::string::npos);
    EXPECT_EQ(saved.find(address), std::string::npos) << "the picture is inside the file";
    EXPECT_NE(saved.find("src=\"data:image/png;base64,iVBOR"), std::string::npos);
    // A picture that cannot be fetched keeps its address; data URLs stay.
    EXPECT_NE(saved.find("/missing.png\""), std::string::npos);
    EXPECT_NE(saved.find("data:image/png;base64,AA=="), std::string::npos);
}

TEST_F(SaverFixture, ACsvReportOpensAsUtf8InSpreadsheets) {
    saver->save({u"csv", u"report.csv", u"词,类型\r\n最好,精确\r\n"}, anyPage);
    EXPECT_EQ(answer()[1], "ok");
    // The whole file is compared: the byte order mark, which the text handed over does not have,
    // comes first, and the CRLF line ends stay as they were.
    EXPECT_EQ(fileBytes(outDir.filePath(QStringLiteral("report.csv"))),
              "\xEF\xBB\xBF"
              "词,类型\r\n最好,精确\r\n");
}

TEST_F(SaverFixture, APdfReportIsPrintedByTheEngineWithItsChineseText) {
    const std::u16string html =
        u"<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
        u"<h1>极限词检测报告</h1><table><tr><td>最好</td><td>变体</td></tr></table>"
        u"</body></html>";
    // The name has no extension, yet the file is read as report.pdf below, so the saver has to
    // supply it.
    saver->save({u"pdf", u"report", html}, anyPage);
    const auto got = answer();
    // Checked before indexing, since a timeout gives only one part.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "ok") << got[2];
    const std::string pdf = fileBytes(outDir.filePath(QStringLiteral("report.pdf")));
    ASSERT_GT(pdf.size(), 1000u);
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // The Chinese text is set in an embedded font, not left out.
    EXPECT_NE(pdf.find("/FontDescriptor"), std::string::npos);
    // Nothing is left behind in the program's temporary folder.
    EXPECT_TRUE(QDir(QString::fromStdU16String(core->dirs().tempDir.u16string()))
                    .entryList(QDir::Files)
                    .isEmpty());
}

TEST_F(SaverFixture, CancelledUnknownAndUnwritableAreToldAsSuch) {
    // An empty path stands for a dialog the user closed; the page gets "cancel" with no text.
    saver->setLocationChooser([](const QString&, const QString&) { return QString(); });
    saver->save({u"html", u"report.html", u"<p>x</p>"}, anyPage);
    EXPECT_EQ(answer(), (std::vector<std::string>{"html", "cancel", ""}));

    // The chooser above is still in place and would cancel, so "error" shows that the unknown
    // format decides the answer, not the empty choice.
    saver->save({u"docx", u"report.docx", u"x"}, anyPage);
    const auto unknown = answer();
    ASSERT_EQ(unknown.size(), 3u);
    EXPECT_EQ(unknown[1], "error");

    // The folder does not exist, so writing fails whatever rights the test runs with. The text
    // must name the path, so the user can see which place failed.
    saver->setLocationChooser([this](const QString&, const QString&) {
        return outDir.filePath(QStringLiteral("no-such-folder/report.csv"));
    });
    saver->save({u"csv", u"report.csv", u"a"}, anyPage);
    const auto unwritable = answer();
    ASSERT_EQ(unwritable.size(), 3u);
    EXPECT_EQ(unwritable[1], "error");
    EXPECT_NE(unwritable[2].find("no-such-folder"), std::string::npos);
}

}  // namespace
}  // namespace wg
