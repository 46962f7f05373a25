// wordguard-tour: the program as its main() starts it, plus a scripted tour
// of the interface page with a screenshot per step.

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <iostream>

#include "app/main_window.h"
#include "app/startup.h"
#include "page/interface_page.h"
#include "platform/app_dirs.h"
#include "tour.h"
#include "tour_options.h"

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const wg::tour::ParsedOptions parsed = wg::tour::parseTourOptions(args);
    if (!parsed.options) {
        std::cerr << "wordguard-tour: " << parsed.error.toStdString() << "\n"
                  << wg::tour::tourUsage().toStdString();
        return 2;
    }
    const wg::tour::TourOptions& options = *parsed.options;
    if (options.help) {
        std::cout << wg::tour::tourUsage().toStdString();
        return 0;
    }

    // The program picks its page by what its directory holds; the tour only
    // checks that this matches what it was asked to show.
    const std::filesystem::path programDir = wg::programDirectory();
    if (options.offline != wg::hasLocalInterfacePage(programDir)) {
        std::cerr << "wordguard-tour: "
                  << (options.offline ? "--offline, but there is no local page in "
                                      : "online, but the local page would be shown from ")
                  << (wg::appDirsFor(programDir).localPageDir / "index.html").string() << "\n";
        return 2;
    }

    wg::prepareEngineEnvironment();
    // Qt gets no options, as in the program itself.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    app.setQuitOnLastWindowClosed(true);

    int rc = 1;
    {
        wg::Startup starter;
        if (!starter.startApplication()) return 1;
        wg::tour::Tour tour(options, starter.mainWindow());
        QTimer::singleShot(0, &app, [&] {
            rc = tour.run();
            QCoreApplication::exit(rc);
        });
        app.exec();
        std::fflush(stdout);
        // Jobs still under way (a page window, a transfer) end early and are
        // joined before the window goes.
        starter.mainWindow()->core().shutdown();
    }
    return rc;
}
