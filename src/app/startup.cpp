/*
 * Prepares the process for the browser engine, then builds the profile and the main window.
 * prepareEngineEnvironment has to run before the application object exists, startApplication after
 * it. startApplication sets the library script and opens the support log before it creates the
 * profile and the window that uses it. Startup owns both.
 */
#include "app/startup.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "app/desktop_launcher.h"
#include "app/main_window.h"
#include "common/log.h"
#include "common/wire_names.h"
#include "platform/app_dirs.h"
#include "platform/config.h"
#include "platform/launch.h"
#include "platform/page_library.h"
#include "platform/settings.h"

namespace wg {

void prepareEngineEnvironment() {
    // Flags already in the environment are kept and ours are appended; trimmed drops the leading
    // space left when there were none.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // No engine log; the locale of the pages; no GPU where there is no screen.
    flags += " --disable-logging --log-level=3 --lang=zh-CN";
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal") flags += " --disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    // Chromium's sandbox refuses to run as root.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

void restartProgram() {
    if (!restartApplication()) return;
    // Queued on the application object, because the caller may be on another thread; quit then
    // runs from the main event loop.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

Startup::Startup() = default;

Startup::~Startup() {
    // The window goes first: Qt requires a profile to outlive the pages that use it.
    window_.reset();
    delete profile_;
}

bool Startup::startApplication() {
    QFile library(QStringLiteral(":/wordguard/jquery.min.js"));
    // If the resource cannot be opened, no script is set and the start goes on.
    if (library.open(QIODevice::ReadOnly)) setPageLibraryScript(library.readAll().toStdString());

    const std::string programDir = programDirectory();
    const bool desktopUa = readSetting(settingsFileName, wire::setting::desktopUserAgent) == "1";

    const AppDirs dirs = appDirsFor(programDir);
    if (openSupportLog(dirs)) {
        logInfo("app", "started " + std::string(appVersion));
    }
    const QString dataRoot = QString::fromStdString(dirs.dataRoot.string());
    // A named profile keeps its data on disk; the persistent cookies below depend on that. It has
    // no parent, so the destructor deletes it.
    profile_ = new QWebEngineProfile(QString::fromLatin1(
        wire::folder::data.data(), static_cast<qsizetype>(wire::folder::data.size())));
    profile_->setPersistentStoragePath(dataRoot);
    profile_->setCachePath(dataRoot);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile_->setHttpAcceptLanguage(QStringLiteral("zh-CN"));
    if (desktopUa) {
        profile_->setHttpUserAgent(
            QString::fromUtf8(desktopUserAgent.data(), desktopUserAgent.size()));
    }

    window_ =
        std::make_unique<MainWindow>(profile_, programDir, std::make_shared<QtDesktopLauncher>());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        // On a free area of 1920 by 1040 at the origin, a frame of 1150 by 680 gets its corner at
        // 385, 180.
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->show();
    return true;
}

}  // namespace wg
