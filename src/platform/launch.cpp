/*
 * Replaces the running program with a fresh copy, and opens addresses through the desktop. For a
 * restart, the old copy hands the new one a list of process ids in an environment variable, and
 * awaitEarlierCopies in the new copy reads it; that call has to come before the data directory is
 * opened. For an address, openExternal asks the launcher first and otherwise finds the text/html
 * handler itself: a mimeapps list names a desktop file id, the id leads to a file, and the file's
 * Exec value becomes an argument list.
 */
#include "platform/launch.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "platform/process.h"

namespace wg {

namespace {

// Blanks around keys, values and list items of a desktop file, and the CR of
// a file with CR LF line ends.
std::string trim(std::string_view s) {
    return std::string(trimmed(s, " \t\r"));
}

// Reads "key=value" lines of one group of an INI-like freedesktop file.
std::map<std::string, std::string> readGroup(const std::filesystem::path& file,
                                             const std::string& group) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // The whole trimmed line must match, so a group such as "[Desktop Action new]" ends
            // "[Desktop Entry]" and its own Exec key is not picked up.
            inGroup = line == "[" + group + "]";
            continue;
        }
        if (!inGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        // The first value of a key wins, also when the group appears twice. A localized key such
        // as "Name[de]" is stored under that full text and does not replace "Name".
        if (!out.count(key)) out[key] = trim(line.substr(eq + 1));
    }
    return out;
}

std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ';')) {
        item = trim(item);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// A desktop file id such as "foo-bar.desktop" may live as foo/bar.desktop.
std::optional<std::filesystem::path> findDesktopFile(const XdgEnvironment& env,
                                                     const std::string& id) {
    // The id comes from a list file and is joined to a directory below, so one that could lead out
    // of the applications directories is refused.
    if (id.find('/') != std::string::npos || id.find("..") != std::string::npos)
        return std::nullopt;
    std::vector<std::filesystem::path> dirs;
    if (!env.dataHome.empty()) dirs.push_back(env.dataHome / "applications");
    for (const auto& d : env.dataDirs) dirs.push_back(d / "applications");
    for (const auto& dir : dirs) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir / id, ec)) return dir / id;
        std::string rel = id;
        // One hyphen at a time is turned into a slash, always starting from the unchanged id:
        // "a-b-c.desktop" is tried as "a/b-c.desktop", then as "a-b/c.desktop".
        for (size_t p = rel.find('-'); p != std::string::npos; p = rel.find('-', p + 1)) {
            std::string candidate = rel;
            candidate[p] = '/';
            if (std::filesystem::is_regular_file(dir / candidate, ec)) return dir / candidate;
        }
    }
    return std::nullopt;
}

// Hidden=true means that the entry counts as deleted. A file that cannot be read gives an empty
// map and fails the Exec test.
bool usableEntry(const std::filesystem::path& file) {
    const auto entry = readDesktopEntry(file);
    auto it = entry.find("Hidden");
    if (it != entry.end() && it->second == "true") return false;
    return entry.count("Exec") && !entry.at("Exec").empty();
}

}  // namespace

RestartPlan planRestart(const std::string& executable, uid_t uid, pid_t self,
                        const std::filesystem::path& procRoot) {
    RestartPlan plan;
    plan.processesToEnd = findProcessesByExe(executable, uid, self, procRoot);
    // Only the path is repeated; the arguments this copy was started with are not passed on.
    plan.command = {executable};
    return plan;
}

bool restartApplication() {
    const std::string exe = currentExecutablePath();
    if (exe.empty()) return false;
    const RestartPlan plan = planRestart(exe, ::getuid(), ::getpid());
    // The new copy waits for every old one, this one included, before it
    // opens the engine's profile: two engines on one profile lose the sign-in.
    std::string waitFor = std::to_string(::getpid());
    for (pid_t p : plan.processesToEnd) waitFor += "," + std::to_string(p);
    // The new copy is started before any other is signalled, so a failed start leaves every
    // running copy untouched.
    if (!spawnDetached(plan.command, {{restartWaitVariable, waitFor}})) return false;
    for (pid_t p : plan.processesToEnd) ::kill(p, SIGTERM);
    return true;
}

