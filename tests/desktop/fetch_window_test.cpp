// The source-fetch window in this process with the real engine (offscreen).
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <filesystem>

#include "app/fetch_window.h"
#include "common/wire_names.h"
#include "platform/page_library.h"
#include "platform/settings.h"
#include "support/loopback_server.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

struct FetchFixture : ::testing::Test {
    QTemporaryDir programDir;
    QWebEngineProfile profile;
    test::LoopbackServer loopback;
    httplib::Server& server = loopback.http;
    int port = 0;
    int restarts = 0;

    void SetUp() override {
        server.Get("/start", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"(<!doctype html><a id="l" href="/popped" target="_blank"
                style="display:block;width:400px;height:300px">new window</a>)",
                          "text/html");
        });
        server.Get("/popped", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<!doctype html><title>popped</title>", "text/html");
        });
        // Product pages that note, while they are parsed, which jQuery they see.
        const std::string notes =
            "<script>window.seenWhileParsing = window.jQuery ? jQuery.fn.jquery : 'none';</script>";
        server.Get("/item", [notes](const httplib::Request&, httplib::Response& r) {
            r.set_content("<!doctype html><html><head><meta charset=utf-8>" + notes +
                              "</head><body><p id=x>商品</p></body></html>",
                          "text/html; charset=utf-8");
        });
        // A page with a jQuery and a plugin of its own.
        server.Get("/own", [notes](const httplib::Request&, httplib::Response& r) {
            r.set_content("<!doctype html><head>" + notes +
                              "<script>window.jQuery = window.$ = function() {};"
                              "jQuery.fn = {jquery: 'own', plugin: function() {}};</script></head>",
                          "text/html");
        });
        // Redirects between the two names of this server.
        server.Get("/to-localhost", [this](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("http://localhost:" + std::to_string(port) + "/item");
        });
        server.Get("/to-127", [this](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/item");
        });
        ASSERT_TRUE(loopback.start());
        port = loopback.port();
    }
    void TearDown() override { loopback.stop(); }
    std::unique_ptr<FetchWindow> makeForm(const std::string& path,
                                          const QString& extractionScript = {},
                                          const Endpoints* endpoints = nullptr) {
        FetchWindowSettings s{programDir.path().toStdString(),
                              endpoints ? *endpoints : resolveEndpoints(nullptr, nullptr),
                              [this] { ++restarts; }};
        const std::string url =
            path.rfind("http", 0) == 0 ? path : "http://127.0.0.1:" + std::to_string(port) + path;
        return std::make_unique<FetchWindow>(&profile, s, std::u16string(url.begin(), url.end()),
                                             extractionScript, nullptr);
    }
};

QString captionOf(const QWidget* w) {
    if (const auto* b = qobject_cast<const QPushButton*>(w)) return b->text();
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    return {};
}

