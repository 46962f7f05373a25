// The uninstaller's window in this process (offscreen), clicked like a user
// would, in a temporary home. Deleting its own file is recorded, not run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImageReader>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support/qt_environment.h"
#include "support/uninstall_fixture.h"
#include "uninstall/uninstall_window.h"

namespace wg::uninstall {
namespace {

using test::listTree;
using test::TempHome;
using test::writeFile;
namespace fs = std::filesystem;

// Done in an initialiser at namespace scope, so the environment is registered before the tests
// run. googletest takes ownership of the pointer and deletes it.
const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new wg::test::QtEnvironment());

QString qs(const char* s) {
    return QString::fromUtf8(s);
}

// What the window did about its own file.
struct SelfRemovalLog {
    // Holds each command line handed to startDetached, including the attempts that were answered
    // with a failure.
    std::vector<std::vector<std::string>> started;
    int ended = 0;
    // Read when startDetached is called, not when the window is opened, so a test may set it at
    // any point before the click.
    bool startSucceeds = true;
};

// Members are destroyed in reverse order, so startup, declared last, goes first, while the log,
// the pid list and the directories its callbacks use still exist. googletest builds a new fixture
// for each test, so the records start empty.
struct WindowFixture : ::testing::Test {
    TempHome home;
    test::TempDir procDir;  // the fake /proc, outside the home
    SelfRemovalLog log;
    std::vector<pid_t> stopped;
    std::unique_ptr<UninstallStartup> startup;

    // The window of an uninstaller lying in dir; a fake /proc shows the
    // wordguard installed there running (id 4242), which the recorder "stops".
    UninstallWindow* open(const fs::path& dir) {
        UninstallEnv env = home.envFor(dir, &stopped);
        const fs::path proc = procDir / "4242";
        // A test that opens a second window keeps the entry of its first call, because
        // create_symlink throws when the link already exists. The link therefore goes on naming
        // the first call's dir.
        if (!fs::exists(proc)) {
            fs::create_directories(proc);
            fs::create_symlink(dir / "wordguard", proc / "exe");
            writeFile(proc / "status", "Uid:\t" + std::to_string(::getuid()) + "\n");
        }
        env.procRoot = procDir.path();
        SelfRemoval self;
        self.executable = (dir / "uninstall").string();
        self.startDetached = [this](const std::vector<std::string>& argv) {
            log.started.push_back(argv);
            return log.startSucceeds;
        };
        // Counting instead of ending the process lets the test go on and check what happened after
        // the click.
        self.endProcess = [this] { ++log.ended; };
        startup = std::make_unique<UninstallStartup>(std::move(env), std::move(self));
        startup->start();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(startup->window()));
        return startup->window();
    }
    // Destroying startup is the end of the uninstaller as far as these tests go: the removal
    // commands expected "on close" are started inside this call. No test uses the window pointer
    // afterwards.
    void closeWindow() { startup.reset(); }
};

// Answers the next message box and keeps what it showed.
struct MessageBoxSeen {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool seen = false;
};

