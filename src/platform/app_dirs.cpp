/*
 * Derives the data paths from the directory of the running executable and creates them on request.
 * appDirsFor only computes paths, so one of the two creating functions has to run before a
 * directory can be relied on.
 */
#include "platform/app_dirs.h"

#include <system_error>

#include "common/log.h"
#include "common/wire_names.h"
#include "platform/process.h"

namespace wg {

const std::string& programDirectory() {
    static const std::string dir = [] {
        const std::string exe = currentExecutablePath();
        const auto slash = exe.rfind('/');
        // Cutting after the slash keeps it: "/opt/wg/app" gives "/opt/wg/". A path without a
        // slash, the empty one included, gives "./".
        return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
    }();
    return dir;
}

AppDirs appDirsFor(const std::filesystem::path& programDir) {
    AppDirs d;
    d.dataRoot = programDir / wire::folder::data;
    d.tempDir = d.dataRoot / wire::folder::temporary;
    d.localPageDir = d.dataRoot / wire::folder::localPage;
    d.logDir = d.dataRoot / "logs";
    return d;
}

void createDataDirectories(const AppDirs& dirs) {
    for (const auto* p : {&dirs.dataRoot, &dirs.tempDir, &dirs.localPageDir}) {
        std::error_code ec;
        std::filesystem::create_directories(*p, ec);
    }
}

std::filesystem::path supportLogFile(const AppDirs& dirs) {
    return dirs.logDir / "wordguard.log";
}

bool openSupportLog(const AppDirs& dirs) {
    std::error_code ec;
    std::filesystem::create_directories(dirs.logDir, ec);
    return supportLog().open(supportLogFile(dirs));
}

}  // namespace wg
