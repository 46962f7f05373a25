#include "platform/app_dirs.h"

#include <unistd.h>

#include <system_error>
#include <vector>

namespace wg {

const std::string& programDirectory() {
    static const std::string dir = [] {
        std::vector<char> buf(4096);
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        std::string exe = n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
        const auto slash = exe.rfind('/');
        return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
    }();
    return dir;
}

AppDirs appDirsFor(const std::filesystem::path& programDir) {
    AppDirs d;
    d.dataRoot = programDir / "Usdata";
    d.tempDir = d.dataRoot / "tmp";
    d.localPageDir = d.dataRoot / "weblod";
    return d;
}

void createDataDirectories(const AppDirs& dirs) {
    for (const auto* p : {&dirs.dataRoot, &dirs.tempDir, &dirs.localPageDir}) {
        std::error_code ec;
        std::filesystem::create_directories(*p, ec);
    }
}

}  // namespace wg
