#pragma once
// The desktop layer's part of the support log (common/log.h): its logging
// categories, and the Qt message handler that copies Qt's messages into the
// log. Messages of these categories below the info level are not written.

#include <QLoggingCategory>

namespace wg {

Q_DECLARE_LOGGING_CATEGORY(logApp)      // "wordguard.app": start, windows, settings
Q_DECLARE_LOGGING_CATEGORY(logBrowser)  // "wordguard.browser": the embedded pages
Q_DECLARE_LOGGING_CATEGORY(logFetch)    // "wordguard.fetch": the product page window
Q_DECLARE_LOGGING_CATEGORY(logDesktop)  // "wordguard.desktop": opening addresses and files

// From now on every Qt message of info level or above also goes into the
// support log, after the handler there was before has had it (stderr by
// default). The pages' console output (category "js") stays out: it is the
// pages' own, and a product page may say anything there. Once per process;
// later calls do nothing.
void installSupportLogHandler();

}  // namespace wg
