/*
 * Reads and changes single values in INI text and stores the result on disk. A read loads the
 * whole file, scans its lines for the first matching key and cuts the value to the length limit. A
 * write loads the old text, rebuilds it line by line with one key changed or added, and hands it
 * to the temporary-file-and-rename step. One mutex covers both paths, so threads of this process
 * never interleave a load with another's replacement.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/text.h"
#include "platform/app_dirs.h"

namespace wg {

namespace {

// Serialises read-modify-write cycles inside the process; other processes
// may still interleave, and then the last write wins.
std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}

// Null selects the system's write; the release store in the setter pairs with the acquire load in
// writeToFile.
std::atomic<FileWriteFunction> fileWrite{nullptr};

ssize_t writeToFile(int fd, const void* data, size_t size) {
    const FileWriteFunction write = fileWrite.load(std::memory_order_acquire);
    return write ? write(fd, data, size) : ::write(fd, data, size);
}

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

// The views point into the text given to parseLines, so that text must outlive the lines.
struct Line {
    std::string_view raw;  // without the line break
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name;   // section or key name
    std::string_view value;  // key value
};

// A final line break adds no empty line: "a\n" gives one line, "a\n\n" gives two.
std::vector<Line> parseLines(std::string_view text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        Line line;
        line.raw = text.substr(pos, end - pos);
        if (!line.raw.empty() && line.raw.back() == '\r') line.raw.remove_suffix(1);
        std::string_view t = trimmed(line.raw);
        if (!t.empty() && t.front() == '[') {
            const auto close = t.find(']');
            line.kind = Line::Section;
            // Without a closing bracket the rest of the line is the name, so "[ab" and "[ab]" both
            // give "ab".
            line.name = trimmed(
                t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        } else if (!t.empty() && t.front() != ';') {
            // The first '=' splits, so "a=b=c" gives the name "a" and the value "b=c". Without one
            // the line stays Other, and a rewrite still keeps its raw text.
            const auto eq = t.find('=');
            if (eq != std::string_view::npos) {
                line.kind = Line::Key;
                line.name = trimmed(t.substr(0, eq));
                line.value = trimmed(t.substr(eq + 1));
            }
        }
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

std::string_view withoutBom(std::string_view text) {
    if (text.substr(0, utf8Bom.size()) == utf8Bom) text.remove_prefix(utf8Bom.size());
    return text;
}

// Cuts after maxChars code points without splitting a UTF-8 sequence.
std::string cutToLength(std::string_view v, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a sequence and are not counted. The cut therefore
        // falls on the first byte of the character after the last one kept.
        if ((static_cast<unsigned char>(v[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) return std::string(v.substr(0, i));
            ++chars;
        }
    }
    return std::string(v);
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file passes this test and gives an empty string, which callers can tell from
    // nullopt.
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

std::optional<std::string> iniValue(std::string_view text, std::string_view section,
                                    std::string_view key) {
    bool inSection = false;
    for (const Line& line : parseLines(withoutBom(text))) {
        if (line.kind == Line::Section) {
            // Set anew at each header, so a later section of the same name is searched too; the
            // first matching key wins.
            inSection = equalsIgnoringAsciiCase(line.name, section);
        } else if (inSection && line.kind == Line::Key && equalsIgnoringAsciiCase(line.name, key)) {
            return std::string(line.value);
        }
    }
    return std::nullopt;
}

std::string iniWithValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value) {
    // A line break inside the value would start a line of its own in the file.
    value = value.substr(0, value.find_first_of("\r\n"));
    const bool hasBom = text.substr(0, utf8Bom.size()) == utf8Bom;
    const std::vector<Line> lines = parseLines(withoutBom(text));
    // One CRLF anywhere makes every line end in CRLF, so mixed line breaks come out uniform.
    const bool crlf = text.find("\r\n") != std::string_view::npos;
    const std::string eol = crlf ? "\r\n" : "\n";
    const std::string keyLine = std::string(key) + "=" + std::string(value);

    // Find the section, the key inside it, or where to insert the key.
    std::optional<size_t> replaceAt;
    std::optional<size_t> insertAfter;
    bool inSection = false;
    bool sectionSeen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == Line::Section) {
            if (inSection) break;  // end of the first matching section
            inSection = equalsIgnoringAsciiCase(line.name, section);
            if (inSection) {
                sectionSeen = true;
                insertAfter = i;
            }
            continue;
        }
        if (!inSection) continue;
        if (line.kind == Line::Key && equalsIgnoringAsciiCase(line.name, key)) {
            replaceAt = i;
            break;
        }
        // Blank lines do not move the insertion point: in "[s]", "a=1", "", "[t]" a new key lands
        // right after "a=1", before the gap.
        if (!trimmed(line.raw).empty()) insertAfter = i;
    }

    std::string out;
    if (hasBom) out += utf8Bom;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (replaceAt && *replaceAt == i) {
            out += keyLine;
        } else {
            out += lines[i].raw;
        }
        // This also ends a last line that had no break, so whatever is added next starts on its
        // own line.
        out += eol;
        if (!replaceAt && insertAfter && *insertAfter == i) out += keyLine + eol;
    }
    if (!sectionSeen) {
        out += "[" + std::string(section) + "]" + eol + keyLine + eol;
    }
    return out;
}

bool replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    std::string tmpl = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // mkostemp creates the file for its owner only, so the old file's permission bits are carried
    // over. A new file gets 0644 whatever the umask, as fchmod ignores it.
    const mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (ok && left > 0) {
        const ssize_t n = writeToFile(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure, otherwise the loop could spin without progress.
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}

void setFileWriteFunction(FileWriteFunction write) {
    fileWrite.store(write, std::memory_order_release);
}

std::string readSettingIn(const std::filesystem::path& directory, std::string_view fileName,
                          std::string_view key) {
    std::lock_guard lock(settingsMutex());
    const auto text = readWholeFile(directory / fileName);
    if (!text) return {};
    auto value = iniValue(*text, settingsSection, key);
    return value ? cutToLength(*value, maxSettingLength) : std::string();
}

bool writeSettingIn(const std::filesystem::path& directory, std::string_view fileName,
                    std::string_view key, std::string_view value) {
    // Held from the load to the rename, so two threads setting different keys cannot lose one of
    // the changes.
    std::lock_guard lock(settingsMutex());
    const auto path = directory / fileName;
    std::error_code ec;
    // A directory standing where the file should be is left alone.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
        return false;
    const auto old = readWholeFile(path);
    // A missing file counts as empty text, but one that exists and cannot be read would lose its
    // other settings if rebuilt from nothing.
    if (!old && std::filesystem::exists(path, ec)) return false;  // unreadable: keep it
    return replaceFileAtomically(path, iniWithValue(old.value_or(""), settingsSection, key, value));
}

std::string readSetting(std::string_view fileName, std::string_view key) {
    return readSettingIn(programDirectory(), fileName, key);
}

}  // namespace wg
