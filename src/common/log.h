#pragma once
// The support log: one line per event, "time level category message", in a
// file support can ask the user for. It rotates at a size and keeps a few old
// files beside it (name.1 is the newest of them). Writing never throws, never
// ends the process and never waits on anything but the other writers; a line
// that cannot be written is dropped. Nothing is written before the log is
// opened.
//
// Never pass secrets: login keys, OCR tokens, passwords, and addresses whose
// query carries them stay out of every message.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace wg {

enum class LogLevel { Debug, Info, Warning, Error };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view logLevelName(LogLevel level);

struct LogFileOptions {
    std::size_t maxBytes = std::size_t{1} << 20;  // rotate before a line would pass this
    int keptFiles = 3;                            // name.1 .. name.N; 0 keeps none
};

class LogFile {
  public:
    explicit LogFile(LogFileOptions options = {});
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends to file from now on (the directory must exist). False when it
    // cannot be opened now; the log then keeps trying at each line, so a
    // directory that becomes writable later gets them.
    bool open(const std::filesystem::path& file) noexcept;
    // Stops writing; lines after it are dropped until the next open.
    void close() noexcept;
    bool isOpen() const noexcept;

    // One whole line, written with a single append. Line breaks and other
    // control characters in category and message become spaces, and a very
    // long message is cut, so every line stays one line.
    void write(LogLevel level, std::string_view category, std::string_view message) noexcept;

  private:
    bool reopenLocked() noexcept;
    void rotateLocked() noexcept;

    const LogFileOptions options_;
    mutable std::mutex mutex_;
    std::filesystem::path path_;
    int fd_ = -1;
};

// "2026-12-16 14:03:05.123 INFO library message\n" for the current local time.
std::string formatLogLine(LogLevel level, std::string_view category, std::string_view message);

// The program's one support log; closed until someone opens it.
LogFile& supportLog();

// Lines for supportLog().
void logDebug(std::string_view category, std::string_view message) noexcept;
void logInfo(std::string_view category, std::string_view message) noexcept;
void logWarning(std::string_view category, std::string_view message) noexcept;
void logError(std::string_view category, std::string_view message) noexcept;

}  // namespace wg
