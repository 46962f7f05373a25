/*
 * Keeps all data in one SQLite file behind two connections, each with a mutex of its own: db_
 * under mutex_ for changes, sign-in and session lookups, reader_ under readMutex_ for the lists. A
 * public method runs its work inside guarded, takes the lock its connection needs, and talks to
 * SQLite through short-lived Statement objects. Work that must succeed or fail as a whole also
 * opens a Transaction, which rolls back unless it is committed. Passwords are hashed outside the
 * locks, as that is slow by design.
 */
#include "service/store/store.h"

#include <sqlite3.h>

#include <ctime>
#include <stdexcept>
#include <system_error>

#include "common/wire_names.h"
#include "service/store/secrets.h"

namespace wg::service {

namespace {

// A failed database call. It never leaves this file: every public method
// returns it as a StoreError.
class DatabaseFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs one public method's work; a failure of the database (or of the
// random generator and hashing it needs) becomes the method's error.
template <typename Work>
auto guarded(Work&& work) -> Expected<decltype(work()), StoreError> {
    // By the time the handler runs, unwinding has destroyed the locals of the work: statements are
    // finalized, an open transaction is rolled back and the lock is released. Every std::exception
    // is caught, so running out of memory while a result is built also becomes a StoreError.
    try {
        return work();
    } catch (const std::exception& e) {
        return Unexpected(StoreError{e.what()});
    }
}

// One prepared statement; values are always bound, never spliced into SQL.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        // When this throws, the destructor does not run. Nothing leaks, because SQLite sets the
        // statement to null if it cannot prepare it.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameter numbers start at 1, to match ?1 in the SQL. SQLITE_TRANSIENT makes SQLite copy the
    // bytes during the call, so a temporary such as the result of digestOf may be passed.
    Statement& bind(int index, std::string_view text) {
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Statement& bindBlob(int index, std::string_view bytes) {
        check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }

    // True while a row is available.
    bool step() {
        // Anything but a row or the regular end is an error, including a broken constraint and a
        // lock that was not freed within the busy timeout. As fail never returns, no value is
        // needed after it.
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail();
    }
    void run() {
        // A statement that changes data takes effect only when it is stepped, so preparing and
        // binding alone do nothing. Rows it might return are ignored.
        while (step()) {
        }
    }

    // Columns are counted from 0, unlike the parameters of bind. The column readers are valid only
    // after step has returned true.
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) const {
        // The text has to be fetched before its size, because fetching may convert the value and
        // the size is that of the converted form. The bytes are copied since SQLite's pointer ends
        // with the next step. NULL becomes an empty string.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    std::string blob(int column) const {
        // SQLite also returns a null pointer for a blob of length zero, so that case ends in the
        // empty string too.
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail();
    }
    [[noreturn]] void fail() {
        // The message belongs to the latest call on this connection. It is therefore read at once,
        // while the caller still holds the connection's mutex.
        throw DatabaseFailure(std::string("database: ") + sqlite3_errmsg(db_));
    }

    // Borrowed from the Store, which closes it; only stmt_ is owned here.
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied before SQLite's buffer is freed. sqlite3_free accepts null, so the
        // fallback needs no branch of its own.
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw DatabaseFailure("database: " + text);
    }
}

class Transaction {
  public:
    // IMMEDIATE takes the write lock at the start and not at the first change. What the
    // transaction reads, such as a count, therefore cannot be changed by another connection before
    // it writes.
    explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
    // Covers exceptions and early returns alike. Declare the mutex lock before the Transaction and
    // the statements after it: destruction runs backwards, so the statements are finalized first
    // and the rollback still happens under the lock. Its result is ignored because a destructor
    // must not throw.
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        // If COMMIT fails, exec throws and done_ stays false, so the destructor still rolls back.
        exec(db_, "COMMIT");
        done_ = true;
    }

  private:
    sqlite3* db_;
    bool done_ = false;
};

