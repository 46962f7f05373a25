// The sign-in guard on its own, with a clock the tests move.

#include "service/routes/sign_in_guard.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace wg::service {
namespace {

using namespace std::chrono_literals;
using Outcome = SignInGuard::Outcome;

class SignInGuardTest : public ::testing::Test {
  protected:
    SignInGuard::Clock clock() {
        return [this] { return now_; };
    }

    // One attempt whose password is right or wrong; counts the checks run.
    SignInGuard::Result attempt(const std::string& name, const std::string& address, bool right) {
        return guard_.attempt(name, address, [&] {
            ++checks_;
            return right;
        });
    }

    void failTimes(int times, const std::string& name, const std::string& address) {
        for (int i = 0; i < times; ++i) {
            SCOPED_TRACE("failure " + std::to_string(i + 1));
            ASSERT_EQ(attempt(name, address, false).outcome, Outcome::Refused);
        }
    }

    // The attempt must wait `wait` and its password is not checked at all.
    void expectThrottled(const std::string& name, const std::string& address,
                         std::chrono::seconds wait) {
        const int before = checks_;
        const auto result = attempt(name, address, true);
        EXPECT_EQ(result.outcome, Outcome::Throttled);
        EXPECT_EQ(result.retryAfter, wait);
        EXPECT_EQ(checks_, before) << "a throttled attempt ran the password check";
    }

    SignInGuard::TimePoint now_{std::chrono::hours(1000)};
    SignInGuard guard_{SignInGuard::Limits{}, clock()};
    int checks_ = 0;
};

TEST_F(SignInGuardTest, NameWaitsAfterFiveFailuresAndEachFurtherFailureDoublesTheWait) {
    failTimes(5, "demo", "10.0.0.1");
    expectThrottled("demo", "10.0.0.1", 60s);
    expectThrottled("demo", "10.0.0.2", 60s);  // from any address
    EXPECT_EQ(attempt("other", "10.0.0.2", false).outcome, Outcome::Refused)
        << "another name from another address is not held up";
    now_ += 59s;
    expectThrottled("demo", "10.0.0.3", 1s);

    const std::chrono::seconds waits[] = {120s, 240s, 480s, 960s, 1920s, 3600s, 3600s};
    for (const auto wait : waits) {
        SCOPED_TRACE(wait.count());
        now_ += 1s;  // the last wait is over: one more guess
        EXPECT_EQ(attempt("demo", "10.0.0.3", false).outcome, Outcome::Refused);
        expectThrottled("demo", "10.0.0.3", wait);
        now_ += wait - 1s;
    }
}

TEST_F(SignInGuardTest, AddressWaitsForEveryNameAfterTwentyFailures) {
    for (int i = 0; i < 20; ++i) failTimes(1, "name" + std::to_string(i), "10.0.0.9");
    expectThrottled("fresh-name", "10.0.0.9", 60s);
    expectThrottled("demo", "10.0.0.9", 60s);
    EXPECT_EQ(attempt("demo", "10.0.0.8", true).outcome, Outcome::SignedIn)
        << "the same name from another address is not held up";
}

TEST_F(SignInGuardTest, RightPasswordClearsTheNameButNotTheAddress) {
    failTimes(4, "demo", "10.0.0.1");
    EXPECT_EQ(attempt("demo", "10.0.0.1", true).outcome, Outcome::SignedIn);
    failTimes(4, "demo", "10.0.0.1");
    EXPECT_EQ(attempt("demo", "10.0.0.1", true).outcome, Outcome::SignedIn);

    // Signing in to one's own account between guesses keeps the address's count.
    for (int i = 0; i < 12; ++i) failTimes(1, "name" + std::to_string(i), "10.0.0.1");
    expectThrottled("demo", "10.0.0.1", 60s);  // 8 + 12 failures from this address
}

TEST_F(SignInGuardTest, FailuresOlderThanTheWindowAreForgotten) {
    failTimes(4, "demo", "10.0.0.1");
    now_ += 10min;
    failTimes(4, "demo", "10.0.0.1");  // the first four are out of the window
    now_ += 5min;
    failTimes(1, "demo", "10.0.0.1");
    expectThrottled("demo", "10.0.0.1", 60s);  // five within ten minutes

    // Once a wait is over and ten quiet minutes have passed, the count starts over.
    now_ += 60s + 10min;
    failTimes(4, "demo", "10.0.0.1");
    EXPECT_EQ(attempt("demo", "10.0.0.1", true).outcome, Outcome::SignedIn);
}

TEST_F(SignInGuardTest, AttemptsUnderWayCountBeforeTheirAnswer) {
    failTimes(4, "demo", "10.0.0.1");
    // The fifth guess is being checked: a sixth at the same time could get
    // past the limit, so it waits for the answer.
    std::promise<void> entered;
    std::promise<void> release;
    auto fifth = std::async(std::launch::async, [&] {
        return guard_.attempt("demo", "10.0.0.1", [&] {
            entered.set_value();
            release.get_future().wait();
            return false;
        });
    });
    entered.get_future().wait();
    expectThrottled("demo", "10.0.0.2", 1s);
    release.set_value();
    EXPECT_EQ(fifth.get().outcome, Outcome::Refused);
    expectThrottled("demo", "10.0.0.2", 60s);
}

TEST(SignInGuard, TooManyChecksAtOnceAreRefusedAtOnceAndAFailedCheckFreesItsPlace) {
    SignInGuard::Limits limits;
    limits.hashesAtOnce = 1;
    limits.hashesQueued = 0;
    SignInGuard guard(limits);

    std::promise<void> entered;
    std::promise<void> release;
    auto running = std::async(std::launch::async, [&] {
        return guard.attempt("demo", "10.0.0.1", [&] {
            entered.set_value();
            release.get_future().wait();
            return true;
        });
    });
    entered.get_future().wait();
    int checks = 0;
    const auto busy = guard.attempt("other", "10.0.0.2", [&] { return ++checks > 0; });
    EXPECT_EQ(busy.outcome, Outcome::Busy);
    EXPECT_EQ(busy.retryAfter, 1s);
    EXPECT_EQ(checks, 0);
    release.set_value();
    EXPECT_EQ(running.get().outcome, Outcome::SignedIn);

    // A check that throws gives its place back, and a busy answer is no failure.
    EXPECT_THROW(guard.attempt("other", "10.0.0.2",
                               []() -> bool { throw std::runtime_error("database gone"); }),
                 std::runtime_error);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(guard.attempt("other", "10.0.0.2", [] { return false; }).outcome,
                  Outcome::Refused);
    EXPECT_EQ(guard.attempt("other", "10.0.0.2", [&] { return ++checks > 0; }).outcome,
              Outcome::SignedIn);
}

// A check that cannot tell (the database failed) is answered as such, gives
// its place back and counts as no failure: the name is not locked out by
// the service's own trouble.
TEST(SignInGuard, ACheckWithoutAnAnswerCountsAsNothing) {
    SignInGuard::Limits limits;
    limits.hashesAtOnce = 1;
    limits.hashesQueued = 0;
    SignInGuard guard(limits);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(
            guard.attempt("demo", "10.0.0.1", []() -> std::optional<bool> { return std::nullopt; })
                .outcome,
            Outcome::Failed);
    }
    EXPECT_EQ(guard.attempt("demo", "10.0.0.1", [] { return true; }).outcome, Outcome::SignedIn);
}

}  // namespace
}  // namespace wg::service
