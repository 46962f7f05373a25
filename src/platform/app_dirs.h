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
};

AppDirs appDirsFor(const std::filesystem::path& programDir);

// Creates the three directories in order, parents first; failures are
// ignored and each directory is attempted regardless of the others.
void createDataDirectories(const AppDirs& dirs);

}  // namespace wg
