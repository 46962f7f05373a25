#pragma once
// A temporary home with an installed copy of the program, for uninstall tests.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_environment.h"
#include "support/tmp_dir.h"
#include "uninstall/uninstall_core.h"

namespace wg::test {

namespace fs = std::filesystem;

// HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point into a temporary directory
// while it lives; the old values come back afterwards.
class TempHome {
  public:
    TempHome() {
        home_ = root_ / "home";
        fs::create_directories(home_);
        set("HOME", home_.string());
        set("XDG_CONFIG_HOME", (home_ / "cfg").string());
        set("XDG_DATA_HOME", (home_ / "data").string());
        // A desktop folder that is not the default one, as a localised system has.
        writeFile(home_ / "cfg/user-dirs.dirs",
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
        fs::create_directories(desktop());
        fs::create_directories(applications());
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const fs::path& root() const { return root_.path(); }
    const fs::path& home() const { return home_; }
    fs::path desktop() const { return home_ / "桌面"; }
    fs::path applications() const { return home_ / "data/applications"; }
    fs::path installDir() const { return home_ / ".local/opt/wordguard"; }

    // The files an installation leaves in dir and in the user's folders.
    void install(const fs::path& dir) const {
        writeFile(dir / "wordguard", "program");
        writeFile(dir / "uninstall", "uninstaller");
        writeFile(dir / ".wordguard-install", "");
        writeFile(dir / "Usdata/weblod/index.html", "<html></html>");
        writeFile(dir / "Usdata/weblod/app.js", "");
        writeFile(dir / "vizivev.ini", "[winfrom]\n");
        for (const auto& f : shortcutFiles()) writeFile(f, "[Desktop Entry]\n");
    }

    std::vector<fs::path> shortcutFiles() const {
        std::vector<fs::path> out{applications() / uninstall::kUninstallEntry,
                                  desktop() / uninstall::kDesktopShortcut};
        for (const char* s : uninstall::kApplicationEntries) out.push_back(applications() / s);
        return out;
    }

    // An uninstall run from dir that stops nothing: stopped ids are recorded.
    uninstall::UninstallEnv envFor(const fs::path& dir, std::vector<pid_t>* stopped) const {
        uninstall::UninstallEnv env;
        env.ownDirectory = dir.string() + "/";
        env.folders = uninstall::FolderEnvironment::fromEnvironment();
        env.procRoot = root_ / "no-proc";
        env.uid = ::getuid();
        env.selfPid = ::getpid();
        env.stopProcess = [stopped](pid_t pid) {
            if (stopped) stopped->push_back(pid);
            return true;
        };
        return env;
    }

  private:
    void set(const std::string& name, const std::string& value) {
        environment_.set(name, value.c_str());
    }

    ScopedEnvironment environment_;
    TempDir root_;
    fs::path home_;
};

// Every path below dir, as text relative to it.
inline std::vector<std::string> listTree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        out.push_back(fs::relative(it->path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace wg::test
