/*
 * Environment variables are read once into a plain struct of paths and names. Single directories
 * and lists take separate routes, but both pass their values through the same absolute-path check
 * before falling back to defaults. The home directory has to be settled first, because two of the
 * defaults are built on it.
 */
#include "platform/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "common/text.h"

namespace wg {

namespace {

// "/a/b/" and "/a/b" name the same directory; the root stays "/".
std::filesystem::path withoutTrailingSlashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return std::filesystem::path(p);
}

// The items of a list separated by `separator`, empty items left out.
std::vector<std::string_view> splitItems(std::string_view text, char separator) {
    std::vector<std::string_view> items;
    while (!text.empty()) {
        const auto end = text.find(separator);
        const std::string_view item = text.substr(0, end);
        if (!item.empty()) items.push_back(item);
        // The last item has no separator after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return items;
}

std::filesystem::path absoluteOrEmpty(std::string_view value) {
    return !value.empty() && value.front() == '/' ? withoutTrailingSlashes(value)
                                                  : std::filesystem::path();
}

// The view points into the environment itself, so it must be used before anything changes that
// variable.
std::string_view variable(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
}

std::filesystem::path directoryOr(const char* name, const std::filesystem::path& home,
                                  const char* belowHome) {
    std::filesystem::path dir = absoluteOrEmpty(variable(name));
    // With an empty home the join would give a relative path such as ".config", so the result
    // stays empty instead.
    if (dir.empty() && !home.empty()) dir = home / belowHome;
    return dir;
}

std::vector<std::filesystem::path> directoriesOr(const char* name, std::string_view fallback) {
    std::vector<std::filesystem::path> dirs;
    for (const std::string_view item : splitItems(variable(name), ':')) {
        // "/opt/x/:rel::/srv" yields /opt/x and /srv; the default is used only when no item
        // survives.
        if (auto dir = absoluteOrEmpty(item); !dir.empty()) dirs.push_back(std::move(dir));
    }
    if (dirs.empty()) {
        for (const std::string_view item : splitItems(fallback, ':')) dirs.emplace_back(item);
    }
    return dirs;
}

}  // namespace

XdgEnvironment XdgEnvironment::fromEnvironment() {
    XdgEnvironment env;
    if (const std::string_view home = variable("HOME"); !home.empty()) {
        env.home = withoutTrailingSlashes(home);
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        // getpwuid returns storage that a later call may overwrite; the path built here is a copy.
        env.home = withoutTrailingSlashes(pw->pw_dir);
    }
    env.configHome = directoryOr("XDG_CONFIG_HOME", env.home, ".config");
    env.configDirs = directoriesOr("XDG_CONFIG_DIRS", "/etc/xdg");
    env.dataHome = directoryOr("XDG_DATA_HOME", env.home, ".local/share");
    env.dataDirs = directoriesOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    for (const std::string_view desktop : splitItems(variable("XDG_CURRENT_DESKTOP"), ':'))
        env.currentDesktops.push_back(toLowerAscii(desktop));
    return env;
}

}  // namespace wg
