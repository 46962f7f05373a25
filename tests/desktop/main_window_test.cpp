// The main window in this process with the real engine (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <csignal>
#include <thread>

#include "app/desktop_launcher.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "support/qt_environment.h"

namespace wg {
namespace {

// Runs MainWindow on the real web engine and checks its size limits, the notices it sends to the
// page, scripts posted from other threads and recovery after a renderer crash. WindowFixture gives
// a test a shown window on a temporary program folder; the notice test builds its own, because its
// page has to be on disk first. Engine results arrive through the event loop, so the tests wait on
// signal spies. The environment is registered during static initialisation, so googletest sets it
// up before the first test of this program.
const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new wg::test::QtEnvironment(&prepareEngineEnvironment));

struct WindowFixture : ::testing::Test {
    QTemporaryDir programDir;
    QWebEngineProfile profile;  // off the record: nothing lands on disk
    // Declared after the folder and the profile, so it is destroyed before them: an engine page
    // must not outlive its profile.
    std::unique_ptr<MainWindow> window;
    void SetUp() override {
        ASSERT_TRUE(programDir.isValid());
        window = std::make_unique<MainWindow>(&profile, programDir.path().toStdString(),
                                              std::make_shared<QtDesktopLauncher>());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // A test may have dropped the window itself; resetting an empty pointer does nothing.
    void TearDown() override { window.reset(); }
};

// A desktop on which nothing can be started: no opener, no file manager, no browser.
class NothingStarts : public DesktopLauncher {
  public:
    bool openWithDesktop(const std::string&) override { return false; }
    bool revealInFileManager(const std::string&) override { return false; }
    bool startProgram(const std::vector<std::string>&) override { return false; }
    XdgEnvironment xdgEnvironment() override { return {}; }
};

// 帮助 and every other outside open say so on the page when nothing started:
// the page's own wopen calls go through the bridge and come back as notices.
TEST(MainWindowOpen, ThePageHearsWhenNothingCouldBeStarted) {
    QTemporaryDir programDir;
    ASSERT_TRUE(programDir.isValid());
    // The page is written before the window exists, because the test never asks for a load: the
    // window has to find this file by itself.
    ASSERT_TRUE(QDir(programDir.path()).mkpath(QStringLiteral("Usdata/weblod")));
    QFile page(programDir.filePath(QStringLiteral("Usdata/weblod/index.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    // The title changes only at the second notice, so one title proves that both arrived and in
    // which order. The web address must come back with the browser message, the browse: address
    // with the folder message and its plain path.
    page.write(R"(<!doctype html><meta charset=utf-8><title>-</title><script>
        var notices = [];
        window.dizevuz = {dakaishibai: function (m) {
          notices.push(m);
          if (notices.length === 2) document.title = notices.join('|');
        }};
        duroruvude('wopen', 'https://help.example/法规');
        duroruvude('wopen', 'browse:///nowhere/报告.html');
        </script>)");
    page.close();
    QWebEngineProfile profile;
    MainWindow window(&profile, programDir.path().toStdString(), std::make_shared<NothingStarts>());
    QSignalSpy titles(window.browser()->page(), &QWebEnginePage::titleChanged);
    window.show();
    const QString want = QString::fromUtf16(
        u"无法打开浏览器：https://help.example/法规|无法打开文件夹：/nowhere/报告.html");
    // Up to 300 waits of 100 ms, about 30 seconds. The title is compared on each turn, so neither
    // the first title "-" nor a change between two waits can end or stall the loop wrongly.
    for (int i = 0; i < 300 && window.browser()->page()->title() != want; ++i) titles.wait(100);
    EXPECT_EQ(window.browser()->page()->title(), want);
}

TEST_F(WindowFixture, OpensAtItsClientSizeAndNeverBelowTheMinimum) {
    EXPECT_EQ(window->size(), QSize(1150, 680));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("澜岳vodiredod"));
    // Both sides too small, the width alone short by one, the height alone short by one, and a
    // size above the minimum that must be taken as it is.
    const QSize tries[] = {{500, 300}, {1023, 700}, {1200, 629}, {1300, 900}};
    for (const QSize& s : tries) {
        window->resize(s);
        // Lets pending resize and layout events run before the geometry is read.
        QApplication::processEvents();
        EXPECT_GE(window->frameGeometry().width(), 1024) << s.width() << "x" << s.height();
        EXPECT_GE(window->frameGeometry().height(), 630) << s.width() << "x" << s.height();
        EXPECT_EQ(window->browser()->geometry(), window->rect())
            << "the view fills the client area";
    }
    EXPECT_EQ(window->size(), QSize(1300, 900));
    // The data directories exist once the window does.
    EXPECT_TRUE(QFileInfo(programDir.filePath(QStringLiteral("Usdata/tmp"))).isDir());
    EXPECT_TRUE(QFileInfo(programDir.filePath(QStringLiteral("Usdata/weblod"))).isDir());
}

TEST_F(WindowFixture, WorkerScriptsReachThePageAndStopWithTheWindow) {
    QWebEnginePage* page = window->browser()->page();
    // The spy exists before the load starts, so the finish cannot be missed.
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->setHtml(QStringLiteral("<title>start</title>"));
    ASSERT_TRUE(loaded.wait(30000));

    QSignalSpy titles(page, &QWebEnginePage::titleChanged);
    // The sink is shared, so the threads below keep it alive even after the window is destroyed.
    std::shared_ptr<PageScriptSink> sink = window->pageScripts();
    std::thread worker([sink] { sink->runPageScript(u"document.title = '来自工作线程'"); });
    // Joining before the event loop runs again also checks that posting does not wait for this
    // thread; if it did, the join would never return.
    worker.join();
    ASSERT_TRUE(titles.wait(30000));
    EXPECT_EQ(page->title(), QStringLiteral("来自工作线程"));

    // Once the window is gone, posting is a quiet no-op.
    window.reset();
    std::thread late([sink] {
        for (int i = 0; i < 100; ++i) sink->runPageScript(u"document.title = 'late'");
    });
    late.join();
    // Runs whatever the late calls may have queued on this thread, so a call still aimed at the
    // destroyed window would show up here.
    QApplication::processEvents();
}

TEST_F(WindowFixture, ALateAnswerNeverRunsInANewlyLoadedPage) {
    QWebEnginePage* page = window->browser()->page();
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->setHtml(QStringLiteral("<title>first</title>"));
    ASSERT_TRUE(loaded.wait(30000));
    const PageGeneration first = window->browser()->pageGeneration();

    // The page that asked is replaced before the answer comes.
    page->setHtml(QStringLiteral("<title>second</title>"));
    ASSERT_TRUE(loaded.wait(30000));
    const PageGeneration second = window->browser()->pageGeneration();
    ASSERT_NE(first, second);

    std::shared_ptr<PageScriptSink> sink = window->pageScripts();
    // Both answers are posted when the second page is already loaded, the outdated one first. Had
    // it run, the title would end as "stale answered"; the "+=" on the untouched title gives
    // "second answered".
    std::thread worker([sink, first, second] {
        sink->runPageScriptIn(first, u"document.title = 'stale'");
        sink->runPageScriptIn(second, u"document.title += ' answered'");
    });
    worker.join();
    QSignalSpy titles(page, &QWebEnginePage::titleChanged);
    ASSERT_TRUE(titles.wait(30000));
    EXPECT_EQ(page->title(), QStringLiteral("second answered"));
}

TEST_F(WindowFixture, ACrashedRendererReloadsTheInterfacePageAndSaysSo) {
    QWebEnginePage* page = window->browser()->page();
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->setHtml(QStringLiteral("<title>shown</title>"));
    ASSERT_TRUE(loaded.wait(30000));
    const qint64 renderer = page->renderProcessPid();
    // The check also protects the kill below: a process id of 0 would send SIGKILL to the test's
    // own process group.
    if (renderer <= 0) GTEST_SKIP() << "the engine runs no separate renderer here";
    const PageGeneration before = window->browser()->pageGeneration();

    // Both spies are in place before the kill, since the reload may start as soon as the end of
    // the renderer is reported.
    QSignalSpy ended(page, &QWebEnginePage::renderProcessTerminated);
    QSignalSpy started(page, &QWebEnginePage::loadStarted);
    ASSERT_EQ(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
    ASSERT_TRUE(ended.wait(30000));
    // The load may have started during the wait above. A spy's wait sees only new signals, so the
    // count is looked at first.
    EXPECT_TRUE(started.count() > 0 || started.wait(30000)) << "the interface page loads again";
    // A higher number keeps answers meant for the crashed page out of the reloaded one.
    EXPECT_GT(window->browser()->pageGeneration(), before);
    auto* notice = window->findChild<QMessageBox*>(QStringLiteral("rendererEndedNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(notice->text().isEmpty());
}

}  // namespace
}  // namespace wg
