#pragma once
// The settings file: an INI file in the program directory whose keys live in
// the section "winfrom". Reads never fail (a missing value is the empty text);
// writes replace the whole file by rename, so no crash leaves half a file.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wg {

inline constexpr std::string_view settingsSection = "winfrom";
// Longest value a read returns (a 10,240-character buffer with its terminator).
inline constexpr std::size_t maxSettingLength = 10239;

// Pure INI text operations. Section and key names compare ignoring ASCII
// case, so a file edited by hand still reads; values are returned trimmed.
std::optional<std::string> iniValue(std::string_view text, std::string_view section,
                                    std::string_view key);
std::string iniWithValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value);

// File operations on directory / fileName.
std::string readSettingIn(const std::filesystem::path& directory, std::string_view fileName,
                          std::string_view key);
// False when the file could not be written (it is then unchanged).
[[nodiscard]] bool writeSettingIn(const std::filesystem::path& directory, std::string_view fileName,
                                  std::string_view key, std::string_view value);

// The same on the program directory.
std::string readSetting(std::string_view fileName, std::string_view key);

// Writes bytes to path through a temporary file in the same directory that is
// renamed over it. Returns false (and leaves the old file) on any failure.
[[nodiscard]] bool replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// The bytes of a regular file; nullopt when it is missing, not a regular file
// or cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// The write(2) that replaceFileAtomically calls. Tests put one here that fails
// part-way to act out a full or read-only disk; nullptr restores write(2).
using FileWriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
void setFileWriteFunction(FileWriteFunction write);

}  // namespace wg
