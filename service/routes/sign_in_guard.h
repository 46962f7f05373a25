#pragma once
// Password sign-in under guard. Failed attempts are counted per user name
// and per client address; past a limit each must wait, longer after every
// further failure, and a waiting attempt never reaches the password hash.
// At most a few hashes run at once, so guessing cannot take the cores the
// other routes need.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wg::service {

struct SignInLimits {
    // Failures within `window` before the next attempt must wait. An
    // address may be shared by many people, so it gets more room.
    int failuresPerName = 5;
    int failuresPerAddress = 20;
    std::chrono::seconds window{600};
    // The wait after reaching the limit; it doubles with each further
    // failure, up to `longestWait`.
    std::chrono::seconds firstWait{60};
    std::chrono::seconds longestWait{3600};
    // Password hashes running at once, and attempts that may queue for
    // one (for at most `longestQueueWait`); beyond that the service is busy.
    int hashesAtOnce = 2;
    int hashesQueued = 4;
    std::chrono::milliseconds longestQueueWait{5000};
    // Names (and addresses) remembered; the oldest are forgotten first.
    std::size_t trackedKeys = 10000;
};

class SignInGuard {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    using Limits = SignInLimits;

    enum class Outcome {
        SignedIn,   // the password was right
        Refused,    // the password was wrong
        Throttled,  // the name or address must wait: nothing was checked
        Busy,       // too many checks at once: nothing was checked
        Failed,     // the password could not be checked: nothing was counted
    };
    struct Result {
        Outcome outcome;
        std::chrono::seconds retryAfter{0};  // for Throttled and Busy
    };

    explicit SignInGuard(Limits limits = {}, Clock clock = std::chrono::steady_clock::now);
    SignInGuard(const SignInGuard&) = delete;
    SignInGuard& operator=(const SignInGuard&) = delete;

    // Runs `checkPassword` unless the attempt must wait or the service is
    // busy, and counts its answer: a right password clears the name's
    // failures (not the address's, or one account of one's own would reset
    // the count between guesses at others). A check that gives no answer
    // (the database failed) counts as nothing.
    Result attempt(std::string_view name, std::string_view address,
                   const std::function<std::optional<bool>()>& checkPassword);

  private:
    struct Record {
        std::deque<TimePoint> failures;  // within the window, below the limit
        int pastLimit = 0;               // failures since the limit was reached
        TimePoint waitUntil{};
        TimePoint lastFailure{};
        int checking = 0;  // attempts whose password is being checked now
    };
    using Table = std::unordered_map<std::string, Record>;

    std::chrono::seconds waitOf(const Record& record, int limit, TimePoint now) const;
    Record& recordFor(Table& table, const std::string& key, TimePoint now);
    void release(Table& table, const std::string& key, int limit, bool failed, bool succeeded);
    bool expired(const Record& record, TimePoint now) const;
    bool enterHashing();
    void leaveHashing();

    Limits limits_;
    Clock clock_;

    std::mutex mutex_;  // the tables
    Table names_;
    Table addresses_;

    std::mutex hashingMutex_;
    std::condition_variable hashingDone_;
    int hashing_ = 0;
    int queued_ = 0;
};

}  // namespace wg::service
