#pragma once
// The service's database: users, sign-in sessions, personal word lists and
// allow lists, in one SQLite file. Every method is safe to call from several
// request threads at once. Lists are read on a connection of their own (the
// file is in WAL mode), so that reading them holds up no sign-in and no
// change.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace wg::service {

class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Edition { General, ShortVideo };
std::optional<Edition> parseEdition(std::string_view name);  // "general" / "shortvideo"
std::string_view editionName(Edition edition);

// One entry of a personal list; the member names are those of the wire format.
struct Entry {
    std::string jixianci;
    std::string fenlei;
    std::string shuoming;
    std::string tihuan;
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

class Store {
  public:
    // Opens or creates the database file; throws StoreError.
    explicit Store(const std::filesystem::path& file);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    enum class UserUpdate { Created, PasswordChanged, Unchanged };
    // Creates the user with `seeds` as their first personal entries, or sets
    // the password of the existing one. A changed password ends the user's
    // sessions.
    UserUpdate ensureUser(std::int64_t id, std::string_view name, std::string_view password,
                          const std::vector<SeedEntry>& seeds);

    std::optional<User> checkPassword(std::string_view name, std::string_view password);

    Session createSession(const User& user);
    std::optional<Session> sessionByLoginKey(std::string_view loginKey);
    std::optional<User> userByOcrToken(std::string_view token);
    void deleteSession(std::string_view loginKey);

    // The user's personal list of an edition, in the order it was added; at
    // most `most` entries (a list may hold more from before it had a cap).
    std::vector<Entry> entries(std::int64_t userId, Edition edition, std::size_t most);
    std::size_t entryCount(std::int64_t userId, Edition edition);
    // A list that holds `limit` entries takes no more.
    AddResult addEntry(std::int64_t userId, Edition edition, const Entry& entry, std::size_t limit);
    bool removeEntry(std::int64_t userId, Edition edition, std::string_view jixianci);

    // The user's allow list of an edition: phrases that are never a claim,
    // in the order they were added. A list that holds `limit` phrases takes
    // no more.
    std::vector<std::string> allowedPhrases(std::int64_t userId, Edition edition);
    AllowResult addAllowedPhrase(std::int64_t userId, Edition edition, std::string_view phrase,
                                 std::size_t limit);
    bool removeAllowedPhrase(std::int64_t userId, Edition edition, std::string_view phrase);

    // Sessions older than this are no longer accepted.
    static constexpr std::int64_t kSessionLifetimeSeconds = 30LL * 24 * 3600;

  private:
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
