#include <QApplication>

#include "app/main_window.h"
#include "app/startup.h"
#include "app/support_log.h"
#include "common/log.h"
#include "platform/launch.h"

int main(int argc, char** argv) {
    (void)argc;
    // A copy started by a restart lets the old ones end before anything opens
    // the data directory.
    wg::awaitEarlierCopies();
    wg::prepareEngineEnvironment();
    // The program takes no options, and engine switches on its command line are ignored.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    wg::installSupportLogHandler();
    app.setQuitOnLastWindowClosed(true);

    int rc = 0;
    {
        wg::Startup starter;
        if (!starter.startApplication()) return 1;
        rc = app.exec();
        // The window's core stops its jobs (transfers and product page
        // windows end early) and joins them as the window goes.
    }
    wg::logInfo("app", "stopped");
    return rc;
}
