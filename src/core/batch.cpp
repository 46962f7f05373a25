/*
 * Works through a queue of links and pictures one item at a time on a single pool job. The public
 * methods hold mutex_ while they change phase_ and the items; the job in run() holds the same
 * mutex except during a check or while it copies pictures. Commands reach a check under way
 * through itemStop_, and the job learns of the rest by testing phase_ once it has the lock back.
 * As start() may replace the whole queue while the lock is open, work done unlocked counts only if
 * generation_ is still the same.
 */
#include "core/batch.h"

#include <utility>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "core/batch_store.h"
#include "page/check_wire.h"
#include "platform/settings.h"
#include "platform/worker.h"

namespace wg {

using namespace batchstore;

BatchRunner::BatchRunner(BatchEnvironment env, WorkerPool& workers)
    : env_(std::move(env)), workers_(workers), scope_(toUtf8(wire::check::allLists)) {}

BatchRunner::~BatchRunner() = default;

void BatchRunner::resumeRestored() {
    std::lock_guard lock(mutex_);
    // restoredRunning_ tells a pause made by suspend() or a restart from one the user asked for;
    // the user's own pause stays until resume().
    if (!restoredRunning_ || phase_ != Phase::paused) return;
    restoredRunning_ = false;
    phase_ = Phase::running;
    // The new job begins by locking mutex_, held here until the return, so this state is saved and
    // published before the job changes anything.
    launchLocked();
    saveLocked();
    publishLocked();
}

void BatchRunner::suspend() {
    std::lock_guard lock(mutex_);
    // Paused, an item may still be under way: it must not go on with the
    // next user's lists.
    if (phase_ == Phase::paused && current_) itemStop_.request_stop();
    if (phase_ != Phase::running) return;
    phase_ = Phase::paused;
    // Its user carries it on: resumeRestored() once the lists are loaded
    // again, here or after a restart.
    restoredRunning_ = true;
    itemStop_.request_stop();
    stopClockLocked();
    saveLocked();
}

Json::Value BatchRunner::stageImages(const std::vector<std::filesystem::path>& files) {
    Json::Value images(Json::arrayValue);
    std::lock_guard lock(mutex_);
    for (const auto& file : files) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        const std::string id = "p" + std::to_string(nextStaged_++);
        staged_[id] = file;
        Json::Value image(Json::objectValue);
        image["id"] = id;
        image["name"] = file.filename().string();
        image["size"] = static_cast<Json::UInt64>(std::filesystem::file_size(file, ec));
        images.append(std::move(image));
    }
    Json::Value out(Json::objectValue);
    out["images"] = std::move(images);
    return out;
}

// Builds the new queue in a local list first. Each refusal returns its text before the last
// batch's files are deleted or a member of this runner changes; success returns nullopt.
std::optional<std::string> BatchRunner::start(const BatchPlan& plan) {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::running || phase_ == Phase::paused)
        return std::string("已有批量检测在进行，请先取消。");
    std::vector<BatchItem> items;
    const auto add = [&](BatchItem item) {
        // Items past maxItems are dropped without an error. Ids are places in the queue from 1, so
        // a blank link, passed over before this point, uses up no number.
        if (items.size() >= maxItems) return;
        item.id = std::to_string(items.size() + 1);
        items.push_back(std::move(item));
    };
    for (const std::string& link : plan.links) {
        BatchItem item;
        item.kind = BatchItemKind::link;
        item.source = std::string(trimmed(link));
        if (item.source.empty()) continue;
        if (!isBatchLink(item.source)) {
            item.status = BatchItemStatus::skipped;
            item.why = "不是网页链接";
        } else if (item.source.size() > maxTextBytes) {
            // Longer than any text a restart reads back.
            std::size_t cut = 64;
            // Steps back over UTF-8 continuation bytes: with a three-byte character at bytes 63 to
            // 65, byte 64 is a continuation, byte 63 is not, and the text is cut to 63 bytes.
            while (cut > 0 && (static_cast<unsigned char>(item.source[cut]) & 0xC0) == 0x80)
                --cut;  // not inside a character
            item.source.resize(cut);
            item.status = BatchItemStatus::skipped;
            item.why = "链接太长";
        }
        add(std::move(item));
    }
    for (const std::string& id : plan.images) {
        const auto staged = staged_.find(id);
        if (staged == staged_.end()) continue;
        BatchItem item;
        item.kind = BatchItemKind::picture;
        item.source = staged->second.filename().string();
        item.title = item.source;
        item.picked = staged->second.string();
        add(std::move(item));
    }
    if (items.empty()) return std::string("没有要检测的链接或图片。");
    if (!usable_ || !foldersUsable(true)) return std::string("批量检测的文件夹无法使用。");
    scope_ = knownScope(plan.scope);
    // The last batch's results and pictures go; nothing else in the folder.
    removeRecognised(env_.dir / "items",
                     [](std::string_view n) { return isResultName(n) || isResultTemporary(n); });
    removeRecognised(env_.dir / "pictures",
                     [](std::string_view n) { return isItemId(n) || isPictureTemporary(n); });
    // After a cancel the old job may still be inside a check. It sees the new number, drops its
    // result and goes on with this queue, as launchLocked() starts no second job while
    // workerActive_ is set.
    ++generation_;
    current_.reset();
    items_ = std::move(items);
    batchId_ = batchIdNow();
    phase_ = Phase::running;
    resumed_ = false;
    restoredRunning_ = false;
    elapsedBefore_ = std::chrono::milliseconds(0);
    runningSince_.reset();
    finishedThisRun_ = 0;
    launchLocked();
    saveLocked();
    publishLocked();
    return std::nullopt;
}

