// The batch as it is kept: its folders, reading it back at start-up, and
// its state as the page and queue.json see it.
#include <set>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "core/batch.h"
#include "core/batch_store.h"
#include "core/batch_words.h"

namespace wg {

using namespace batchstore;

std::string_view BatchRunner::phaseName(Phase phase) {
    switch (phase) {
        case Phase::idle:
            return batchword::idle;
        case Phase::running:
            return batchword::running;
        case Phase::paused:
            return batchword::paused;
        case Phase::done:
            return batchword::done;
        case Phase::cancelled:
            return batchword::cancelled;
    }
    return batchword::idle;
}

std::filesystem::path BatchRunner::itemFile(const std::string& id) const {
    return env_.dir / "items" / (id + ".json");
}

std::filesystem::path BatchRunner::pictureFile(const std::string& id) const {
    return env_.dir / "pictures" / id;
}

bool BatchRunner::foldersUsable(bool create) const {
    std::vector<std::filesystem::path> chain;
    if (!env_.base.empty()) {
        const auto below = env_.dir.lexically_relative(env_.base);
        if (below.empty() || *below.begin() == "..") return false;
        // The data folder itself is the program's; a fresh one may not be there yet.
        std::error_code ec;
        if (create && !std::filesystem::exists(std::filesystem::symlink_status(env_.base, ec)))
            std::filesystem::create_directories(env_.base, ec);
        std::filesystem::path at = env_.base;
        for (const auto& part : below) chain.push_back(at /= part);
    } else {
        chain.push_back(env_.dir);
    }
    chain.push_back(env_.dir / "items");
    chain.push_back(env_.dir / "pictures");
    for (const auto& folder : chain) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(folder, ec);
        if (std::filesystem::is_directory(status)) continue;
        if (status.type() != std::filesystem::file_type::not_found) return false;
        if (!create) continue;  // not there yet: nothing to read
        // Only the folder itself, never through its parents: those are in the chain.
        if (env_.base.empty() && folder == env_.dir)
            std::filesystem::create_directories(folder, ec);
        else
            std::filesystem::create_directory(folder, ec);
        if (ec || !std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
            return false;
    }
    return true;
}

void BatchRunner::restore() {
    std::lock_guard lock(mutex_);
    items_.clear();
    phase_ = Phase::idle;
    // A folder that is a symbolic link leads somewhere else: it is not used,
    // and nothing in it is read or deleted.
    usable_ = foldersUsable(false);
    if (!usable_) {
        logWarning("batch", "the batch folder is not a plain folder; not used");
        publishLocked();
        return;
    }
    // What a write cut short left behind is of no use.
    removeRecognised(env_.dir,
                     [](std::string_view name) { return isTemporaryOf(name, queueFile); });
    removeRecognised(env_.dir / "items", isResultTemporary);
    removeRecognised(env_.dir / "pictures", isPictureTemporary);

    const Json::Value saved = readJsonFile(env_.dir / queueFile, maxQueueBytes);
    if (!saved.isObject() || !saved["items"].isArray()) return;
    if (saved["items"].size() > maxItems) {
        logWarning("batch", "the saved batch has more items than a batch can; not restored");
        return;
    }
    const std::string savedId = saved["id"].isString() ? saved["id"].asString() : "";
    batchId_ = isBatchId(savedId) ? savedId : batchIdNow();
    scope_ = knownScope(saved["scope"].isString() ? saved["scope"].asString() : "");
    elapsedBefore_ =
        std::chrono::milliseconds(numberMember(saved, "elapsedMs", maxElapsedMs).value_or(0));
    std::set<std::string> seen;
    for (const Json::Value& v : saved["items"]) {
        if (!v.isObject()) continue;
        BatchItem item;
        const auto id = textMember(v, "id");
        const auto kindName = textMember(v, "kind");
        const auto kind = kindName ? parseBatchItemKind(*kindName) : std::nullopt;
        const auto source = textMember(v, "source");
        // An item that cannot be told apart or run is left out.
        if (!id || !isItemId(*id) || !seen.insert(*id).second || !kind || !source) continue;
        item.id = *id;
        item.kind = *kind;
        item.source = *source;
        // An unknown status is no status: the item runs again.
        const auto status = textMember(v, "status");
        item.status =
            parseBatchItemStatus(status.value_or(std::string())).value_or(BatchItemStatus::waiting);
        // A finished item is the one whose result is on disk: the queue is
        // not rewritten for every item. Without one, an item runs (again).
        const Json::Value result = readJsonFile(itemFile(item.id), maxResultBytes);
        const auto resultText = result.isObject() ? textMember(result, "status") : std::nullopt;
        const auto resultStatus =
            resultText ? parseBatchItemStatus(*resultText) : std::optional<BatchItemStatus>();
        if ((resultStatus == BatchItemStatus::done || resultStatus == BatchItemStatus::failed) &&
            readShownMembers(result, item)) {
            item.status = *resultStatus;
        } else if (item.status != BatchItemStatus::skipped || !readShownMembers(v, item)) {
            // A damaged result is no result: the item runs again.
            item.resetToWaiting();
        }
        if (item.kind == BatchItemKind::picture) {
            std::error_code ec;
            item.secured = std::filesystem::is_regular_file(
                std::filesystem::symlink_status(pictureFile(item.id), ec));
            if (item.status == BatchItemStatus::waiting && !item.secured) {
                item.status = BatchItemStatus::failed;
                item.why = "图片未能保存，请重新选择图片";
            }
        }
        items_.push_back(std::move(item));
    }
    const std::string phase = saved["state"].isString() ? saved["state"].asString() : "";
    phase_ = items_.empty()                                              ? Phase::idle
             : phase == batchword::done                                  ? Phase::done
             : phase == batchword::cancelled                             ? Phase::cancelled
             : phase == batchword::paused || phase == batchword::running ? Phase::paused
                                                                         : Phase::idle;
    if (phase_ == Phase::idle) items_.clear();
    restoredRunning_ = phase_ == Phase::paused && phase == batchword::running;
    resumed_ = phase_ == Phase::paused;
    publishLocked();
}

Json::Value BatchRunner::stateLocked() const {
    Json::Value s(Json::objectValue);
    s["id"] = batchId_;
    s["state"] = std::string(phaseName(phase_));
    s["scope"] = scope_;
    int finished = 0, failed = 0, remaining = 0;
    Json::Value items(Json::arrayValue);
    for (const BatchItem& item : items_) {
        items.append(batchItemJson(item));
        if (item.finished())
            ++finished;
        else
            ++remaining;
        if (item.status == BatchItemStatus::failed) ++failed;
    }
    s["items"] = std::move(items);
    s["total"] = static_cast<int>(items_.size());
    s["finished"] = finished;
    s["failed"] = failed;
    if (current_) {
        Json::Value current(Json::objectValue);
        current["index"] = static_cast<int>(*current_);
        current["source"] = items_[*current_].source;
        s["current"] = std::move(current);
    } else {
        s["current"] = Json::Value();
    }
    auto elapsed = elapsedBefore_;
    if (runningSince_)
        elapsed +=
            std::chrono::duration_cast<std::chrono::milliseconds>(env_.now() - *runningSince_);
    s["elapsedMs"] = static_cast<Json::Int64>(elapsed.count());
    // From this run's pace: a restored batch has no pace until an item ends.
    if (phase_ == Phase::running && finishedThisRun_ > 0 && remaining > 0 && runningSince_) {
        const auto thisRun =
            std::chrono::duration_cast<std::chrono::milliseconds>(env_.now() - *runningSince_);
        s["etaMs"] = static_cast<Json::Int64>(thisRun.count() / finishedThisRun_ * remaining);
    } else {
        s["etaMs"] = Json::Value();
    }
    s["resumed"] = resumed_;
    return s;
}

void BatchRunner::saveLocked() const {
    // Checked at every write: the folders may have changed under a running batch.
    if (!usable_ || !foldersUsable(true)) {
        logError("batch", "the batch folder is not usable; the queue was not written");
        return;
    }
    Json::Value saved = stateLocked();
    saved.removeMember("current");
    saved.removeMember("etaMs");
    // Paused for want of its user or its lists, not by the user: it goes on
    // by itself, after a restart too.
    if (phase_ == Phase::paused && restoredRunning_)
        saved["state"] = std::string(batchword::running);
    if (!writeJsonFile(env_.dir / queueFile, saved))
        logError("batch", "the batch queue could not be written");
}

void BatchRunner::publishLocked() const {
    if (env_.onState) env_.onState(stateLocked());
}

Json::Value BatchRunner::state() const {
    std::lock_guard lock(mutex_);
    return stateLocked();
}

Json::Value BatchRunner::item(const std::string& id) const {
    Json::Value out(Json::objectValue);
    out["id"] = id;
    std::lock_guard lock(mutex_);
    for (const BatchItem& item : items_) {
        if (item.id != id) continue;
        const Json::Value full = readJsonFile(itemFile(id), maxResultBytes);
        if (full.isObject()) return full;
        out["error"] =
            item.status == BatchItemStatus::done || item.status == BatchItemStatus::failed
                ? "结果文件无法读取"
                : "该项尚未完成";
        return out;
    }
    out["error"] = "没有这一项";
    return out;
}

Json::Value BatchRunner::report() const {
    Json::Value out(Json::objectValue);
    std::lock_guard lock(mutex_);
    out["state"] = stateLocked();
    Json::Value items(Json::arrayValue);
    for (const BatchItem& item : items_) {
        const Json::Value full = readJsonFile(itemFile(item.id), maxResultBytes);
        if (full.isObject()) items.append(full);
    }
    out["items"] = std::move(items);
    return out;
}
}  // namespace wg
