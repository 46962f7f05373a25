#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/launch.h"

namespace wg {

// Opens addresses through the desktop session's opener and reveals files
// through the freedesktop file-manager interface.
class QtDesktopLauncher : public DesktopLauncher {
  public:
    // The opener gets the target as its last argument. It runs on the GUI
    // thread, so its end is awaited only for `wait`; one still running then
    // is taken to be showing the target.
    explicit QtDesktopLauncher(std::vector<std::string> opener = {"xdg-open"},
                               std::chrono::milliseconds wait = std::chrono::seconds(3));

    bool openWithDesktop(const std::string& target) override;
    bool revealInFileManager(const std::string& path) override;
    bool startProgram(const std::vector<std::string>& argv) override;
    XdgEnvironment xdgEnvironment() override;

  private:
    std::vector<std::string> opener_;
    std::chrono::milliseconds wait_;
};

}  // namespace wg
