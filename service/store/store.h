#pragma once
// The service's database: users, sign-in sessions, personal word lists and
// allow lists, in one SQLite file. Every method is safe to call from several
// request threads at once. Lists are read on a connection of their own (the
// file is in WAL mode), so that reading them holds up no sign-in and no
// change.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.h"

struct sqlite3;

namespace wg::service {

// Why the database could not do what was asked.
struct StoreError {
    std::string message;
};

enum class Edition { General, ShortVideo };
std::optional<Edition> parseEdition(std::string_view name);  // "general" / "shortvideo"
std::string_view editionName(Edition edition);

// One entry of a personal list (wire::entry names its members on the wire
// and the database's columns).
struct Entry {
    std::string word;
    std::string category;
    std::string explanation;  // why it is not allowed
    std::string replacement;  // what to write instead
};

struct User {
    std::int64_t id = 0;
    std::string name;
};

struct Session {
    User user;
    std::string loginKey;  // as the client holds it; the database keeps only its digest
    std::string ocrToken;
};

struct SeedEntry {
    Edition edition;
    Entry entry;
};

enum class AddResult { Added, Duplicate, Full };
enum class AllowResult { Added, Duplicate, Full };

// Every method returns the database's failure as its error; none throws.
class Store {
  public:
    // Opens or creates the database file.
    static Expected<std::unique_ptr<Store>, StoreError> open(const std::filesystem::path& file);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    enum class UserUpdate { Created, PasswordChanged, Unchanged };
    // Creates the user with `seeds` as their first personal entries, or sets
    // the password of the existing one. A changed password ends the user's
    // sessions.
    Expected<UserUpdate, StoreError> ensureUser(std::int64_t id, std::string_view name,
                                                std::string_view password,
                                                const std::vector<SeedEntry>& seeds);

    // The user, or nothing for a wrong name or password.
    Expected<std::optional<User>, StoreError> checkPassword(std::string_view name,
                                                            std::string_view password);

    Expected<Session, StoreError> createSession(const User& user);
    Expected<std::optional<Session>, StoreError> sessionByLoginKey(std::string_view loginKey);
    Expected<std::optional<User>, StoreError> userByOcrToken(std::string_view token);
    // True when a session ended.
    Expected<bool, StoreError> deleteSession(std::string_view loginKey);

    // The user's personal list of an edition, in the order it was added; at
    // most `most` entries (a list may hold more from before it had a cap).
    Expected<std::vector<Entry>, StoreError> entries(std::int64_t userId, Edition edition,
                                                     std::size_t most);
    Expected<std::size_t, StoreError> entryCount(std::int64_t userId, Edition edition);
    // A list that holds `limit` entries takes no more.
    Expected<AddResult, StoreError> addEntry(std::int64_t userId, Edition edition,
                                             const Entry& entry, std::size_t limit);
    // True when the word was in the list.
    Expected<bool, StoreError> removeEntry(std::int64_t userId, Edition edition,
                                           std::string_view word);

    // The user's allow list of an edition: phrases that are never a claim,
    // in the order they were added. A list that holds `limit` phrases takes
    // no more.
    Expected<std::vector<std::string>, StoreError> allowedPhrases(std::int64_t userId,
                                                                  Edition edition);
    Expected<AllowResult, StoreError> addAllowedPhrase(std::int64_t userId, Edition edition,
                                                       std::string_view phrase, std::size_t limit);
    Expected<bool, StoreError> removeAllowedPhrase(std::int64_t userId, Edition edition,
                                                   std::string_view phrase);

    // Sessions older than this are no longer accepted.
    static constexpr std::int64_t kSessionLifetimeSeconds = 30LL * 24 * 3600;

  private:
    Store() = default;

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    // For reading the lists only.
    std::mutex readMutex_;
    sqlite3* reader_ = nullptr;
};

// The OCR access token that belongs to a login key. It is derived so that
// the database need not keep it readable, and it reveals nothing of the key.
std::string ocrTokenFor(std::string_view loginKey);

}  // namespace wg::service
