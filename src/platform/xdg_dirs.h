#pragma once
// The user's home and the XDG base directories, as the environment gives
// them. Every path in these variables must be absolute: a relative value is
// invalid and ignored, as if the variable were unset, and a relative entry
// of a list is left out of it (a list left empty takes the default).

#include <filesystem>
#include <string>
#include <vector>

namespace wg {

struct XdgEnvironment {
    std::filesystem::path configHome;               // $XDG_CONFIG_HOME or home/.config
    std::vector<std::filesystem::path> configDirs;  // $XDG_CONFIG_DIRS or /etc/xdg
    std::filesystem::path dataHome;                 // $XDG_DATA_HOME or home/.local/share
    std::vector<std::filesystem::path> dataDirs;    // $XDG_DATA_DIRS or /usr/local/share:/usr/share
    std::vector<std::string> currentDesktops;       // $XDG_CURRENT_DESKTOP, lower case
    // $HOME when set and not empty, else the password database's entry;
    // empty when neither tells, and then so are the defaults built on it.
    std::filesystem::path home;

    static XdgEnvironment fromEnvironment();
};

}  // namespace wg
