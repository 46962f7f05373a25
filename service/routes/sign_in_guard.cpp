/*
 * Decides whether a password check may start, and turns its answer into waiting times. An attempt
 * passes two gates: under mutex_ it is looked up by name and by address and marked as being
 * checked, then it takes one of the few hashing places or queues for one. The callback runs with
 * neither mutex held, and release then settles both records. Each marked attempt must be released
 * exactly once, since a record with a check under way never expires and is never evicted.
 */
#include "service/routes/sign_in_guard.h"

#include <algorithm>

#include "service/store/secrets.h"

namespace wg::service {

namespace {

// The hashed form is "sha256:" and 64 hex digits, 71 characters, longer than any name kept as it
// is, so the two kinds of key cannot collide.
constexpr std::size_t kLongestNameKey = 64;

// A name of any length is remembered in bounded space.
std::string nameKey(std::string_view name) {
    if (name.size() <= kLongestNameKey) return std::string(name);
    return "sha256:" + sha256Hex(name);
}

}  // namespace

SignInGuard::SignInGuard(Limits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

bool SignInGuard::expired(const Record& record, TimePoint now) const {
    if (record.checking > 0) return false;
    // Past the limit, a record outlives its wait by one window, so a failure in that time still
    // doubles the wait instead of starting afresh.
    if (record.pastLimit > 0) return now >= record.waitUntil + limits_.window;
    return record.failures.empty() || record.failures.back() + limits_.window <= now;
}

std::chrono::seconds SignInGuard::waitOf(const Record& record, int limit, TimePoint now) const {
    if (record.pastLimit > 0 && now < record.waitUntil) {
        // Rounded up: with 200 ms left the client is told 1 s, as rounding down would send it back
        // too early.
        return std::max(std::chrono::seconds(1),
                        std::chrono::ceil<std::chrono::seconds>(record.waitUntil - now));
    }
    // Attempts under way might all fail and reach the limit: until they are
    // answered, a further one would be a guess the limit does not count.
    if (record.checking > 0 &&
        (record.pastLimit > 0 ||
         static_cast<int>(record.failures.size()) + record.checking >= limit)) {
        // With a limit of 5, three failures and two checks under way already make five, so a sixth
        // attempt is held back.
        return std::chrono::seconds(1);
    }
    return std::chrono::seconds(0);
}

SignInGuard::Record& SignInGuard::recordFor(Table& table, const std::string& key, TimePoint now) {
    auto found = table.find(key);
    if (found != table.end()) {
        Record& record = found->second;
        if (expired(record, now)) {
            record = Record{};
        } else if (record.pastLimit == 0) {
            while (!record.failures.empty() && record.failures.front() + limits_.window <= now)
                record.failures.pop_front();
        }
        return record;
    }
    if (table.size() >= limits_.trackedKeys) {
        std::erase_if(table, [&](const auto& entry) { return expired(entry.second, now); });
    }
    if (table.size() >= limits_.trackedKeys) {
        auto oldest = table.end();
        for (auto it = table.begin(); it != table.end(); ++it) {
            // The pending release still needs this record. When all of them are being checked
            // nothing is evicted, and the table grows past trackedKeys.
            if (it->second.checking > 0) continue;
            if (oldest == table.end() || it->second.lastFailure < oldest->second.lastFailure)
                oldest = it;
        }
        if (oldest != table.end()) table.erase(oldest);
    }
    return table[key];
}

void SignInGuard::release(Table& table, const std::string& key, int limit, bool failed,
                          bool succeeded) {
    const auto found = table.find(key);
    if (found == table.end()) return;
    Record& record = found->second;
    --record.checking;
    if (succeeded) {
        record.failures.clear();
        record.pastLimit = 0;
        record.waitUntil = {};
    }
    if (!failed) return;

    const TimePoint now = clock_();
    record.lastFailure = now;
    if (record.pastLimit == 0) {
        while (!record.failures.empty() && record.failures.front() + limits_.window <= now)
            record.failures.pop_front();
        record.failures.push_back(now);
        if (static_cast<int>(record.failures.size()) < limit) return;
        record.failures.clear();
    }
    ++record.pastLimit;
    std::chrono::seconds wait = limits_.firstWait;
    // With the default limits the waits are 60, 120, 240, 480, 960 and 1920 s; the seventh would
    // be 3840 s and is cut to 3600 by the min below.
    for (int i = 1; i < record.pastLimit && wait < limits_.longestWait; ++i) wait *= 2;
    record.waitUntil = now + std::min(wait, limits_.longestWait);
}

bool SignInGuard::enterHashing() {
    std::unique_lock lock(hashingMutex_);
    if (hashing_ < limits_.hashesAtOnce) {
        ++hashing_;
        return true;
    }
    if (queued_ >= limits_.hashesQueued) return false;
    ++queued_;
    const bool free = hashingDone_.wait_for(lock, limits_.longestQueueWait,
                                            [this] { return hashing_ < limits_.hashesAtOnce; });
    --queued_;
    if (!free) return false;
    ++hashing_;
    return true;
}

void SignInGuard::leaveHashing() {
    {
        std::lock_guard lock(hashingMutex_);
        --hashing_;
    }
    hashingDone_.notify_one();
}

SignInGuard::Result SignInGuard::attempt(
    std::string_view name, std::string_view address,
    const std::function<std::optional<bool>()>& checkPassword) {
    const std::string nameKeyText = nameKey(name);
    const std::string addressKeyText(address);
    {
        std::lock_guard lock(mutex_);
        const TimePoint now = clock_();
        Record& byName = recordFor(names_, nameKeyText, now);
        Record& byAddress = recordFor(addresses_, addressKeyText, now);
        const auto wait = std::max(waitOf(byName, limits_.failuresPerName, now),
                                   waitOf(byAddress, limits_.failuresPerAddress, now));
        // Returning before either counter is raised leaves a throttled attempt with nothing to
        // release.
        if (wait.count() > 0) return {Outcome::Throttled, wait};
        ++byName.checking;
        ++byAddress.checking;
    }
    auto finish = [&](bool failed, bool succeeded) {
        std::lock_guard lock(mutex_);
        release(names_, nameKeyText, limits_.failuresPerName, failed, succeeded);
        release(addresses_, addressKeyText, limits_.failuresPerAddress, failed, false);
    };

    if (!enterHashing()) {
        finish(false, false);
        return {Outcome::Busy, std::chrono::seconds(1)};
    }
    std::optional<bool> right;
    try {
        right = checkPassword();
    } catch (...) {
        // The hashing place and the marks must be given back on this path too, or each exception
        // would use up one place for good.
        leaveHashing();
        finish(false, false);
        throw;
    }
    leaveHashing();
    if (!right) {
        finish(false, false);
        return {Outcome::Failed, std::chrono::seconds(0)};
    }
    finish(!*right, *right);
    return {*right ? Outcome::SignedIn : Outcome::Refused, std::chrono::seconds(0)};
}

}  // namespace wg::service
