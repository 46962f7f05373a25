#include <unistd.h>

#include <QApplication>
#include <chrono>

#include "app/main_window.h"
#include "app/startup.h"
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
    app.setQuitOnLastWindowClosed(true);

    int rc = 0;
    {
        wg::rg_QiDongLei starter;
        if (!starter.startApplication()) return 1;
        rc = app.exec();
        // Jobs about to finish get a moment; the rest end with the process.
        if (!starter.mainWindow()->core().workers().waitIdle(std::chrono::seconds(2))) {
            ::_exit(rc);
        }
    }
    return rc;
}
