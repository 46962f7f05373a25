/*
 * Appends time-stamped lines to a file that is rotated by size. An open stores the path and tries
 * for a descriptor; each write then takes the mutex, checks that the descriptor still belongs to
 * the file under that name, formats the line, rotates if it would not fit, and appends. The stored
 * path, not the descriptor, decides whether logging is on: with a path but no descriptor, the next
 * write tries to open again. The helpers ending in Locked expect the mutex to be held already.
 */
#include "common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace wg {

namespace {

// Longest message kept of one line; the rest of it is cut.
constexpr std::size_t maxMessageBytes = 8192;

// Control characters would break the one-line rule; UTF-8 passes unchanged.
void appendOneLine(std::string& out, std::string_view text, std::size_t limit) {
    // text[limit] exists because text is longer than limit. With a limit of 64 and a three-byte
    // character at bytes 63 to 65, byte 64 is a continuation byte, so cut steps back to 63 and the
    // whole character is left out.
    if (text.size() > limit) {
        // Cut before a continuation byte, never inside a UTF-8 sequence.
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut);
    }
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? ' ' : c;
    }
}

int openForAppend(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// write may take only part of the bytes, so the rest is sent in further calls. An interrupted call
// is repeated; a result of 0 counts as failure, or the loop might never end.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::filesystem::path numbered(const std::filesystem::path& path, int n) {
    std::filesystem::path out = path;
    // += joins without a directory separator, so support.log and 2 give support.log.2.
    out += "." + std::to_string(n);
    return out;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARN";
        case LogLevel::Error:
            return "ERROR";
    }
    return "INFO";
}

std::string formatLogLine(LogLevel level, std::string_view category, std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the fraction belongs to the second
    // printed before it.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[40];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line(stamp, n);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    line += fraction;
    line += ' ';
    line += logLevelName(level);
    line += ' ';
    // A dash fills in for an empty category, which keeps the fields of a line in their places.
    appendOneLine(line, category.empty() ? std::string_view("-") : category, 64);
    line += ' ';
    appendOneLine(line, message, maxMessageBytes);
    line += '\n';
    return line;
}

LogFile::LogFile(LogFileOptions options) : options_(options) {}

LogFile::~LogFile() {
    close();
}

bool LogFile::open(const std::filesystem::path& file) noexcept {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    try {
        // Copying a path may allocate and throw. Once stored, it stays even if the file cannot be
        // opened, and that is what lets write try again later.
        path_ = file;
    } catch (...) {
        path_.clear();
        return false;
    }
    return reopenLocked();
}

void LogFile::close() noexcept {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Without a path, write drops its lines instead of opening the file again.
    path_.clear();
}

bool LogFile::isOpen() const noexcept {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

bool LogFile::reopenLocked() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = path_.empty() ? -1 : openForAppend(path_);
    return fd_ >= 0;
}

void LogFile::rotateLocked() noexcept {
    try {
        ::close(fd_);
        // Marks the descriptor as gone, so reopenLocked does not close the same number twice; by
        // then another thread might own it.
        fd_ = -1;
        if (options_.keptFiles <= 0) {
            ::unlink(path_.c_str());
        } else {
            // The oldest is replaced by the one before it, and so on down.
            for (int i = options_.keptFiles - 1; i >= 1; --i)
                ::rename(numbered(path_, i).c_str(), numbered(path_, i + 1).c_str());
            ::rename(path_.c_str(), numbered(path_, 1).c_str());
        }
    } catch (...) {
    }
    // Runs after a failed rename too: the old file is then still under its name and is appended to
    // further.
    reopenLocked();
}

void LogFile::write(LogLevel level, std::string_view category, std::string_view message) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (path_.empty()) return;
        // Another copy of the program may have rotated the file, or someone
        // removed it: then the name is followed to the file now there.
        struct stat onDisk {};
        struct stat current {};
        if (fd_ >= 0 && (::stat(path_.c_str(), &onDisk) != 0 || ::fstat(fd_, &current) != 0 ||
                         onDisk.st_ino != current.st_ino || onDisk.st_dev != current.st_dev)) {
            reopenLocked();
        }
        if (fd_ < 0 && !reopenLocked()) return;
        const std::string line = formatLogLine(level, category, message);
        // The size is read afresh because the descriptor may have just been replaced. With the
        // default limit of 1048576, a file of 1048500 bytes and a line of 100 make 1048600, so it
        // rotates first. An empty file takes its line whatever the length, since rotating it would
        // gain no room.
        if (::fstat(fd_, &current) == 0 && current.st_size > 0 &&
            static_cast<std::size_t>(current.st_size) + line.size() > options_.maxBytes) {
            rotateLocked();
            if (fd_ < 0) return;
        }
        writeAll(fd_, line);
    } catch (...) {
        // A line that cannot be made or written is dropped.
    }
}

LogFile& supportLog() {
    // Never destroyed: threads may still log while the process exits.
    static LogFile* const log = new LogFile();
    return *log;
}

void logDebug(std::string_view category, std::string_view message) noexcept {
    supportLog().write(LogLevel::Debug, category, message);
}

void logInfo(std::string_view category, std::string_view message) noexcept {
    supportLog().write(LogLevel::Info, category, message);
}

void logWarning(std::string_view category, std::string_view message) noexcept {
    supportLog().write(LogLevel::Warning, category, message);
}

void logError(std::string_view category, std::string_view message) noexcept {
    supportLog().write(LogLevel::Error, category, message);
}

}  // namespace wg
