#pragma once
// The batches of the users of this program: one runner per user (kept while
// the program runs, so that a batch waits, paused, for its user's return),
// the one of whoever is signed in, and the page's batch commands for it.
// Signed out, every command is answered with a refusal and no batch.

#include <json/value.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/batch.h"
#include "page/batch_command.h"
#include "page/page_presenter.h"

namespace wg {

class WorkerPool;

class UserBatches {
  public:
    using Check = std::function<CheckResult(const CheckRequest&, std::stop_token)>;

    // Each user's batch lives in dataRoot/users/<id>/batch and checks through
    // `check`; presenter and workers outlive this object.
    UserBatches(std::filesystem::path dataRoot, Check check, PagePresenter& presenter,
                WorkerPool& workers);
    ~UserBatches();

    // Pauses the batch of the user who leaves, then finds (or restores from
    // disk) the batch of the one who came; `generation` is the reporting
    // document's: batch states go only there. The local page's batches are
    // this machine's own. Main thread.
    void switchUser(const std::u16string& userId, bool signedIn, bool localPage,
                    PageGeneration generation);
    // Carries on the signed-in user's batch that was running when the
    // program ended or its user left (the lists are there again).
    void resumeRestored();

    // A batch command of the page except picking pictures and whether pages
    // are shown (the window and the core do those; here they do nothing).
    void command(const BatchCommand& command);
    // Keeps the picked pictures for the signed-in user's next batch and
    // tells the page their ids and names.
    void stageImages(const std::vector<std::filesystem::path>& files);
    // The signed-in user's batch state, or the refusal's idle state.
    Json::Value state();

  private:
    // The batch of whoever is signed in, and why there is none.
    struct CurrentBatch {
        BatchRunner* runner = nullptr;
        std::string owner;  // user id
        std::string refusal;
        PageGeneration page = anyPage;
    };
    CurrentBatch current();
    std::unique_ptr<BatchRunner> makeRunner(const std::string& owner);
    // Tells that user's page something of the batch (through `tell`, with
    // the page's generation) while `owner` is still the one signed in.
    void tellPage(const std::string& owner, const std::function<void(PageGeneration)>& tell);
    void run(const CurrentBatch& current, const BatchCommand& command);
    void refuse(const CurrentBatch& current, const BatchCommand& command);

    std::filesystem::path dataRoot_;
    Check check_;
    PagePresenter& presenter_;
    WorkerPool& workers_;
    // Lock order: a runner's own lock, then this one; no runner is called
    // while it is held.
    std::mutex batchMutex_;
    // One runner per user who signed in since the program started.
    std::map<std::string, std::unique_ptr<BatchRunner>> batches_;
    CurrentBatch batch_;
};

}  // namespace wg