std::vector<pid_t> parseProcessList(std::string_view text) {
    std::vector<pid_t> out;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        long value = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
        // The whole item must be a number: "12,x,34y,56" gives 12 and 56. Zero and negative values
        // are dropped because kill() takes them as process groups, and the upper bound keeps the
        // cast to pid_t from changing the value.
        if (ec == std::errc() && end == item.data() + item.size() && value > 0 && value <= INT_MAX)
            out.push_back(static_cast<pid_t>(value));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

void awaitEarlierCopies(std::chrono::milliseconds wait) {
    const char* value = std::getenv(restartWaitVariable);
    if (!value) return;
    // Parsed before the variable is removed, since the pointer from getenv may not outlive
    // unsetenv.
    const std::vector<pid_t> pids = parseProcessList(value);
    ::unsetenv(restartWaitVariable);
    const std::string exe = currentExecutablePath();
    if (exe.empty()) return;
    awaitProcessesEnd(pids, exe, ::getuid(), wait);
}

std::optional<std::filesystem::path> defaultHandlerFile(const XdgEnvironment& env,
                                                        const std::string& mimeType) {
    // The freedesktop lookup order: desktop-specific lists first, user before system.
    std::vector<std::filesystem::path> lists;
    auto addDir = [&](const std::filesystem::path& dir) {
        // No directory (no home): not the lists of the working directory.
        if (dir.empty()) return;
        // In each directory the desktop's own list comes before the general one: for a desktop
        // "kde", "kde-mimeapps.list" precedes "mimeapps.list".
        for (const auto& d : env.currentDesktops) lists.push_back(dir / (d + "-mimeapps.list"));
        lists.push_back(dir / "mimeapps.list");
    };
    addDir(env.configHome);
    for (const auto& d : env.configDirs) addDir(d);
    if (!env.dataHome.empty()) addDir(env.dataHome / "applications");
    for (const auto& d : env.dataDirs) addDir(d / "applications");
    for (const auto& list : lists) {
        // A missing list reads as an empty group, so the search simply moves on to the next one.
        const auto group = readGroup(list, "Default Applications");
        auto it = group.find(mimeType);
        if (it == group.end()) continue;
        for (const auto& id : splitList(it->second)) {
            // An id whose file is gone or unusable is passed over, so the next id of the list, and
            // then the next list, gets its turn.
            if (auto file = findDesktopFile(env, id); file && usableEntry(*file)) return file;
        }
    }
    // Older systems keep the defaults in defaults.list.
    std::vector<std::filesystem::path> legacy;
    if (!env.dataHome.empty()) legacy.push_back(env.dataHome / "applications/defaults.list");
    for (const auto& d : env.dataDirs) legacy.push_back(d / "applications/defaults.list");
    for (const auto& list : legacy) {
        const auto group = readGroup(list, "Default Applications");
        auto it = group.find(mimeType);
        if (it == group.end()) continue;
        for (const auto& id : splitList(it->second)) {
            if (auto file = findDesktopFile(env, id); file && usableEntry(*file)) return file;
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string> readDesktopEntry(const std::filesystem::path& file) {
    return readGroup(file, "Desktop Entry");
}

// Works in passes whose order matters: string escapes, splitting into tokens, then field codes.
// Four backslashes inside quotes become two in the first pass and one in the second. Since the
// target goes in after splitting, blanks or quotes in it cannot create further arguments.
std::optional<std::vector<std::string>> expandExecLine(
    const std::string& execValue, const std::string& target,
    const std::map<std::string, std::string>& entry) {
    // First the general string escapes of a desktop file value.
    std::string exec;
    for (size_t i = 0; i < execValue.size(); ++i) {
        char c = execValue[i];
        if (c == '\\' && i + 1 < execValue.size()) {
            const char n = execValue[++i];
            switch (n) {
                case 's':
                    exec += ' ';
                    break;
                case 'n':
                    exec += '\n';
                    break;
                case 't':
                    exec += '\t';
                    break;
                case 'r':
                    exec += '\r';
                    break;
                case '\\':
                    exec += '\\';
                    break;
                // An unknown escape keeps its backslash, so that the quoting pass still sees it:
                // \" inside quotes has to arrive there as two characters.
                default:
                    exec += '\\';
                    exec += n;
                    break;
            }
        } else {
            exec += c;
        }
    }
    // Then the Exec quoting rules: arguments split at blanks, double quotes
    // group, and inside them a backslash escapes the next character.
    struct Token {
        std::string text;
        bool quoted = false;
    };
    std::vector<Token> tokens;
    Token cur;
    bool inToken = false;
    bool inQuotes = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                cur.text += exec[++i];
            } else {
                cur.text += c;
            }
        } else if (c == '"') {
            inQuotes = true;
            // The quote itself starts a token, so "" yields an empty argument instead of
            // vanishing.
            inToken = true;
            cur.quoted = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            // Without this test, a run of several blanks would produce empty tokens.
            if (inToken) tokens.push_back(cur);
            cur = Token{};
            inToken = false;
        } else {
            cur.text += c;
            inToken = true;
        }
    }
    // A quote left open makes the line malformed; guessing where it ends could run a wrong
    // command.
    if (inQuotes) return std::nullopt;
    if (inToken) tokens.push_back(cur);
    if (tokens.empty()) return std::nullopt;

    std::vector<std::string> argv;
    bool placed = false;
    for (const Token& t : tokens) {
        // Quoted text is passed on literally, without expanding field codes. A "%u" in quotes
        // therefore does not count as placed, and the target is still appended at the end.
        if (t.quoted) {
            argv.push_back(t.text);
            continue;
        }
        if (t.text == "%u" || t.text == "%U" || t.text == "%f" || t.text == "%F") {
            // The target goes in once: "view %u %U" gives "view" and one target, and the second
            // placeholder disappears.
            if (!placed) argv.push_back(target);
            placed = true;
            continue;
        }
        // Expands to two arguments, or to none when the entry has no icon.
        if (t.text == "%i") {
            auto it = entry.find("Icon");
            if (it != entry.end() && !it->second.empty()) {
                argv.push_back("--icon");
                argv.push_back(it->second);
            }
            continue;
        }
        std::string out;
        for (size_t i = 0; i < t.text.size(); ++i) {
            // A '%' at the very end of a word has no code after it and is kept as it is. "%%u"
            // gives the text "%u", because the second '%' is consumed here.
            if (t.text[i] == '%' && i + 1 < t.text.size()) {
                const char code = t.text[++i];
                if (code == '%') {
                    out += '%';
                } else if (code == 'c') {
                    // The name joins the current word even if it contains blanks: "--title=%c"
                    // with the name "Web Browser" stays one argument.
                    auto it = entry.find("Name");
                    if (it != entry.end()) out += it->second;
                } else if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
                    // A placeholder inside a word is replaced in place.
                    if (!placed) out += target;
                    placed = true;
                }
                // Other field codes are deprecated or unknown: dropped.
            } else {
                out += t.text[i];
            }
        }
        // A word made up only of dropped codes, such as "%k", is left out instead of becoming an
        // empty argument.
        if (!out.empty()) argv.push_back(out);
    }
    if (argv.empty()) return std::nullopt;
    if (!placed) argv.push_back(target);
    return argv;
}