std::int64_t now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool looksLikeToken(std::string_view text) {
    // Both kinds of token are 32 bytes written as 64 lower-case hex digits, as toHex produces
    // them. Other input is turned away before a lock is taken or the database is asked.
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Login keys and OCR tokens are kept as digests, so a copy of the database
// file does not hand out working sessions.
std::string digestOf(std::string_view token) {
    // There is no salt, so equal tokens give equal digests. The lookups depend on that: they
    // digest the token they are given and search for the result.
    return sha256Hex(token);
}

// Runs at every open, hence IF NOT EXISTS; an existing table is left as it is, so a column added
// here does not reach an older database. AUTOINCREMENT never reuses an id, which makes ORDER BY id
// the order of adding. The edition names in the CHECK clauses must equal those of editionName, or
// inserts fail. The UNIQUE clauses let two users, or two editions of one user, hold the same word.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    salt BLOB NOT NULL,
    hash BLOB NOT NULL,
    iterations INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
    key_digest TEXT PRIMARY KEY,
    ocr_digest TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
CREATE TABLE IF NOT EXISTS entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    edition TEXT NOT NULL CHECK (edition IN ('general', 'shortvideo')),
    jixianci TEXT NOT NULL CHECK (jixianci <> ''),
    fenlei TEXT NOT NULL,
    shuoming TEXT NOT NULL,
    tihuan TEXT NOT NULL,
    UNIQUE (user_id, edition, jixianci)
);
CREATE TABLE IF NOT EXISTS allowed_phrases (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    edition TEXT NOT NULL CHECK (edition IN ('general', 'shortvideo')),
    phrase TEXT NOT NULL CHECK (phrase <> ''),
    UNIQUE (user_id, edition, phrase)
);
)sql";

}  // namespace

std::optional<Edition> parseEdition(std::string_view name) {
    // The match is exact, so another case or surrounding spaces give no edition.
    if (name == wire::service::editionGeneral) return Edition::General;
    if (name == wire::service::editionShortVideo) return Edition::ShortVideo;
    return std::nullopt;
}

std::string_view editionName(Edition edition) {
    return edition == Edition::General ? wire::service::editionGeneral
                                       : wire::service::editionShortVideo;
}

std::string ocrTokenFor(std::string_view loginKey) {
    // The login key is the HMAC key and the message is fixed, so the same login key gives the same
    // token each time. Changing the message would break sessions already stored: sessionByLoginKey
    // would derive a token whose digest is not in the database.
    return hmacSha256Hex(loginKey, "wordguard ocr access token");
}

Expected<std::unique_ptr<Store>, StoreError> Store::open(const std::filesystem::path& file) {
    // Owned from the start, so that each early return below runs the destructor and closes
    // whatever has been opened so far.
    std::unique_ptr<Store> store(new Store);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    auto openConnection = [&](sqlite3*& db, int how) -> bool {
        // Even a failed open usually leaves a handle in db. It carries the error message that
        // failure reads, and it must be closed, so it is written straight into the Store's member.
        if (sqlite3_open_v2(file.c_str(), &db, how, nullptr) != SQLITE_OK) return false;
        // A locked database is retried for up to 5000 ms before the call fails as busy.
        sqlite3_busy_timeout(db, 5000);
        return true;
    };
    auto failure = [&](sqlite3* db) {
        return Unexpected(StoreError{"cannot open " + file.string() + ": " +
                                     (db ? sqlite3_errmsg(db) : "out of memory")});
    };
    if (!openConnection(store->db_, flags)) return failure(store->db_);
    try {
        // SQLite keeps this setting per connection, and without it ON DELETE CASCADE would do
        // nothing. reader_ runs only SELECT statements and does not need it.
        exec(store->db_, "PRAGMA foreign_keys = ON");
        // Readers and the writer do not wait for each other.
        exec(store->db_, "PRAGMA journal_mode = WAL");
        exec(store->db_, kSchema);
    } catch (const DatabaseFailure& e) {
        return Unexpected(StoreError{e.what()});
    }
    // Opened last, when the file and its tables exist, so it needs no SQLITE_OPEN_CREATE.
    if (!openConnection(store->reader_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX))
        return failure(store->reader_);
    // Password hashes and session digests are nobody else's business.
    std::error_code ec;
    // The mode is replaced at every open, also for a file that already existed. The outcome in ec
    // is not examined, so a refusal here does not keep the store from opening.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ec);
    return store;
}

