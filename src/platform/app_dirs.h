#pragma once
// The program directory and the data directories below it.

#include <filesystem>
#include <string>

namespace wg {

// Directory of the running executable (from /proc/self/exe), ending with '/'.
const std::string& programDirectory();

struct AppDirs {
    std::filesystem::path dataRoot;      // Usdata: engine cache, word-library cache
    std::filesystem::path tempDir;       // Usdata/tmp
    std::filesystem::path localPageDir;  // Usdata/weblod: optional local interface page
    std::filesystem::path logDir;        // Usdata/logs: the support log and its older files
};

AppDirs appDirsFor(const std::filesystem::path& programDir);

// Creates Usdata, tmp and weblod in order, parents first; failures are
// ignored and each directory is attempted regardless of the others. The log
// directory is made by openSupportLog.
void createDataDirectories(const AppDirs& dirs);

// The support log's file: Usdata/logs/wordguard.log.
std::filesystem::path supportLogFile(const AppDirs& dirs);

// Creates the log directory and opens the support log there (supportLog()).
// False when it cannot be opened now; the program runs on either way.
bool openSupportLog(const AppDirs& dirs);

}  // namespace wg