// The layout as a user meets it, at the smallest size the window takes: one
// row of controls above the view, none covering another, each shown one whole
// inside the window and wide enough for its caption; the view takes the rest
// of the window and follows it when it grows.
TEST_F(FetchFixture, ControlsSitInOneRowAboveTheView) {
    auto form = makeForm("/start");
    struct Control {
        const char* id;
        bool shown;
        QString caption;
    };
    const Control controls[] = {
        // left to right
        {"backToProduct", true,
         QString::fromUtf16(u"回到宝贝页(如果当前显示的不是要检测的页面请点击此按钮)")},
        {"userAgentSwitch", true, QString::fromUtf16(u"(验证无法通过时)启用专属UA")},
        {"notice", true, QString::fromUtf16(u"如果一直无法读取宝贝内容,请回到主界面联系客服反馈")},
        {"userAgentPage", false, QStringLiteral("UA")},
        {"devTools", false, QString::fromUtf16(u"打开调试工具")},
    };
    form->show();
    form->resize(960, 560);
    QApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(1024, 630)) << "never smaller than 1024 x 630";

    const QRect view = form->browser()->geometry();
    const QWidget* previous = nullptr;
    int rowTop = 0;
    int rowBottom = form->height();
    for (const auto& c : controls) {
        const auto* w = form->findChild<QWidget*>(QLatin1String(c.id));
        ASSERT_TRUE(w) << c.id;
        EXPECT_EQ(w->isVisible(), c.shown) << c.id;
        EXPECT_EQ(captionOf(w), c.caption) << c.id;
        const QRect r = w->geometry();
        if (c.shown) {
            EXPECT_TRUE(form->rect().contains(r)) << c.id << " lies partly outside the window";
            EXPECT_LE(w->sizeHint().width(), r.width()) << c.id << ": the caption is cut";
        }
        if (previous) {
            EXPECT_LT(previous->geometry().right(), r.left())
                << c.id << " covers or comes before " << previous->objectName().toStdString();
        }
        EXPECT_LT(r.bottom(), view.top()) << c.id << " reaches into the view";
        rowTop = std::max(rowTop, r.top());
        rowBottom = std::min(rowBottom, r.bottom());
        previous = w;
    }
    EXPECT_LE(rowTop, rowBottom) << "the controls do not share one row";

    // The view fills the window below the row, at the smallest size and larger.
    const int viewTop = view.top();
    for (const QSize size : {QSize(1024, 630), QSize(1300, 800)}) {
        form->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(form->browser()->geometry(),
                  QRect(QPoint(0, viewTop), form->rect().bottomRight()))
            << size.width() << "x" << size.height();
    }
}

TEST_F(FetchFixture, SwitchTogglesOnItsCaptionAndRestarts) {
    auto form = makeForm("/start");
    form->switchButton()->click();
    EXPECT_EQ(readSettingIn(programDir.path().toStdString(), "vizivev.ini", "zsua"), "1");
    EXPECT_EQ(form->switchButton()->text(), QString::fromUtf16(u"(验证无法通过时)关闭专属UA"));
    EXPECT_EQ(restarts, 1);

    // A window opened while the switch is on shows the short caption; a click turns it off.
    auto second = makeForm("/start");
    EXPECT_EQ(second->switchButton()->text(), QString::fromUtf16(u"关闭专属UA"));
    second->switchButton()->click();
    EXPECT_EQ(readSettingIn(programDir.path().toStdString(), "vizivev.ini", "zsua"), "0");
    EXPECT_EQ(restarts, 2);
}

// A switch that cannot be saved would restart into the same agent: the
// window stays as it was.
TEST_F(FetchFixture, SwitchThatCannotBeSavedNeitherFlipsNorRestarts) {
    const std::filesystem::path settings = programDir.path().toStdString() + "/vizivev.ini";
    std::filesystem::create_directory(settings);  // no file can be written there
    auto form = makeForm("/start");
    const QString before = form->switchButton()->text();
    form->switchButton()->click();
    EXPECT_EQ(form->switchButton()->text(), before);
    EXPECT_EQ(restarts, 0);
}

TEST_F(FetchFixture, NewWindowRequestsLoadInTheSameView) {
    auto form = makeForm("/start");
    form->resize(1024, 630);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QWebEnginePage* page = form->browser()->page();
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    ASSERT_TRUE(loaded.wait(30000));
    // A real click, so the engine counts it as the user's.
    QWidget* target = form->browser()->view()->focusProxy();
    ASSERT_TRUE(target);
    // The renderer may not take input for a moment after the load ends, so the
    // click is repeated until the new page shows.
    QSignalSpy titles(page, &QWebEnginePage::titleChanged);
    for (int i = 0; i < 60 && page->title() != QStringLiteral("popped"); ++i) {
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(100, 100));
        titles.wait(500);
    }
    EXPECT_EQ(page->title(), QStringLiteral("popped"));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 1) << "no second window";
}

// The extraction script of these tests: reports at load end what the page
// saw while it was parsed and what it has now.
const char* reportingScript = R"(
lygetjs('todaim', JSON.stringify({
  parsing: window.seenWhileParsing || 'unset',
  end: window.jQuery ? String(jQuery.fn.jquery) : 'none',
  plugin: !!(window.jQuery && jQuery.fn.plugin),
  text: window.jQuery && jQuery.fn.jquery === '2.1.4' ? jQuery('#x').text() : '',
  where: location.host.split(':')[0] + location.pathname
}));
)";

