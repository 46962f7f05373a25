#pragma once
// What a batch keeps on disk and reads back: the bounds of what is read, the
// names of the files it makes, and careful reading of files and members.
// Shared by the runner's parts; nothing here knows a batch's state.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wg::batchstore {

inline constexpr std::size_t maxItems = 2000;
// A picture file larger than this is not read (the OCR takes 4096 a side).
inline constexpr std::uintmax_t maxPictureBytes = 32u << 20;
// What is read back from disk: a queue of maxItems long links and titles
// fits many times over, and so does any item's result.
inline constexpr std::uintmax_t maxQueueBytes = 16u << 20;
inline constexpr std::uintmax_t maxResultBytes = 4u << 20;
// One text of an item (link, title, reason) and its categories.
inline constexpr std::size_t maxTextBytes = 16u << 10;
inline constexpr std::size_t maxCategories = 256;
inline constexpr long long maxCount = 10'000'000;
inline constexpr long long maxElapsedMs = 10LL * 366 * 24 * 3600 * 1000;
inline constexpr std::string_view queueFile = "queue.json";

std::string lowerAscii(std::string s);

// An item id as start() gives them: 1 up to maxItems, no leading zero.
bool isItemId(std::string_view id);
// What replaceFileAtomically leaves when cut short: name.XXXXXX.
bool isTemporaryOf(std::string_view name, std::string_view final);
// Result files: <id>.json; picture copies: <id>, and <id>.part while made.
bool isResultName(std::string_view name);
bool isResultTemporary(std::string_view name);
bool isPictureTemporary(std::string_view name);

// Deletes the regular files (never links' targets, never folders) of folder
// whose names pass `recognised`.
void removeRecognised(const std::filesystem::path& folder,
                      const std::function<bool(std::string_view)>& recognised);

// The bytes of a regular file of at most maxBytes; a symbolic link, anything
// else or a larger file gives nothing.
std::optional<std::string> readBoundedFile(const std::filesystem::path& file,
                                           std::uintmax_t maxBytes);
Json::Value readJsonFile(const std::filesystem::path& file, std::uintmax_t maxBytes);
[[nodiscard]] bool writeJsonFile(const std::filesystem::path& file, const Json::Value& value);

// The picture type a file name suggests, for a data URL.
std::string mimeFor(const std::filesystem::path& file);

// The lists' scope as the page named it, "all" for anything unknown.
std::string knownScope(std::string_view scope);

// A batch's id: the local time it started, yyyymmdd-hhmmss.
std::string batchIdNow();
bool isBatchId(const std::string& id);

// A member read back from disk: absent is the default, anything of the wrong
// type or out of range makes the record unusable (nullopt).
std::optional<std::string> textMember(const Json::Value& v, const char* name,
                                      std::string fallback = {});
std::optional<long long> numberMember(const Json::Value& v, const char* name, long long most);

}  // namespace wg::batchstore
