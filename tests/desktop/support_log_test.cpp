// Qt's messages in the support log: the program's categories and Qt's own
// warnings go in, the pages' console output and debug messages stay out, and
// the handler that was there before still gets everything.
#include "app/support_log.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QStringList>

#include "common/log.h"
#include "support/tmp_dir.h"

namespace wg {
namespace {

QStringList earlier;

void earlierHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    earlier << message;
}

TEST(SupportLogHandler, ForwardsQtMessagesButNotThePagesConsole) {
    test::TempDir dir;
    ASSERT_TRUE(supportLog().open(dir / "wordguard.log"));
    const QtMessageHandler before = qInstallMessageHandler(earlierHandler);
    installSupportLogHandler();
    installSupportLogHandler();  // a second call adds nothing

    const QLoggingCategory js("js");
    qCWarning(logBrowser) << "renderer ended";
    qCInfo(logApp, "started");
    qCDebug(logApp, "below the level");
    qCInfo(js) << "the page's console";
    qWarning("a warning of Qt's own");
    qDebug("a debug message");

    qInstallMessageHandler(before);
    supportLog().close();
    const std::string text = test::readFile(dir / "wordguard.log");
    EXPECT_NE(text.find(" WARN wordguard.browser renderer ended\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" INFO wordguard.app started\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" WARN default a warning of Qt's own\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("below the level"), std::string::npos) << text;
    EXPECT_EQ(text.find("console"), std::string::npos) << text;
    EXPECT_EQ(text.find("a debug message"), std::string::npos) << text;
    EXPECT_EQ(earlier, (QStringList{QStringLiteral("renderer ended"), QStringLiteral("started"),
                                    QStringLiteral("the page's console"),
                                    QStringLiteral("a warning of Qt's own"),
                                    QStringLiteral("a debug message")}));
}

}  // namespace
}  // namespace wg