// Call this before the click that opens the box: the click returns only after the box is answered,
// and the timer fires in the box's own event loop. The seen object must stay alive until then.
void answerNextMessageBox(MessageBoxSeen* seen) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No box is up yet, so the repeating timer looks again 10 ms later.
        if (!box) return;
        // Everything is copied before the click below, because the click closes the box. The box
        // must have an OK button, since the pointer is used unchecked.
        seen->seen = true;
        seen->caption = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = static_cast<int>(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

TEST_F(WindowFixture, ShowsThePictureAndTheTwoButtons) {
    home.install(home.installDir());
    UninstallWindow* w = open(home.installDir());

    EXPECT_EQ(w->windowTitle(), qs("卸载很好用的澜岳vodiredod"));
    EXPECT_EQ(w->size(), QSize(630, 430));
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "fixed size";
    EXPECT_FALSE(w->uninstallConfirmed());
    // The reader looks at the resource itself, while background() shows what the window holds.
    // Both must have the window's own size, so the picture fits it without scaling.
    QImageReader reader(QStringLiteral(":/uninstall/background.gif"));
    EXPECT_EQ(reader.format(), QByteArray("gif"));
    EXPECT_EQ(reader.size(), QSize(630, 430));
    EXPECT_EQ(w->background().size(), QSize(630, 430));

    struct Expected {
        int id;
        const char* text;
        QColor textColour;
    } buttons[] = {
        // Side by side in one row, in this order, whole inside the window.
        {kConfirmButtonId, "确定卸载", QColor(0, 0, 0)},
        {kCancelButtonId, "取消卸载", QColor(236, 236, 236)},
    };
    // Null for the first button, so the comparison of neighbours starts with the second.
    const QPushButton* previous = nullptr;
    for (const Expected& e : buttons) {
        QPushButton* b = w->button(e.id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), qs(e.text));
        EXPECT_TRUE(b->isVisible()) << e.text;
        EXPECT_TRUE(w->rect().contains(b->geometry())) << e.text << " lies partly outside";
        EXPECT_LE(b->sizeHint().width(), b->width()) << e.text << ": the caption is cut";
        if (previous) {
            EXPECT_EQ(b->geometry().top(), previous->geometry().top()) << e.text;
            // QRect::right() is left + width - 1, so a strict comparison rules out a shared pixel
            // column. A button at left 100 with width 50 has right 149, and a neighbour at 150
            // passes.
            EXPECT_LT(previous->geometry().right(), b->geometry().left()) << e.text;
        }
        previous = b;
        EXPECT_EQ(b->palette().color(QPalette::ButtonText), e.textColour) << e.text;
        const QFont f = b->font();
        EXPECT_EQ(f.families().value(0), qs("微软雅黑"));
        EXPECT_EQ(f.pointSize(), 16);
        EXPECT_FALSE(f.bold() || f.italic() || f.underline() || f.strikeOut());
        // Where 微软雅黑 is missing, a CJK face of the list draws the text.
        const QString used = QFontInfo(f).family();
        // QFont only repeats the family that was asked for; QFontInfo names the face that was
        // really matched, so this fails when some other fallback font would draw the caption.
        EXPECT_TRUE(used.contains(QStringLiteral("YaHei")) || used.contains(qs("雅黑")) ||
                    used.contains(QStringLiteral("Noto Sans CJK")))
            << used.toStdString();
    }

    // grab() renders the window with its child buttons into a pixmap, so the pixel checks need no
    // real screen. The saved picture must be writable, or the test stops here.
    const QImage shot = w->grab().toImage();
    ASSERT_TRUE(shot.save(QStringLiteral(WORDGUARD_UNINSTALL_SHOT)));
    // The picture is drawn: green band on top, white below; the cancel button's face is green.
    const QColor top = shot.pixelColor(20, 20);
    // A margin instead of an exact colour: with red at 60, green has to be at least 101.
    EXPECT_GT(top.green(), top.red() + 40);
    EXPECT_EQ(shot.pixelColor(20, 415), QColor(Qt::white));
    // Three pixels in from the button's corner, to sample its face and not its edge or caption.
    const QColor cancelFace =
        shot.pixelColor(w->button(kCancelButtonId)->geometry().topLeft() + QPoint(3, 3));
    EXPECT_GT(cancelFace.green(), cancelFace.red() + 40);
}

TEST_F(WindowFixture, ConfirmRemovesTheCopyAndEndsWithItsOwnFile) {
    const fs::path dir = home.installDir();
    home.install(dir);
    UninstallWindow* w = open(dir);

    // click() runs the handler before it returns, so the results can be checked at once, without
    // waiting.
    w->button(kConfirmButtonId)->click();

    EXPECT_TRUE(w->uninstallConfirmed());
    EXPECT_EQ(w->windowTitle(), qs("正在卸载很好用的vodiredod..."));
    EXPECT_EQ(stopped, std::vector<pid_t>{4242});
    EXPECT_FALSE(fs::exists(dir));
    for (const auto& f : home.shortcutFiles()) EXPECT_FALSE(fs::exists(f)) << f;
    ASSERT_EQ(log.started.size(), 1u);
    // The expected value comes from the same removeSelfCommand, so this checks which file is
    // named, not the wording of the command.
    EXPECT_EQ(log.started[0], removeSelfCommand((dir / "uninstall").string()));
    EXPECT_EQ(log.ended, 1);
    closeWindow();
    EXPECT_EQ(log.started.size(), 1u) << "the process was already told to end";
}

