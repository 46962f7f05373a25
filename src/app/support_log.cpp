/*
 * Copies Qt's messages into the support log and passes them on. installSupportLogHandler puts
 * copyToSupportLog in place and keeps the handler it replaces, which is then called from there.
 */
#include "app/support_log.h"

#include <cstring>
#include <mutex>

#include "common/log.h"

namespace wg {

Q_LOGGING_CATEGORY(logApp, "wordguard.app", QtInfoMsg)
Q_LOGGING_CATEGORY(logBrowser, "wordguard.browser", QtInfoMsg)
Q_LOGGING_CATEGORY(logFetch, "wordguard.fetch", QtInfoMsg)
Q_LOGGING_CATEGORY(logDesktop, "wordguard.desktop", QtInfoMsg)

namespace {

QtMessageHandler previousHandler = nullptr;

LogLevel levelOf(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return LogLevel::Debug;
        case QtInfoMsg:
            return LogLevel::Info;
        case QtWarningMsg:
            return LogLevel::Warning;
        // Critical and fatal share one level in the support log.
        case QtCriticalMsg:
        case QtFatalMsg:
            return LogLevel::Error;
    }
    return LogLevel::Info;
}

void copyToSupportLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const char* category = context.category ? context.category : "default";
    // Debug messages and the "js" category skip only the copy; they still reach the earlier
    // handler below. The copy is written first, before that handler sees the message.
    if (type != QtDebugMsg && std::strcmp(category, "js") != 0) {
        const QByteArray text = message.toUtf8();
        supportLog().write(levelOf(type), category,
                           std::string_view(text.constData(), static_cast<size_t>(text.size())));
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

void installSupportLogHandler() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(copyToSupportLog); });
}

}  // namespace wg