void loadPageLibraryOnce() {
    if (!pageLibraryScript().empty()) return;
    setPageLibraryScript(test::readFile(WORDGUARD_JQUERY_FILE));
}

TEST_F(FetchFixture, JqueryIsThereBeforeThePageScriptsExceptOnTheItemHosts) {
    loadPageLibraryOnce();
    ASSERT_FALSE(pageLibraryScript().empty());
    // "localhost:port" plays one marketplace's item host; 127.0.0.1 is any other site.
    Endpoints endpoints = resolveEndpoints(nullptr, nullptr);
    endpoints.itemHostJd = "localhost:" + std::to_string(port);
    struct Case {
        std::string start;
        std::string want;
    };
    const std::string here = "http://localhost:" + std::to_string(port);
    const Case cases[] = {
        {"/item",
         R"({"parsing":"2.1.4","end":"2.1.4","plugin":false,"text":"商品","where":"127.0.0.1/item"})"},
        // The page's own jQuery and its plugins stay.
        {"/own",
         R"({"parsing":"2.1.4","end":"own","plugin":true,"text":"","where":"127.0.0.1/own"})"},
        // Decided on the address the page really has, after the redirect.
        {"/to-localhost",
         R"({"parsing":"none","end":"none","plugin":false,"text":"","where":"localhost/item"})"},
        {here + "/item",
         R"({"parsing":"none","end":"none","plugin":false,"text":"","where":"localhost/item"})"},
        {here + "/to-127",
         R"({"parsing":"2.1.4","end":"2.1.4","plugin":false,"text":"商品","where":"127.0.0.1/item"})"},
    };
    for (const auto& c : cases) {
        auto form = makeForm(c.start, QString::fromUtf8(reportingScript), &endpoints);
        QSignalSpy closed(form.get(), &FetchWindow::closeRequested);
        ASSERT_TRUE(closed.wait(30000)) << c.start << ": no report";
        EXPECT_EQ(QString::fromStdU16String(form->capturedRecordJson()).toStdString(), c.want)
            << c.start;
    }
}

// A later navigation in the same window gets the library and
// the extraction script again.
TEST_F(FetchFixture, EveryLoadGetsLibraryAndScriptAgain) {
    loadPageLibraryOnce();
    auto form = makeForm("/item", QString::fromUtf8(reportingScript));
    QSignalSpy closed(form.get(), &FetchWindow::closeRequested);
    ASSERT_TRUE(closed.wait(30000));
    form->browser()->loadUrl(QStringLiteral("http://127.0.0.1:%1/own").arg(port));
    ASSERT_TRUE(closed.wait(30000));
    EXPECT_EQ(QString::fromStdU16String(form->capturedRecordJson()).toStdString(),
              R"({"parsing":"2.1.4","end":"own","plugin":true,"text":"","where":"127.0.0.1/own"})");
}

// The page bound comes from the settings file; anything but whole seconds
// from one to an hour keeps the default.
TEST(PageTimeout, ReadFromTheSettingsFile) {
    test::TempDir dir;
    struct Case {
        const char* value;  // nullptr: no such key
        std::chrono::milliseconds want;
    };
    const Case cases[] = {
        {nullptr, 30s}, {"2", 2s},   {" 45 ", 45s}, {"3600", 3600s}, {"3601", 30s},
        {"0", 30s},     {"-5", 30s}, {"1.5", 30s},  {"abc", 30s},    {"", 30s},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.path() / settingsFileName);
        if (c.value) {
            ASSERT_TRUE(
                writeSettingIn(dir.path(), settingsFileName, wire::setting::pageTimeout, c.value));
        }
        EXPECT_EQ(pageTimeoutIn(dir.path()), c.want) << (c.value ? c.value : "(none)");
    }
}

}  // namespace
}  // namespace wg