void BatchRunner::launchLocked() {
    if (!runningSince_) runningSince_ = env_.now();
    // A resume soon after a pause can find the job still busy with its item; that job sees the
    // phase running again and goes on.
    if (workerActive_) return;
    workerActive_ = true;
    if (!workers_.start([this](std::stop_token stop) { run(stop); })) {
        workerActive_ = false;
        logWarning("batch", "the batch could not be started: no worker");
    }
}

// Adds only the stretch since the clock was started: 10 s running, a 5 s pause and 20 s more make
// 30 s. A second call adds nothing, as when a paused batch is cancelled.
void BatchRunner::stopClockLocked() {
    if (runningSince_)
        elapsedBefore_ +=
            std::chrono::duration_cast<std::chrono::milliseconds>(env_.now() - *runningSince_);
    runningSince_.reset();
}

// Lets the item under way finish and be recorded, unlike suspend(); run() leaves its loop at the
// next test of phase_.
void BatchRunner::pause() {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::running) return;
    phase_ = Phase::paused;
    stopClockLocked();
    saveLocked();
    publishLocked();
}

void BatchRunner::resume() {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::paused) return;
    restoredRunning_ = false;
    phase_ = Phase::running;
    launchLocked();
    saveLocked();
    publishLocked();
}

void BatchRunner::cancel() {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::running && phase_ != Phase::paused) return;
    phase_ = Phase::cancelled;
    restoredRunning_ = false;
    // A running item keeps its status here; finishItem() marks it skipped once the stopped check
    // has returned.
    itemStop_.request_stop();
    for (BatchItem& item : items_) {
        if (item.status == BatchItemStatus::waiting) {
            item.status = BatchItemStatus::skipped;
            item.why = "已取消";
        }
    }
    stopClockLocked();
    saveLocked();
    publishLocked();
}

void BatchRunner::retryFailed() {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (BatchItem& item : items_) {
        // Cancelled items are told from refused links by this very text, so it has to match what
        // cancel() and finishItem() write.
        if (item.status == BatchItemStatus::failed ||
            (item.status == BatchItemStatus::skipped && item.why == "已取消")) {
            std::error_code ec;
            std::filesystem::remove(itemFile(item.id), ec);
            item.status = BatchItemStatus::waiting;
            item.why.clear();
            any = true;
        }
    }
    if (!any) return;
    if (phase_ != Phase::paused) {
        phase_ = Phase::running;
        launchLocked();
    }
    saveLocked();
    publishLocked();
}

void BatchRunner::run(std::stop_token poolStop) {
    std::unique_lock lock(mutex_);
    while (phase_ == Phase::running && !poolStop.stop_requested()) {
        std::size_t index = items_.size();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].status == BatchItemStatus::waiting) {
                index = i;
                break;
            }
        }
        if (index < items_.size() && !items_[index].picked.empty() && !items_[index].secured) {
            securePictures(lock);
            continue;
        }
        if (index == items_.size()) {
            phase_ = Phase::done;
            stopClockLocked();
            saveLocked();
            publishLocked();
            break;
        }
        BatchItem& item = items_[index];
        item.status = BatchItemStatus::running;
        current_ = index;
        // A stop request cannot be taken back, so an item that reused the last one's source after
        // a stop would end at once.
        itemStop_ = std::stop_source();
        std::stop_source itemStop = itemStop_;
        // Copies, because start() can replace items_ while the lock is open and leave the
        // reference dangling.
        const BatchItem snapshot = item;
        const std::string scope = scope_;
        const std::uint64_t generation = generation_;
        publishLocked();
        lock.unlock();

        CheckResult result;
        bool unreadable = false;
        {
            // Closing the pool stops this check as well, at once if the pool was already stopping.
            // The inner block ends the callback before mutex_ is locked again.
            std::stop_callback forward(poolStop, [itemStop]() mutable { itemStop.request_stop(); });
            CheckRequest request =
                checkRequestFromWire(toUtf16(batchItemKindName(snapshot.kind)), {}, toUtf16(scope));
            if (snapshot.kind == BatchItemKind::picture) {
                // Only the batch's own copy: what the user picked.
                const auto bytes = readBoundedFile(pictureFile(snapshot.id), maxPictureBytes);
                if (bytes) {
                    Json::Value list(Json::arrayValue);
                    Json::Value one(Json::objectValue);
                    one["img"] =
                        "data:" + mimeFor(snapshot.source) + ";base64," + base64Encode(*bytes);
                    one["id"] = snapshot.source;
                    list.append(std::move(one));
                    request.content = toUtf16(compactJson(list));
                } else {
                    unreadable = true;
                }
            } else {
                request.content = toUtf16(snapshot.source);
            }
            if (!unreadable) result = env_.check(request, itemStop.get_token());
        }
        lock.lock();
        // A new batch began meanwhile: this item is not one of its items.
        if (generation != generation_) continue;
        current_.reset();
        if (unreadable) {
            BatchItem& failed = items_[index];
            failed.status = BatchItemStatus::failed;
            failed.why = "无法读取图片文件";
            saveLocked();
            publishLocked();
            continue;
        }
        finishItem(index, result, itemStop.stop_requested());
    }
    // Shut down while running: the queue on disk still says running, and the
    // next start carries on.
    for (BatchItem& item : items_)
        if (item.status == BatchItemStatus::running) item.status = BatchItemStatus::waiting;
    // Cleared under the same lock as the loop's last test of phase_, so launchLocked() sees either
    // a job that will test again or none at all.
    workerActive_ = false;
    idle_.notify_all();
}

