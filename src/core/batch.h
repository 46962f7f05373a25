#pragma once
// Whole-shop checks: many product links and picture files checked one after
// another, kept on disk as they go so that a crash or a restart loses nothing
// finished and the batch carries on where it stopped.
//
// Under <dir> (one user's folder): queue.json, the batch and every item's
// state, rewritten whole after each change; items/<id>.json, an item's full
// result, written once when it finishes; pictures/<id>, the batch's own link
// or copy of each picked picture. Files are replaced atomically.
//
// Everything read back is checked: the folder may hold anything by the time
// the program starts again. Only pictures the user picked are ever read (the
// batch's own copies; paths on disk are never followed), no folder that is a
// symbolic link is used, and only files named as this runner names them are
// deleted.

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/batch_item.h"
#include "page/batch_command.h"
#include "page/page_scripts.h"
#include "wordlib/list_ids.h"

namespace wg {

class WorkerPool;

struct BatchEnvironment {
    std::filesystem::path dir;
    // Runs one check (a link or one picture as the image check's list) and
    // returns what the page would show; called on the batch's worker.
    std::function<CheckResult(const CheckRequest&, std::stop_token)> check;
    // Every change of the state, as the page's piliangzhuangtai document.
    std::function<void(const Json::Value& state)> onState;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    // Every folder below this one down to dir must be a real folder (not a
    // symbolic link); empty: dir alone is checked.
    std::filesystem::path base{};
};

class BatchRunner {
  public:
    BatchRunner(BatchEnvironment env, WorkerPool& workers);
    ~BatchRunner();

    // Reads the batch left on disk: items under way go back to waiting and a
    // batch that was running waits, paused, for resumeRestored(). Nothing on
    // disk: an idle runner.
    void restore();
    // Carries on a batch that restore() found running, or that suspend()
    // paused; nothing otherwise.
    void resumeRestored();
    // Its user left (signed out or another signed in): a running batch
    // pauses, the item under way is stopped and runs again later, and
    // resumeRestored() carries it on once the user is back. Tells nobody.
    void suspend();

    // Pictures picked in the program's dialog, for a later start; the page
    // gets ids and names only, never paths. Returns {"images":[{"id","name","size"}]}.
    Json::Value stageImages(const std::vector<std::filesystem::path>& files);

    // The links and staged pictures of the plan, with its scope. An error
    // text when a batch is under way (running or paused) or nothing is given.
    std::optional<std::string> start(const BatchPlan& plan);
    void pause();
    void resume();
    void cancel();
    void retryFailed();

    Json::Value state() const;
    // An item's full result: {"id","kind","source","entries","shown","textBoxes",
    // "analysis"} (no "analysis" in results of earlier versions) or {"id","error"}.
    Json::Value item(const std::string& id) const;
    // {"state":…, "items":[every finished item's full result, in queue order]}.
    Json::Value report() const;

    // Waits for the batch's worker to be idle (tests).
    bool waitIdle(std::chrono::milliseconds timeout);

  private:
    enum class Phase { idle, running, paused, done, cancelled };
    // The phase as the page and queue.json name it.
    static std::string_view phaseName(Phase phase);

    void launchLocked();
    // Links or copies this batch's picked pictures into pictures/ so that a
    // later start reads only its own copies; called on the worker.
    void securePictures(std::unique_lock<std::mutex>& lock);
    // The folders of the batch, made when missing; false when one is a
    // symbolic link or not a folder.
    bool foldersUsable(bool create) const;
    // The batch stops running: the time since it began counts as spent.
    void stopClockLocked();
    void run(std::stop_token poolStop);
    void finishItem(std::size_t index, const CheckResult& result, bool stopped);
    Json::Value stateLocked() const;
    void saveLocked() const;
    void publishLocked() const;
    std::filesystem::path itemFile(const std::string& id) const;
    std::filesystem::path pictureFile(const std::string& id) const;

    BatchEnvironment env_;
    WorkerPool& workers_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::string batchId_;
    std::string scope_;  // the lists' scope as the page names it
    Phase phase_ = Phase::idle;
    std::vector<BatchItem> items_;
    bool resumed_ = false;
    bool restoredRunning_ = false;
    bool workerActive_ = false;
    bool usable_ = true;            // the folder is a real one
    std::uint64_t generation_ = 0;  // counts start(): work for an earlier batch is dropped
    std::optional<std::size_t> current_;
    std::stop_source itemStop_;  // the item under way (cancel)
    // Time spent running: before this run, and since it began.
    std::chrono::milliseconds elapsedBefore_{0};
    std::optional<std::chrono::steady_clock::time_point> runningSince_;
    int finishedThisRun_ = 0;
    std::map<std::string, std::filesystem::path> staged_;
    int nextStaged_ = 1;
};

}  // namespace wg
