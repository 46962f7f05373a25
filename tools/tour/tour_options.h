#pragma once
// Command line of the tour.

#include <QString>
#include <optional>

namespace wg::tour {

struct TourOptions {
    QString outDir;  // screenshots; created
    QString user;    // online sign-in, when the page asks for it
    QString password;
    bool offline = false;  // the local interface page is expected
    int stepTimeoutSeconds = 90;
    // Links in the batch step: the demo products, again as copies when more.
    int batchProducts = 11;
    bool help = false;
};

struct ParsedOptions {
    std::optional<TourOptions> options;
    QString error;  // when options is empty
};

ParsedOptions parseTourOptions(const QStringList& args);
QString tourUsage();

}  // namespace wg::tour
