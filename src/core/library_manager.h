#pragma once
// Keeping the signed-in user's word lists current: the once-a-day decision,
// the download into the cache files and the load from them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/service_client.h"
#include "platform/worker.h"
#include "wordlib/library_crypto.h"
#include "wordlib/word_library.h"

namespace wg {

// What the page is told of the lists: nobody signed in (or nothing started),
// a job under way, all four loaded, or the cycle gave up.
enum class LibraryState { none, loading, ready, failed };

// The page's name of a state: "none", "loading", "ready", "failed".
std::u16string_view libraryStateName(LibraryState state);

// What a job reports while it works; either may be empty. Called on the
// job's thread, in order.
struct LibraryEvents {
    // A download or a load begins (true) or ends (false); they nest.
    std::function<void(bool working)> busy;
    // The state as it is now: on reportState() and when a cycle ends.
    std::function<void(LibraryState state)> state;
};

// A download followed by a load that still finds an unusable list is tried
// this many times in one job, then the job gives up.
inline constexpr int maxDownloadsPerJob = 2;

struct LibraryContext {
    std::filesystem::path programDir;
    ServiceClient* client = nullptr;
    WordLibrary* library = nullptr;
    LibraryEvents events;
    std::function<std::string()> today = [] { return todayText(); };
};

// The sign-in data a job works with, copied when the job starts.
struct LibraryUser {
    std::u16string userId;
    std::u16string loginKey;
};

// Usable list text: contains "jixianci", or else "[]".
bool isUsableListText(std::u16string_view text);

class LibraryManager {
  public:
    LibraryManager(LibraryContext context, WorkerPool& workers);

    // On a signed-in report: download when the libraries were not downloaded
    // today, otherwise load them unless they are loaded; each at most once per
    // sign-in. Main thread.
    void decideLibraryUpdate(const LibraryUser& user);
    // On a signed-out report: the flags return to their start state.
    void resetForSignOut();
    // When another user (or nobody) is reported: the lists are emptied, the
    // flags cleared, and a job started before lands nowhere (no list, no
    // cikuup, no flag, no state). Main thread.
    void endSession();
    // After a failed cycle, or when none was started for a signed-in user:
    // decides afresh. Returns whether anything was started. Main thread.
    bool retry(const LibraryUser& user);
    LibraryState state() const;
    // Reports the state through the events.
    void reportState();
    // The page's own list ("cikujiexi"); no file is written.
    void replaceWordList(WordListId id, std::u16string_view json);

    // The jobs themselves, run on the calling thread (workers call them).
    void downloadWordLibraries(const LibraryUser& user, std::stop_token stop = {});
    void loadWordLibraries(const LibraryUser& user, std::stop_token stop = {});

    bool libraryReady() const { return libraryReady_; }
    bool downloadStarted() const { return downloadStarted_; }

  private:
    using Session = std::uint64_t;

    Session currentSession() const;
    bool isCurrent(Session session) const;
    // Runs effect under the session lock if session is still the current
    // one, so that ending a session and a job's effect never interleave.
    template <class Effect>
    bool whileCurrent(Session session, Effect&& effect);

    // stop ends a download under way (the program is closing); what it did
    // not write stays as it was.
    void runJob(const LibraryUser& user, Session session, bool downloadFirst, std::stop_token stop);
    void download(const LibraryUser& user, Session session, int downloadsLeft,
                  std::stop_token stop);
    void load(const LibraryUser& user, Session session, int downloadsLeft, std::stop_token stop);
    void finish(Session session, bool ready);
    void busy(bool working);
    void report(LibraryState state);

    LibraryContext ctx_;
    WorkerPool& workers_;
    // Download and load jobs never work on the same files and lists at once.
    std::mutex jobMutex_;
    // Guards the session number and the state; each sign-in is a session.
    mutable std::mutex sessionMutex_;
    Session session_ = 0;
    LibraryState state_ = LibraryState::none;
    std::atomic<bool> libraryReady_{false};
    std::atomic<bool> downloadStarted_{false};
    std::atomic<bool> loadStarted_{false};
};

}  // namespace wg
