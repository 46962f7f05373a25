/*
 * Hands addresses, files and programs to the desktop and reports whether that worked.
 * openWithDesktop runs the configured opener and judges by its outcome. revealInFileManager asks
 * the file manager over D-Bus and falls back to opening a folder. Failures come back as false, and
 * a program or file manager that fails is also logged.
 */
#include "app/desktop_launcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "app/support_log.h"
#include "platform/process.h"

namespace wg {

QtDesktopLauncher::QtDesktopLauncher(std::vector<std::string> opener,
                                     std::chrono::milliseconds wait)
    : opener_(std::move(opener)), wait_(wait) {}

bool QtDesktopLauncher::openWithDesktop(const std::string& target) {
    const QString text = QString::fromStdString(target);
    QUrl url(text, QUrl::StrictMode);
    // Text without a scheme is taken as a path: "notes.txt" becomes an absolute file URL if it
    // exists in the working directory, and otherwise the call fails.
    if (!url.isValid() || url.scheme().isEmpty()) {
        // A plain path opens as a file.
        if (!QFileInfo::exists(text)) return false;
        url = QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
    }
    // A full address or an absolute path: the opener never reads it as an option.
    const QString argument =
        url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    if (opener_.empty() || argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
        return false;
    std::vector<std::string> argv = opener_;
    argv.push_back(argument.toStdString());
    // The opener's own verdict: starting it is not the same as opening the target.
    const ProgramOutcome outcome = runProgram(argv, wait_);
    if (outcome == ProgramOutcome::NotStarted) {
        qCWarning(logDesktop, "the opener %s could not be started", opener_.front().c_str());
    } else if (outcome == ProgramOutcome::Failed) {
        qCWarning(logDesktop, "the opener %s failed", opener_.front().c_str());
    }
    // An opener still running when the wait ends counts as success, since some stay alive as long
    // as the program they started.
    return outcome == ProgramOutcome::Succeeded || outcome == ProgramOutcome::StillRunning;
}

bool QtDesktopLauncher::revealInFileManager(const std::string& path) {
    const QString p = QString::fromStdString(path);
    // An empty path stands for the home folder, which is opened itself and skips the D-Bus
    // request.
    const QString absolute = p.isEmpty() ? QDir::homePath() : QFileInfo(p).absoluteFilePath();
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && !p.isEmpty()) {
        QDBusMessage msg = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        msg << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
        const QDBusMessage reply = bus.call(msg, QDBus::Block, 2000);
        // An error reply or no answer within 2000 ms falls through to the folder: for
        // /home/u/a.txt that opens /home/u, without selecting the file.
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
    }
    const QString folder = p.isEmpty() ? absolute : QFileInfo(absolute).absolutePath();
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return true;
    qCWarning(logDesktop, "no file manager could show the folder");
    return false;
}

bool QtDesktopLauncher::startProgram(const std::vector<std::string>& argv) {
    if (spawnDetached(argv)) return true;
    // An empty argv has no front(), so the message then gets an empty name.
    qCWarning(logDesktop, "the text/html handler %s could not be started",
              argv.empty() ? "" : argv.front().c_str());
    return false;
}

XdgEnvironment QtDesktopLauncher::xdgEnvironment() {
    return XdgEnvironment::fromEnvironment();
}

}  // namespace wg
