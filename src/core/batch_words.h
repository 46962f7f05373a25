#pragma once
// The words of a batch as the page reads its state and as queue.json and
// items/ keep it: an item's status and the batch's phase (stored files use
// the same words), and the folders it lives in. Plain English words that
// other parts of the program use in other senses, so they stay with the batch.

#include <string_view>

namespace wg::batchword {

inline constexpr std::string_view waiting = "waiting";      // not yet checked
inline constexpr std::string_view running = "running";      // under way; the batch too
inline constexpr std::string_view done = "done";            // checked; the batch: all items ended
inline constexpr std::string_view failed = "failed";        // could not be checked
inline constexpr std::string_view skipped = "skipped";      // left out (no link, cancelled)
inline constexpr std::string_view idle = "idle";            // no batch
inline constexpr std::string_view paused = "paused";        // the batch waits
inline constexpr std::string_view cancelled = "cancelled";  // the batch was cancelled
// Folders under the data folder: users/<id>/batch; the local page's owner.
inline constexpr std::string_view usersFolder = "users";
inline constexpr std::string_view batchFolder = "batch";
inline constexpr std::string_view localOwner = "local";

}  // namespace wg::batchword