Store::~Store() {
    // sqlite3_close accepts null, which matters when open gave up halfway. It refuses a connection
    // with unfinalized statements; there are none once every method has returned, since each
    // Statement is local to one.
    sqlite3_close(reader_);
    sqlite3_close(db_);
}

Expected<Store::UserUpdate, StoreError> Store::ensureUser(std::int64_t id, std::string_view name,
                                                          std::string_view password,
                                                          const std::vector<SeedEntry>& seeds) {
    return guarded([&]() -> Store::UserUpdate {
        // Reading, hashing and writing are separate steps, so that the slow hashing between them
        // does not hold up other requests on mutex_. An empty value later means that the user does
        // not exist yet.
        std::optional<PasswordHash> stored;
        {
            std::lock_guard lock(mutex_);
            Statement q(db_, "SELECT salt, hash, iterations FROM users WHERE id = ?1");
            q.bind(1, id);
            if (q.step())
                stored = PasswordHash{q.blob(0), q.blob(1), static_cast<int>(q.integer(2))};
        }
        const bool samePassword = stored && verifyPassword(password, *stored);
        // A matching password with too few iterations goes on to be hashed again. With 100000
        // stored against the current 600000, the row gets a new salt and hash, the sessions stay,
        // and the result is still Unchanged.
        if (samePassword && stored->iterations >= kPasswordIterations) return UserUpdate::Unchanged;
        const PasswordHash fresh = hashPassword(password);

        std::lock_guard lock(mutex_);
        Transaction tx(db_);
        UserUpdate result;
        if (!stored) {
            Statement ins(
                db_,
                "INSERT INTO users (id, name, salt, hash, iterations) VALUES (?1, ?2, ?3, ?4, ?5)");
            ins.bind(1, id)
                .bind(2, name)
                .bindBlob(3, fresh.salt)
                .bindBlob(4, fresh.hash)
                .bind(5, fresh.iterations);
            ins.run();
            // The seeds share the transaction of the new user, so a seed that breaks a constraint,
            // such as the same word twice in one edition, undoes the user as well. No entry limit
            // is applied here.
            for (const auto& seed : seeds) {
                Statement add(
                    db_,
                    "INSERT INTO entries (user_id, edition, jixianci, fenlei, shuoming, tihuan) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
                add.bind(1, id)
                    .bind(2, editionName(seed.edition))
                    .bind(3, seed.entry.word)
                    .bind(4, seed.entry.category)
                    .bind(5, seed.entry.explanation)
                    .bind(6, seed.entry.replacement);
                add.run();
            }
            result = UserUpdate::Created;
        } else {
            // Only salt, hash and iterations are written: an existing user keeps the stored name,
            // and name and seeds go unused.
            Statement upd(db_,
                          "UPDATE users SET salt = ?2, hash = ?3, iterations = ?4 WHERE id = ?1");
            upd.bind(1, id)
                .bindBlob(2, fresh.salt)
                .bindBlob(3, fresh.hash)
                .bind(4, fresh.iterations);
            upd.run();
            result = UserUpdate::Unchanged;  // only the hash was renewed
            if (!samePassword) {
                // Sits in the same transaction as the new hash, so the password cannot change
                // while the old sessions live on.
                Statement end(db_, "DELETE FROM sessions WHERE user_id = ?1");
                end.bind(1, id);
                end.run();
                result = UserUpdate::PasswordChanged;
            }
        }
        tx.commit();
        return result;
    });
}

Expected<std::optional<User>, StoreError> Store::checkPassword(std::string_view name,
                                                               std::string_view password) {
    return guarded([&]() -> std::optional<User> {
        std::optional<User> user;
        PasswordHash stored;
        {
            // The lock covers only the lookup. The row is copied into user and stored, so the
            // hashing below needs neither the lock nor the statement.
            std::lock_guard lock(mutex_);
            Statement q(db_, "SELECT id, name, salt, hash, iterations FROM users WHERE name = ?1");
            q.bind(1, name);
            if (q.step()) {
                user = User{q.integer(0), q.text(1)};
                stored = PasswordHash{q.blob(2), q.blob(3), static_cast<int>(q.integer(4))};
            }
        }
        if (!user) {
            // Spend the same work for an unknown name, so the answer time does
            // not tell which names exist.
            static const PasswordHash dummy = hashPassword("unknown user");
            // The result is dropped on purpose: even a password that matches the dummy must not
            // sign anyone in.
            verifyPassword(password, dummy);
            return std::nullopt;
        }
        if (!verifyPassword(password, stored)) return std::nullopt;
        return user;
    });
}

Expected<Session, StoreError> Store::createSession(const User& user) {
    return guarded([&]() -> Session {
        Session s;
        s.user = user;
        // 32 random bytes give 64 hex digits, the form that looksLikeToken demands when the key
        // comes back.
        s.loginKey = randomHex(32);
        s.ocrToken = ocrTokenFor(s.loginKey);
        std::lock_guard lock(mutex_);
        Transaction tx(db_);
        // Expired rows are cleared out whenever someone signs in. The lifetime is 30 * 24 * 3600 =
        // 2592000 seconds, so at time 1700000000 rows created before 1697408000 go. A row created
        // exactly then stays, in line with the >= of the lookups.
        Statement purge(db_, "DELETE FROM sessions WHERE created < ?1");
        purge.bind(1, now() - kSessionLifetimeSeconds);
        purge.run();
        Statement ins(db_,
                      "INSERT INTO sessions (key_digest, ocr_digest, user_id, created) VALUES (?1, "
                      "?2, ?3, ?4)");
        // Only digests are written. The readable key and token exist in the returned Session
        // alone, so they cannot be read back from the database later.
        ins.bind(1, digestOf(s.loginKey))
            .bind(2, digestOf(s.ocrToken))
            .bind(3, user.id)
            .bind(4, now());
        ins.run();
        tx.commit();
        return s;
    });
}

Expected<std::optional<Session>, StoreError> Store::sessionByLoginKey(std::string_view loginKey) {
    return guarded([&]() -> std::optional<Session> {
        // A malformed key counts as no session and not as an error, so callers can tell bad input
        // from a failing database.
        if (!looksLikeToken(loginKey)) return std::nullopt;
        std::lock_guard lock(mutex_);
        // The age is tested here as well, because an expired row stays in the table until the next
        // createSession removes it.
        Statement q(db_,
                    "SELECT u.id, u.name FROM sessions s JOIN users u ON u.id = s.user_id "
                    "WHERE s.key_digest = ?1 AND s.created >= ?2");
        q.bind(1, digestOf(loginKey)).bind(2, now() - kSessionLifetimeSeconds);
        if (!q.step()) return std::nullopt;
        // The OCR token is derived again from the key the client sent, since the database holds
        // only its digest.
        return Session{User{q.integer(0), q.text(1)}, std::string(loginKey), ocrTokenFor(loginKey)};
    });
}

Expected<std::optional<User>, StoreError> Store::userByOcrToken(std::string_view token) {
    return guarded([&]() -> std::optional<User> {
        if (!looksLikeToken(token)) return std::nullopt;
        std::lock_guard lock(mutex_);
        Statement q(db_,
                    "SELECT u.id, u.name FROM sessions s JOIN users u ON u.id = s.user_id "
                    "WHERE s.ocr_digest = ?1 AND s.created >= ?2");
        // The caller presents the OCR token itself, so it is digested as it is. Running it through
        // ocrTokenFor would treat it as a login key and find nothing.
        q.bind(1, digestOf(token)).bind(2, now() - kSessionLifetimeSeconds);
        if (!q.step()) return std::nullopt;
        return User{q.integer(0), q.text(1)};
    });
}

Expected<bool, StoreError> Store::deleteSession(std::string_view loginKey) {
    return guarded([&]() -> bool {
        if (!looksLikeToken(loginKey)) return false;
        std::lock_guard lock(mutex_);
        Statement del(db_, "DELETE FROM sessions WHERE key_digest = ?1");
        del.bind(1, digestOf(loginKey));
        del.run();
        // The count belongs to the last change on the connection, so it has to be read while
        // mutex_ is still held; otherwise another thread's change could be counted. False means
        // there was no such session.
        return sqlite3_changes(db_) > 0;
    });
}

Expected<std::vector<Entry>, StoreError> Store::entries(std::int64_t userId, Edition edition,
                                                        std::size_t most) {
    return guarded([&]() -> std::vector<Entry> {
        std::lock_guard lock(readMutex_);
        Statement q(reader_,
                    "SELECT jixianci, fenlei, shuoming, tihuan FROM entries "
                    "WHERE user_id = ?1 AND edition = ?2 ORDER BY id LIMIT ?3");
        // The oldest entries win when the list is longer than most: of 2100 entries with a cap of
        // 2000, the last 100 added are left out.
        q.bind(1, userId).bind(2, editionName(edition)).bind(3, static_cast<std::int64_t>(most));
        std::vector<Entry> out;
        while (q.step()) out.push_back(Entry{q.text(0), q.text(1), q.text(2), q.text(3)});
        return out;
    });
}

Expected<std::size_t, StoreError> Store::entryCount(std::int64_t userId, Edition edition) {
    return guarded([&]() -> std::size_t {
        std::lock_guard lock(readMutex_);
        // Counts the whole list without a cap, so the number can exceed what entries returns. A
        // change committed through db_ before this call is included, as the read starts
        // afterwards.
        Statement q(reader_, "SELECT COUNT(*) FROM entries WHERE user_id = ?1 AND edition = ?2");
        q.bind(1, userId).bind(2, editionName(edition));
        return q.step() ? static_cast<std::size_t>(q.integer(0)) : 0;
    });
}

Expected<AddResult, StoreError> Store::addEntry(std::int64_t userId, Edition edition,
                                                const Entry& entry, std::size_t limit) {
    return guarded([&]() -> AddResult {
        std::lock_guard lock(mutex_);
        // The count and the insert in one transaction, so that requests at the
        // same time cannot together pass the limit.
        Transaction tx(db_);
        {
            // Asked before the limit, so that a word already in a full list is reported as
            // Duplicate. The UNIQUE clause would stop it too, but as a StoreError and not as a
            // result the caller can tell apart.
            Statement q(db_,
                        "SELECT EXISTS (SELECT 1 FROM entries "
                        "WHERE user_id = ?1 AND edition = ?2 AND jixianci = ?3)");
            q.bind(1, userId).bind(2, editionName(edition)).bind(3, entry.word);
            if (q.step() && q.integer(0) != 0) return AddResult::Duplicate;
        }
        {
            // With a limit of 2000, a list of 1999 takes one more and a list of 2000 is Full. So
            // is a list that is already longer. Returning here rolls back a transaction that has
            // changed nothing.
            Statement q(db_, "SELECT COUNT(*) FROM entries WHERE user_id = ?1 AND edition = ?2");
            q.bind(1, userId).bind(2, editionName(edition));
            if (q.step() && q.integer(0) >= static_cast<std::int64_t>(limit))
                return AddResult::Full;
        }
        Statement ins(db_,
                      "INSERT INTO entries (user_id, edition, jixianci, fenlei, shuoming, tihuan) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        ins.bind(1, userId)
            .bind(2, editionName(edition))
            .bind(3, entry.word)
            .bind(4, entry.category)
            .bind(5, entry.explanation)
            .bind(6, entry.replacement);
        ins.run();
        tx.commit();
        return AddResult::Added;
    });
}

Expected<bool, StoreError> Store::removeEntry(std::int64_t userId, Edition edition,
                                              std::string_view word) {
    return guarded([&]() -> bool {
        std::lock_guard lock(mutex_);
        Statement del(db_,
                      "DELETE FROM entries WHERE user_id = ?1 AND edition = ?2 AND jixianci = ?3");
        del.bind(1, userId).bind(2, editionName(edition)).bind(3, word);
        // The word must match the stored text exactly, and the UNIQUE clause means that at most
        // one row goes. No Transaction is needed, since SQLite runs a single statement as a whole
        // or not at all.
        del.run();
        return sqlite3_changes(db_) > 0;
    });
}

Expected<std::vector<std::string>, StoreError> Store::allowedPhrases(std::int64_t userId,
                                                                     Edition edition) {
    return guarded([&]() -> std::vector<std::string> {
        std::lock_guard lock(readMutex_);
        // There is no LIMIT here, unlike in entries: the list comes back whole, however long it
        // is.
        Statement q(
            reader_,
            "SELECT phrase FROM allowed_phrases WHERE user_id = ?1 AND edition = ?2 ORDER BY id");
        q.bind(1, userId).bind(2, editionName(edition));
        std::vector<std::string> out;
        while (q.step()) out.push_back(q.text(0));
        return out;
    });
}

Expected<AllowResult, StoreError> Store::addAllowedPhrase(std::int64_t userId, Edition edition,
                                                          std::string_view phrase,
                                                          std::size_t limit) {
    return guarded([&]() -> AllowResult {
        std::lock_guard lock(mutex_);
        // The count and the insert in one transaction, so that requests at the
        // same time cannot together pass the limit.
        Transaction tx(db_);
        {
            // The same order as in addEntry: a known phrase is Duplicate even when the list is
            // full.
            Statement q(db_,
                        "SELECT EXISTS (SELECT 1 FROM allowed_phrases "
                        "WHERE user_id = ?1 AND edition = ?2 AND phrase = ?3)");
            q.bind(1, userId).bind(2, editionName(edition)).bind(3, phrase);
            if (q.step() && q.integer(0) != 0) return AllowResult::Duplicate;
        }
        {
            // The allow list is counted on its own, per user and edition, so personal entries do
            // not use up its limit.
            Statement q(db_,
                        "SELECT COUNT(*) FROM allowed_phrases WHERE user_id = ?1 AND edition = ?2");
            q.bind(1, userId).bind(2, editionName(edition));
            if (q.step() && q.integer(0) >= static_cast<std::int64_t>(limit))
                return AllowResult::Full;
        }
        Statement ins(db_,
                      "INSERT INTO allowed_phrases (user_id, edition, phrase) VALUES (?1, ?2, ?3)");
        ins.bind(1, userId).bind(2, editionName(edition)).bind(3, phrase);
        ins.run();
        tx.commit();
        return AllowResult::Added;
    });
}

Expected<bool, StoreError> Store::removeAllowedPhrase(std::int64_t userId, Edition edition,
                                                      std::string_view phrase) {
    return guarded([&]() -> bool {
        std::lock_guard lock(mutex_);
        Statement del(
            db_, "DELETE FROM allowed_phrases WHERE user_id = ?1 AND edition = ?2 AND phrase = ?3");
        del.bind(1, userId).bind(2, editionName(edition)).bind(3, phrase);
        del.run();
        // False means that the phrase was not in this edition's list; the same phrase in the other
        // edition is untouched.
        return sqlite3_changes(db_) > 0;
    });
}

}  // namespace wg::service
