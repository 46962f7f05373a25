// The main window in this process with the real engine (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <thread>

#include "app/desktop_launcher.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "support/qt_environment.h"

namespace wg {
namespace {

const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new wg::test::QtEnvironment(&prepareEngineEnvironment));

struct WindowFixture : ::testing::Test {
    QTemporaryDir programDir;
    QWebEngineProfile profile;  // off the record: nothing lands on disk
    std::unique_ptr<rg_WoDeZhuChuangKou> window;
    void SetUp() override {
        ASSERT_TRUE(programDir.isValid());
        window = std::make_unique<rg_WoDeZhuChuangKou>(&profile, programDir.path().toStdString(),
                                                       std::make_shared<QtDesktopLauncher>());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override { window.reset(); }
};

TEST_F(WindowFixture, OpensAtItsClientSizeAndNeverBelowTheMinimum) {
    EXPECT_EQ(window->size(), QSize(1150, 680));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("澜岳vodiredod"));
    const QSize tries[] = {{500, 300}, {1023, 700}, {1200, 629}, {1300, 900}};
    for (const QSize& s : tries) {
        window->resize(s);
        QApplication::processEvents();
        EXPECT_GE(window->frameGeometry().width(), 1024) << s.width() << "x" << s.height();
        EXPECT_GE(window->frameGeometry().height(), 630) << s.width() << "x" << s.height();
        EXPECT_EQ(window->browser()->geometry(), window->rect())
            << "the view fills the client area";
    }
    EXPECT_EQ(window->size(), QSize(1300, 900));
    // The data directories exist once the window does.
    EXPECT_TRUE(QFileInfo(programDir.filePath("Usdata/tmp")).isDir());
    EXPECT_TRUE(QFileInfo(programDir.filePath("Usdata/weblod")).isDir());
}

TEST_F(WindowFixture, WorkerScriptsReachThePageAndStopWithTheWindow) {
    QWebEnginePage* page = window->browser()->page();
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->setHtml(QStringLiteral("<title>start</title>"));
    ASSERT_TRUE(loaded.wait(30000));

    QSignalSpy titles(page, &QWebEnginePage::titleChanged);
    std::shared_ptr<PageScriptSink> sink = window->pageScripts();
    std::thread worker([sink] { sink->runPageScript(u"document.title = '来自工作线程'"); });
    worker.join();
    ASSERT_TRUE(titles.wait(30000));
    EXPECT_EQ(page->title(), QStringLiteral("来自工作线程"));

    // Once the window is gone, posting is a quiet no-op.
    window.reset();
    std::thread late([sink] {
        for (int i = 0; i < 100; ++i) sink->runPageScript(u"document.title = 'late'");
    });
    late.join();
    QApplication::processEvents();
}

}  // namespace
}  // namespace wg