// Called and left with the lock held, but opens it while files are linked or copied, so that a
// large copy does not hold up commands.
void BatchRunner::securePictures(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t generation = generation_;
    std::vector<std::pair<std::string, std::filesystem::path>> todo;
    for (const BatchItem& item : items_)
        if (!item.picked.empty() && !item.secured && item.status == BatchItemStatus::waiting)
            todo.emplace_back(item.id, item.picked);
    lock.unlock();
    std::vector<std::pair<std::string, bool>> made;
    for (const auto& [id, from] : todo) {
        std::error_code ec;
        std::filesystem::path part = pictureFile(id);
        part += ".part";
        // A leftover part file would make create_hard_link() fail, and if it were itself a link to
        // a picture, the copy could write into that picture.
        std::filesystem::remove(part, ec);
        // The picked file itself (the dialog may have given a link to it).
        const auto real = std::filesystem::canonical(from, ec);
        bool ok = !ec && std::filesystem::is_regular_file(real, ec) &&
                  std::filesystem::file_size(real, ec) <= maxPictureBytes && !ec;
        if (ok) {
            // A second name for the same file costs nothing; across file
            // systems it takes a copy.
            std::filesystem::create_hard_link(real, part, ec);
            if (ec) {
                ec.clear();
                std::filesystem::copy_file(real, part,
                                           std::filesystem::copy_options::overwrite_existing, ec);
            }
            ok = !ec;
        }
        if (!ok) std::filesystem::remove(part, ec);
        made.emplace_back(id, ok);
    }
    lock.lock();
    // Started anew meanwhile: these were the last batch's pictures.
    if (generation != generation_) return;
    // The final names are taken only now, under the lock: ids begin at 1 in each batch, so an old
    // batch renaming late would put its picture under a new item's id.
    for (const auto& [id, ok] : made) {
        for (BatchItem& item : items_) {
            if (item.id != id) continue;
            std::error_code ec;
            std::filesystem::path part = pictureFile(id);
            part += ".part";
            if (ok) std::filesystem::rename(part, pictureFile(id), ec);
            item.secured = ok && !ec;
            if (!item.secured) {
                // Not read again: a picture without the batch's own copy is not run.
                item.picked.clear();
                if (item.status == BatchItemStatus::waiting) {
                    item.status = BatchItemStatus::failed;
                    item.why = "无法读取图片文件";
                }
            }
        }
    }
    saveLocked();
    publishLocked();
}

void BatchRunner::finishItem(std::size_t index, const CheckResult& result, bool stopped) {
    BatchItem& item = items_[index];
    if (stopped) {
        // Cancelled: the item is left out; the program closing: it runs again next time.
        if (phase_ == Phase::cancelled) {
            item.status = BatchItemStatus::skipped;
            item.why = "已取消";
            saveLocked();
            publishLocked();
        } else {
            // Also reached when retryFailed() set a cancelled batch running before the stopped
            // check returned: the item then runs again.
            item.status = BatchItemStatus::waiting;
        }
        return;
    }
    Json::Value full = takeCheckResult(item, result);
    // The result file is the item's finished mark: one small write an item,
    // however long the queue. One too large to be read back is not kept.
    const std::string text = boundedResultText(full);
    // An empty text means too large. takeCheckResult() has already set the status, so a failure
    // here overrides it, and the queue is saved because no result file can speak for the item.
    if (text.empty() || !usable_ || !foldersUsable(true) ||
        !replaceFileAtomically(itemFile(item.id), text)) {
        logError("batch", "an item's result could not be written");
        item.status = BatchItemStatus::failed;
        item.why = "结果无法保存";
        saveLocked();
    }
    ++finishedThisRun_;
    publishLocked();
}

// Idle means that no job is active, not that the batch is finished: one never started is idle too.
bool BatchRunner::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return !workerActive_; });
}

}  // namespace wg
