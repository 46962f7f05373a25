// "wopen" through a real desktop opener: a stand-in program that succeeds,
// fails or is missing decides whether the default text/html handler runs.
#include "app/desktop_launcher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>

#include "support/tmp_dir.h"

namespace wg {
namespace {

// The real launcher with the desktop session's handler registry in a
// temporary tree, and the handler's start recorded instead of run.
class RecordingLauncher : public QtDesktopLauncher {
  public:
    RecordingLauncher(std::vector<std::string> opener, std::chrono::milliseconds wait,
                      XdgEnvironment env)
        : QtDesktopLauncher(std::move(opener), wait), env_(std::move(env)) {}
    bool startProgram(const std::vector<std::string>& argv) override {
        started.push_back(argv);
        return true;
    }
    XdgEnvironment xdgEnvironment() override { return env_; }
    std::vector<std::vector<std::string>> started;

  private:
    XdgEnvironment env_;
};

struct OpenerFixture : ::testing::Test {
    QTemporaryDir root;
    XdgEnvironment env;
    QString got;  // where the stand-in opener writes the argument it received

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        const QString dir = root.path();
        env.configHome = (dir + QStringLiteral("/config")).toStdString();
        env.dataHome = (dir + QStringLiteral("/data")).toStdString();
        env.configDirs = {};
        env.dataDirs = {};
        QDir().mkpath(dir + QStringLiteral("/config"));
        QDir().mkpath(dir + QStringLiteral("/data/applications"));
        write(dir + QStringLiteral("/config/mimeapps.list"),
              "[Default Applications]\ntext/html=web.desktop\n");
        write(dir + QStringLiteral("/data/applications/web.desktop"),
              "[Desktop Entry]\nType=Application\nExec=/opt/web/browser --new %u\n");
        got = dir + QStringLiteral("/got");
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // An opener that records its last argument and then behaves as `then` says.
    std::vector<std::string> opener(const std::string& then) const {
        return {"/bin/sh", "-c", "printf '%s' \"$1\" > \"$0\"; " + then, got.toStdString()};
    }
};

TEST_F(OpenerFixture, HandlerRunsOnlyWhenTheOpenerFails) {
    struct Case {
        const char* name;
        std::vector<std::string> opener;
        bool handlerRuns;
        bool ended;  // so the target it got can be read
    };
    const Case cases[] = {
        {"succeeds", opener("exit 0"), false, true},
        {"fails", opener("exit 4"), true, true},
        {"is killed", opener("kill -9 $$"), true, true},
        {"is missing", {(root.path() + QStringLiteral("/no-xdg-open")).toStdString()}, true, false},
        {"is not in PATH", {"wordguard-no-such-opener"}, true, false},
        // Still busy when the wait is over: taken as showing the target.
        {"keeps running", opener("sleep 2"), false, false},
    };
    const std::string target = "weird-scheme://item/1?x=1";
    for (const auto& c : cases) {
        QFile::remove(got);
        RecordingLauncher launcher(c.opener, std::chrono::milliseconds(500), env);
        openExternal(u"weird-scheme://item/1?x=1", launcher);
        if (c.handlerRuns) {
            ASSERT_EQ(launcher.started.size(), 1u) << c.name;
            EXPECT_EQ(launcher.started[0],
                      (std::vector<std::string>{"/opt/web/browser", "--new", target}))
                << c.name;
        } else {
            EXPECT_TRUE(launcher.started.empty()) << c.name;
        }
        if (c.ended) {
            EXPECT_EQ(test::readFile(got.toStdString()), target) << c.name;
        }
    }
}

TEST_F(OpenerFixture, OpenerGetsAFullAddressOrAnAbsolutePath) {
    const QString file = root.path() + QStringLiteral("/报告 1.txt");
    write(file, "x");
    struct Case {
        std::string target;
        std::string received;  // empty: the opener is not run
    };
    const Case cases[] = {
        {"https://example.com/商品?q=1", "https://example.com/%E5%95%86%E5%93%81?q=1"},
        {file.toStdString(), file.toStdString()},
        {QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded).toStdString(), file.toStdString()},
        {"file:-x", ""},  // would read as the opener's own option
        {(root.path() + QStringLiteral("/missing.txt")).toStdString(), ""},
    };
    for (const auto& c : cases) {
        QFile::remove(got);
        RecordingLauncher launcher(opener("exit 0"), std::chrono::seconds(30), env);
        EXPECT_EQ(launcher.openWithDesktop(c.target), !c.received.empty()) << c.target;
        EXPECT_EQ(test::readFile(got.toStdString()), c.received) << c.target;
    }
}

}  // namespace
}  // namespace wg
