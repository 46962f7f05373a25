/*
 * Keeps a runner for each owner in batches_ and points batch_ at the one whose page is showing.
 * switchUser changes that pointer; commands take a copy of batch_ through current(), call the
 * runner without the lock, and answer through tellPage, which takes the lock again and drops the
 * answer if the owner has changed meanwhile. Runners are not removed from the map, so a copied
 * runner pointer stays valid after a switch for as long as this object lives. Without a runner,
 * refuse answers in the shape that each command's reply has.
 */
#include "core/user_batches.h"

#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "core/batch_words.h"
#include "platform/worker.h"

namespace wg {
namespace {

// Shown to the user as the refusal: the first asks them to sign in before using batch checks, the
// second says this account cannot use them and asks for a new sign-in.
constexpr const char* batchSignedOut = "请先登录，再使用批量检测。";
constexpr const char* batchBadUser = "当前账号无法使用批量检测，请重新登录。";

// The user id names the user's folder; it comes from the page, so only
// letters and digits are taken: nothing that could lead anywhere else.
bool isFolderUserId(std::u16string_view id) {
    if (id.empty() || id.size() > 64) return false;
    // The ranges are plain ASCII, so "12345" passes while "..", "a/b" and full-width digits fail,
    // and toUtf8 later yields a name of the same length.
    for (char16_t c : id) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

}  // namespace

UserBatches::UserBatches(std::filesystem::path dataRoot, Check check, PagePresenter& presenter,
                         WorkerPool& workers)
    : dataRoot_(std::move(dataRoot)),
      check_(std::move(check)),
      presenter_(presenter),
      workers_(workers) {
    // Until the first switchUser there is no runner, and state() already needs a reason to give.
    batch_.refusal = batchSignedOut;
}

UserBatches::~UserBatches() = default;

void UserBatches::resumeRestored() {
    if (BatchRunner* batch = current().runner) batch->resumeRestored();
}

void UserBatches::command(const BatchCommand& command) {
    const CurrentBatch now = current();
    if (now.runner)
        run(now, command);
    else
        refuse(now, command);
}

// Returns a copy, so callers can use the runner after the lock is released, as the lock order
// demands.
UserBatches::CurrentBatch UserBatches::current() {
    std::lock_guard lock(batchMutex_);
    return batch_;
}

// switchUser calls this with batchMutex_ held, and onState takes the same mutex, so a runner must
// not report a state while it is being constructed.
std::unique_ptr<BatchRunner> UserBatches::makeRunner(const std::string& owner) {
    BatchEnvironment env;
    env.base = dataRoot_;
    env.dir = dataRoot_ / batchword::usersFolder / owner / batchword::batchFolder;
    env.check = check_;
    // Tested once, when the runner is made: one created while the presenter is not connected gets
    // no onState for its whole life.
    if (presenter_.connected()) {
        env.onState = [this, owner](const Json::Value& state) {
            std::lock_guard lock(batchMutex_);
            // Another user's page never sees this batch.
            if (batch_.owner != owner) return;
            presenter_.batchState(batch_.page, state);
        };
    }
    return std::make_unique<BatchRunner>(std::move(env), workers_);
}

void UserBatches::switchUser(const std::u16string& userId, bool signedIn, bool localPage,
                             PageGeneration generation) {
    // The local page checks without an account: its batches are this
    // machine's own, under a name no account id can take (ids are numbers).
    const bool local = !signedIn && localPage;
    const bool usable = local || (signedIn && isFolderUserId(userId));
    const std::string owner = local    ? std::string(batchword::localOwner)
                              : usable ? toUtf8(userId)
                                       : std::string();
    BatchRunner* leaving = nullptr;
    BatchRunner* coming = nullptr;
    bool fresh = false;
    {
        std::lock_guard lock(batchMutex_);
        // Updated before the early return, so that a reloaded page of the same user gets the
        // answers under its new generation.
        batch_.page = generation;
        // The runner is tested as well because two refusals share the empty owner. After an unfit
        // id such as "a/b", a sign-out still has owner "" but must go on, so that the refusal
        // changes from batchBadUser to batchSignedOut.
        if (owner == batch_.owner && batch_.runner) return;  // the same user's page again
        leaving = batch_.runner;
        if (usable) {
            auto& slot = batches_[owner];
            // An empty slot means this owner has not been seen since the program started. Only
            // then is a runner made and restored from disk; a returning user finds the old one,
            // suspended.
            fresh = !slot;
            if (fresh) slot = makeRunner(owner);
            coming = slot.get();
        }
        batch_.runner = coming;
        batch_.owner = owner;
        batch_.refusal = usable ? "" : signedIn ? batchBadUser : batchSignedOut;
    }
    if (signedIn && !usable) logWarning("batch", "a user id unfit for a folder name; no batch");
    // Before the lists change hands: the item under way was checked with the
    // leaving user's lists, or is stopped and runs again for that user.
    if (leaving && leaving != coming) leaving->suspend();
    if (fresh) coming->restore();
}

void UserBatches::tellPage(const std::string& owner,
                           const std::function<void(PageGeneration)>& tell) {
    if (!presenter_.connected()) return;
    // The lock is held while tell runs, so the user cannot change between the check and the
    // sending; tell must not call back into this class.
    std::lock_guard lock(batchMutex_);
    if (batch_.owner != owner) return;
    tell(batch_.page);
}

Json::Value UserBatches::state() {
    const CurrentBatch now = current();
    return now.runner ? now.runner->state() : idleBatchState(now.refusal);
}

void UserBatches::refuse(const CurrentBatch& current, const BatchCommand& command) {
    // Signed out: a refusal, never anyone's batch.
    const Json::Value refused = idleBatchState(current.refusal);
    // An item and a report have reply forms of their own, so the refusal is put into those.
    // Picking images gets no answer here, and every other command gets the idle state with the
    // refusal.
    if (const auto* item = std::get_if<batchcommand::Item>(&command)) {
        Json::Value answer(Json::objectValue);
        answer["id"] = toUtf8(item->id);
        answer["error"] = current.refusal;
        tellPage(current.owner,
                 [&](PageGeneration page) { presenter_.batchItem(page, item->id, answer); });
    } else if (std::holds_alternative<batchcommand::Report>(command)) {
        Json::Value report(Json::objectValue);
        report["state"] = refused;
        report["items"] = Json::Value(Json::arrayValue);
        tellPage(current.owner, [&](PageGeneration page) { presenter_.batchReport(page, report); });
    } else if (!std::holds_alternative<batchcommand::PickImages>(command)) {
        tellPage(current.owner, [&](PageGeneration page) { presenter_.batchState(page, refused); });
    }
}

void UserBatches::run(const CurrentBatch& current, const BatchCommand& command) {
    BatchRunner* batch = current.runner;
    const auto sendState = [&](const Json::Value& state) {
        tellPage(current.owner, [&](PageGeneration page) { presenter_.batchState(page, state); });
    };
    if (const auto* start = std::get_if<batchcommand::Start>(&command)) {
        // The error is added to a local copy of the state and sent once; the runner's own state
        // does not carry it from here.
        if (const auto error = batch->start(start->plan)) {
            Json::Value state = batch->state();
            state["error"] = *error;
            sendState(state);
        }
    } else if (std::holds_alternative<batchcommand::Pause>(command)) {
        batch->pause();
    } else if (std::holds_alternative<batchcommand::Resume>(command)) {
        batch->resume();
    } else if (std::holds_alternative<batchcommand::Cancel>(command)) {
        batch->cancel();
    } else if (std::holds_alternative<batchcommand::RetryFailed>(command)) {
        batch->retryFailed();
    } else if (std::holds_alternative<batchcommand::State>(command)) {
        sendState(batch->state());
    } else if (const auto* item = std::get_if<batchcommand::Item>(&command)) {
        // Results are read from disk: off the GUI thread. The answer goes to
        // that user's page only.
        workers_.start([this, current, id = item->id](std::stop_token) {
            const Json::Value result = current.runner->item(toUtf8(id));
            tellPage(current.owner,
                     [&](PageGeneration page) { presenter_.batchItem(page, id, result); });
        });
    } else if (std::holds_alternative<batchcommand::Report>(command)) {
        workers_.start([this, current](std::stop_token) {
            const Json::Value report = current.runner->report();
            tellPage(current.owner,
                     [&](PageGeneration page) { presenter_.batchReport(page, report); });
        });
    }
}

void UserBatches::stageImages(const std::vector<std::filesystem::path>& files) {
    // The local variable hides the method of the same name, hence this->.
    const CurrentBatch current = this->current();
    if (!current.runner) {
        const Json::Value refused = idleBatchState(current.refusal);
        tellPage(current.owner, [&](PageGeneration page) { presenter_.batchState(page, refused); });
        return;
    }
    const Json::Value staged = current.runner->stageImages(files);
    tellPage(current.owner, [&](PageGeneration page) { presenter_.batchPicked(page, staged); });
}

}  // namespace wg