// A failed start leaves the process running with its window up, so closing gets one more try: two
// commands after the click, three after the close.
TEST_F(WindowFixture, WhenTheShellCannotStartItTriesTwiceAndOnceMoreOnClose) {
    home.install(home.installDir());
    log.startSucceeds = false;
    UninstallWindow* w = open(home.installDir());

    w->button(kConfirmButtonId)->click();

    EXPECT_EQ(log.started.size(), 2u);
    EXPECT_EQ(log.ended, 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), qs("正在卸载很好用的vodiredod..."));
    closeWindow();
    EXPECT_EQ(log.started.size(), 3u);
}

TEST_F(WindowFixture, OnTheDesktopItRefusesTouchesNothingAndRemovesOnlyItselfOnClose) {
    home.install(home.desktop());
    // Taken after the install and before the window opens, so a change made by merely opening it
    // would show too. The fake /proc lies outside this tree and does not disturb the comparison.
    const std::vector<std::string> before = listTree(home.root());
    UninstallWindow* w = open(home.desktop());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // Focus goes to the button that is not clicked, so finding it there later shows that it was
    // restored after the box closed. This needs an active window, hence the wait above.
    w->button(kCancelButtonId)->setFocus();

    MessageBoxSeen box;
    answerNextMessageBox(&box);
    w->button(kConfirmButtonId)->click();

    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.caption, qs("信息:"));
    EXPECT_EQ(
        box.text,
        qs("当前卸载程序存放于桌面，不支持使用此方式卸载，请手动删除澜岳vodiredod相关文件。"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, 1);
    EXPECT_EQ(w->focusWidget(), w->button(kCancelButtonId)) << "focus comes back";
    // The flag records that the user confirmed, not that anything was removed: it is true here
    // although the uninstall was refused.
    EXPECT_TRUE(w->uninstallConfirmed());
    EXPECT_EQ(w->windowTitle(), qs("卸载很好用的澜岳vodiredod"));
    EXPECT_TRUE(stopped.empty());
    EXPECT_EQ(listTree(home.root()), before);
    EXPECT_TRUE(log.started.empty());

    closeWindow();
    ASSERT_EQ(log.started.size(), 1u);
    EXPECT_EQ(log.started[0], removeSelfCommand((home.desktop() / "uninstall").string()));
}

TEST_F(WindowFixture, OutsideAnInstalledCopyItRefusesAndKeepsEvenItself) {
    const fs::path dir = home.root() / "Downloads";
    home.install(dir);
    // Without the marker an otherwise complete copy counts as not installed, which gives the
    // NoMarker verdict below.
    fs::remove(dir / ".wordguard-install");
    const std::vector<std::string> before = listTree(home.root());
    UninstallWindow* w = open(dir);

    MessageBoxSeen box;
    answerNextMessageBox(&box);
    w->button(kConfirmButtonId)->click();

    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.caption, qs("信息:"));
    EXPECT_EQ(box.text, qs(kNotInstalledRefusal));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(w->report().directoryVerdict, DirectoryVerdict::NoMarker);
    EXPECT_TRUE(stopped.empty());
    EXPECT_EQ(listTree(home.root()), before);
    closeWindow();
    // Unlike the refusal on the desktop, this one starts no removal command even on close.
    EXPECT_TRUE(log.started.empty());
}

TEST_F(WindowFixture, CancelOrTheCloseBoxRemovesNothing) {
    for (bool useCancelButton : {true, false}) {
        SCOPED_TRACE(useCancelButton ? "cancel button" : "close box");
        // Runs again in the second pass, over the files that the first pass must have left in
        // place.
        home.install(home.installDir());
        const std::vector<std::string> before = listTree(home.root());
        UninstallWindow* w = open(home.installDir());

        if (useCancelButton) {
            w->button(kCancelButtonId)->click();
        } else {
            w->close();
        }
        EXPECT_FALSE(w->isVisible());
        EXPECT_FALSE(w->uninstallConfirmed());
        closeWindow();

        // These records are not reset between the passes, so they must stay empty over both.
        EXPECT_TRUE(stopped.empty());
        EXPECT_EQ(listTree(home.root()), before);
        EXPECT_TRUE(log.started.empty());
    }
}

}  // namespace
}  // namespace wg::uninstall
