// uninstall: removes the installed copy of wordguard it lies in.
#include <QApplication>

#include "uninstall/uninstall_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("uninstall"));
    QCoreApplication::setApplicationVersion(QStringLiteral("v1.0"));
    wg::uninstall::UninstallStartup startup;
    startup.start();
    return app.exec();
}