std::optional<std::vector<std::string>> htmlHandlerCommand(const XdgEnvironment& env,
                                                           const std::string& target) {
    // The type is fixed, whatever the target is, so a web address also goes to the program that
    // handles HTML files.
    const auto file = defaultHandlerFile(env, "text/html");
    if (!file) return std::nullopt;
    const auto entry = readDesktopEntry(*file);
    auto it = entry.find("Exec");
    if (it == entry.end()) return std::nullopt;
    return expandExecLine(it->second, target, entry);
}

namespace {
constexpr std::u16string_view browsePrefix = u"browse://";
}

bool openExternal(const std::u16string& target, DesktopLauncher& launcher) {
    if (startsWithIgnoringAsciiCase(target, browsePrefix))
        return launcher.revealInFileManager(toUtf8(target.substr(browsePrefix.size())));
    const std::string utf8 = toUtf8(target);
    if (launcher.openWithDesktop(utf8)) return true;
    // An address never starts with '-'; a handler would read such a target as its own option.
    if (utf8.empty() || utf8.front() == '-') return false;
    if (auto argv = htmlHandlerCommand(launcher.xdgEnvironment(), utf8))
        return launcher.startProgram(*argv);
    return false;
}

std::u16string openFailedMessage(const std::u16string& target) {
    // The same prefix test as in openExternal, so the message names the kind of action that was
    // tried and shows the path without its prefix.
    if (startsWithIgnoringAsciiCase(target, browsePrefix))
        return u"无法打开文件夹：" + target.substr(browsePrefix.size());
    return u"无法打开浏览器：" + target;
}

}  // namespace wg
