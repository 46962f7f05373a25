#pragma once

#include "shell/launch.h"

namespace wg {

// Opens addresses through the desktop session and reveals files through the
// freedesktop file-manager interface.
class QtDesktopLauncher : public DesktopLauncher {
  public:
    bool openWithDesktop(const std::string& target) override;
    void revealInFileManager(const std::string& path) override;
    bool startProgram(const std::vector<std::string>& argv) override;
    XdgEnvironment xdgEnvironment() override;
};

}  // namespace wg
