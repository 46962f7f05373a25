#pragma once
// The per-user cache files: a UTF-16LE byte-order mark followed by the
// service's Base64 member text, no terminator.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "wordlib/list_ids.h"

namespace wg {

// "gf", "gr", "gfdy", "grdy"
std::string_view cachePrefix(WordListId id);
// Reply member: "gfck", "grck", "gfdyck", "grdyck"
std::string_view replyMember(WordListId id);

// Usdata/<prefix><userId>.pakv16 below programDir; nullopt for a user id
// that would lead the name out of the data directory.
std::optional<std::filesystem::path> libraryCachePath(const std::filesystem::path& programDir,
                                                      WordListId id, std::u16string_view userId);

std::string cacheFileBytes(std::u16string_view text);
// Through a temporary file and a rename, so a reader sees the old or the new file.
[[nodiscard]] bool writeCacheFile(const std::filesystem::path& path, std::u16string_view text);
// Skips a leading FF FE, ends at the first zero code unit; an odd last byte is
// dropped; an unreadable file reads as the empty text.
std::u16string readCacheFile(const std::filesystem::path& path);

}  // namespace wg
