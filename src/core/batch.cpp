#include "core/batch.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "core/worker.h"
#include "platform/settings.h"

namespace wg {
namespace {

constexpr std::size_t maxItems = 2000;
// A picture file larger than this is not read (the OCR takes 4096 a side).
constexpr std::uintmax_t maxPictureBytes = 32u << 20;
constexpr const char* queueFile = "queue.json";

const char* phaseName(int phase) {
    static const char* names[] = {"idle", "running", "paused", "done", "cancelled"};
    return phase >= 0 && phase < 5 ? names[phase] : "idle";
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string mimeFor(const std::filesystem::path& file) {
    const std::string ext = lowerAscii(file.extension().string());
    if (ext == ".png") return "image/png";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    if (ext == ".bmp") return "image/bmp";
    return "image/jpeg";
}

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > maxPictureBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) return std::nullopt;
    return bytes.str();
}

// The six fields of a record ("|||||" between them).
std::vector<std::u16string> recordFields(const std::u16string& record) {
    std::vector<std::u16string> fields;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t next = record.find(u"|||||", pos);
        fields.push_back(record.substr(pos, next == std::u16string::npos ? next : next - pos));
        if (next == std::u16string::npos) break;
        pos = next + 5;
    }
    return fields;
}

std::string batchIdNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

bool writeJsonFile(const std::filesystem::path& file, const Json::Value& value) {
    return replaceFileAtomically(file, compactJson(value));
}

Json::Value readJsonFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parseJsonText(toUtf16(text.str()));
}

}  // namespace

bool isBatchLink(std::string_view link) {
    const std::string lower = lowerAscii(std::string(link.substr(0, 8)));
    return (lower.starts_with("http://") && link.size() > 7) ||
           (lower.starts_with("https://") && link.size() > 8);
}

BatchRunner::BatchRunner(BatchEnvironment env, WorkerPool& workers)
    : env_(std::move(env)), workers_(workers) {}

BatchRunner::~BatchRunner() = default;

std::filesystem::path BatchRunner::itemFile(const std::string& id) const {
    return env_.dir / "items" / (id + ".json");
}

void BatchRunner::restore() {
    // What a write cut short left behind (name.json.XXXXXX) is of no use.
    std::error_code ec;
    for (const auto& folder : {env_.dir, env_.dir / "items"}) {
        for (auto it = std::filesystem::directory_iterator(folder, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && it->path().extension() != ".json")
                std::filesystem::remove(it->path(), ec);
        }
    }
    const Json::Value saved = readJsonFile(env_.dir / queueFile);
    if (!saved.isObject() || !saved["items"].isArray()) return;
    std::lock_guard lock(mutex_);
    batchId_ = saved["id"].isString() ? saved["id"].asString() : batchIdNow();
    scope_ = saved["scope"].isString() ? saved["scope"].asString() : "all";
    elapsedBefore_ = std::chrono::milliseconds(
        saved["elapsedMs"].isIntegral() ? saved["elapsedMs"].asInt64() : 0);
    items_.clear();
    for (const Json::Value& v : saved["items"]) {
        if (!v.isObject()) continue;
        Item item;
        item.id = v["id"].isString() ? v["id"].asString() : "";
        item.kind = v["kind"].isString() ? v["kind"].asString() : "";
        if (item.id.empty() || (item.kind != "lianjie" && item.kind != "chuantu")) continue;
        item.source = v["source"].isString() ? v["source"].asString() : "";
        item.path = v["path"].isString() ? v["path"].asString() : "";
        item.status = v["status"].isString() ? v["status"].asString() : "waiting";
        // A finished item is the one whose result is on disk: the queue is
        // not rewritten for every item. Without one, an item runs (again).
        const Json::Value result = readJsonFile(itemFile(item.id));
        const Json::Value& from = result.isObject() ? result : v;
        if (result.isObject() && result["status"].isString())
            item.status = result["status"].asString();
        else if (item.status != "skipped")
            item.status = "waiting";
        if (item.status != "done" && item.status != "failed" && item.status != "skipped")
            item.status = "waiting";
        item.why = from["why"].isString() ? from["why"].asString() : "";
        item.title = from["title"].isString() ? from["title"].asString()
                     : v["title"].isString()  ? v["title"].asString()
                                              : "";
        item.worst = from["worst"].isString() ? from["worst"].asString() : "";
        item.count = from["count"].isIntegral() ? from["count"].asInt() : 0;
        if (from["categories"].isObject()) {
            for (const auto& name : from["categories"].getMemberNames())
                if (from["categories"][name].isIntegral())
                    item.categories[name] = from["categories"][name].asInt();
        }
        items_.push_back(std::move(item));
    }
    const std::string phase = saved["state"].isString() ? saved["state"].asString() : "";
    phase_ = phase == "done"                           ? Phase::done
             : phase == "cancelled"                    ? Phase::cancelled
             : phase == "paused" || phase == "running" ? Phase::paused
                                                       : Phase::idle;
    restoredRunning_ = phase == "running";
    resumed_ = phase == "running" || phase == "paused";
    publishLocked();
}

void BatchRunner::resumeRestored() {
    std::lock_guard lock(mutex_);
    if (!restoredRunning_ || phase_ != Phase::paused) return;
    restoredRunning_ = false;
    phase_ = Phase::running;
    launchLocked();
    saveLocked();
    publishLocked();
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

std::optional<std::string> BatchRunner::start(const Json::Value& request) {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::running || phase_ == Phase::paused)
        return std::string("已有批量检测在进行，请先取消。");
    std::vector<Item> items;
    const auto add = [&](Item item) {
        if (items.size() >= maxItems) return;
        item.id = std::to_string(items.size() + 1);
        items.push_back(std::move(item));
    };
    if (request.isObject() && request["links"].isArray()) {
        for (const Json::Value& link : request["links"]) {
            if (!link.isString()) continue;
            Item item;
            item.kind = std::string(toUtf8(wire::check::productLink));
            item.source = std::string(trimmed(link.asString()));
            if (item.source.empty()) continue;
            if (!isBatchLink(item.source)) {
                item.status = "skipped";
                item.why = "不是网页链接";
            }
            add(std::move(item));
        }
    }
    if (request.isObject() && request["images"].isArray()) {
        for (const Json::Value& id : request["images"]) {
            const auto staged = id.isString() ? staged_.find(id.asString()) : staged_.end();
            if (staged == staged_.end()) continue;
            Item item;
            item.kind = std::string(toUtf8(wire::check::images));
            item.source = staged->second.filename().string();
            item.title = item.source;
            item.path = staged->second.string();
            add(std::move(item));
        }
    }
    if (items.empty()) return std::string("没有要检测的链接或图片。");
    const std::string scope =
        request["scope"].isString() ? request["scope"].asString() : std::string("all");
    scope_ = scope == "gf" || scope == "my" ? scope : "all";
    std::error_code ec;
    std::filesystem::remove_all(env_.dir / "items", ec);
    std::filesystem::create_directories(env_.dir / "items", ec);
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
    if (workerActive_) return;
    workerActive_ = true;
    if (!workers_.start([this](std::stop_token stop) { run(stop); })) {
        workerActive_ = false;
        logWarning("batch", "the batch could not be started: no worker");
    }
}

void BatchRunner::stopClockLocked() {
    if (runningSince_)
        elapsedBefore_ +=
            std::chrono::duration_cast<std::chrono::milliseconds>(env_.now() - *runningSince_);
    runningSince_.reset();
}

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
    itemStop_.request_stop();
    for (Item& item : items_) {
        if (item.status == "waiting") {
            item.status = "skipped";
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
    for (Item& item : items_) {
        if (item.status == "failed" || (item.status == "skipped" && item.why == "已取消")) {
            std::error_code ec;
            std::filesystem::remove(itemFile(item.id), ec);
            item.status = "waiting";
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
            if (items_[i].status == "waiting") {
                index = i;
                break;
            }
        }
        if (index == items_.size()) {
            phase_ = Phase::done;
            stopClockLocked();
            saveLocked();
            publishLocked();
            break;
        }
        Item& item = items_[index];
        item.status = "running";
        current_ = index;
        itemStop_ = std::stop_source();
        std::stop_source itemStop = itemStop_;
        const Item snapshot = item;
        const std::string scope = scope_;
        publishLocked();
        lock.unlock();

        CheckResult result;
        bool unreadable = false;
        {
            std::stop_callback forward(poolStop, [itemStop]() mutable { itemStop.request_stop(); });
            CheckRequest request{toUtf16(snapshot.kind), {}, toUtf16(scope)};
            if (snapshot.kind == "chuantu") {
                const auto bytes = readSmallFile(snapshot.path);
                if (bytes) {
                    Json::Value list(Json::arrayValue);
                    Json::Value one(Json::objectValue);
                    one["img"] =
                        "data:" + mimeFor(snapshot.path) + ";base64," + base64Encode(*bytes);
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
        current_.reset();
        if (unreadable) {
            Item& failed = items_[index];
            failed.status = "failed";
            failed.why = "无法读取图片文件";
            saveLocked();
            publishLocked();
            continue;
        }
        finishItem(index, result, itemStop.stop_requested());
    }
    // Shut down while running: the queue on disk still says running, and the
    // next start carries on.
    for (Item& item : items_)
        if (item.status == "running") item.status = "waiting";
    workerActive_ = false;
    idle_.notify_all();
}

void BatchRunner::finishItem(std::size_t index, const CheckResult& result, bool stopped) {
    Item& item = items_[index];
    if (stopped) {
        // Cancelled: the item is left out; the program closing: it runs again next time.
        if (phase_ == Phase::cancelled) {
            item.status = "skipped";
            item.why = "已取消";
            saveLocked();
            publishLocked();
        } else {
            item.status = "waiting";
        }
        return;
    }
    const Json::Value entries = parseJsonText(u"[" + result.entryList + u"]");
    Json::Value full(Json::objectValue);
    full["id"] = item.id;
    full["kind"] = item.kind;
    full["source"] = item.source;
    full["entries"] = entries.isArray() ? entries : Json::Value(Json::arrayValue);
    full["shown"] = toUtf8(result.shownText);
    const Json::Value boxes =
        result.textBoxes.empty() ? Json::Value() : parseJsonText(result.textBoxes);
    full["textBoxes"] = boxes.isObject() ? boxes : Json::Value();

    item.why.clear();
    item.status = "done";
    if (item.kind == "lianjie") {
        const auto fields = recordFields(result.shownText);
        bool empty = true;
        for (const auto& f : fields) empty = empty && f.empty();
        item.title = fields.empty() ? std::string() : toUtf8(fields.front());
        if (empty) {
            item.status = "failed";
            item.why = "未能读取商品页面";
        }
    } else {
        const std::size_t failure = result.shownText.find(u"识别失败");
        if (failure != std::u16string::npos) {
            item.status = "failed";
            item.why = toUtf8(result.shownText.substr(failure));
        }
    }
    item.count = static_cast<int>(full["entries"].size());
    item.categories.clear();
    for (const Json::Value& entry : full["entries"]) {
        const std::string category = toUtf8(jsonMemberText(entry, wire::entry::category));
        ++item.categories[category.empty() ? std::string("未分类") : category];
    }
    item.worst.clear();
    int most = 0;
    for (const auto& [name, n] : item.categories) {
        if (n > most) {
            most = n;
            item.worst = name;
        }
    }
    full["status"] = item.status;
    if (!item.why.empty()) full["why"] = item.why;
    full["title"] = item.title;
    full["count"] = item.count;
    full["worst"] = item.worst;
    Json::Value categories(Json::objectValue);
    for (const auto& [name, n] : item.categories) categories[name] = n;
    full["categories"] = std::move(categories);
    // The result file is the item's finished mark: one small write an item,
    // however long the queue.
    if (!writeJsonFile(itemFile(item.id), full)) {
        logError("batch", "an item's result could not be written");
        item.status = "failed";
        item.why = "结果无法保存";
        saveLocked();
    }
    ++finishedThisRun_;
    publishLocked();
}

Json::Value BatchRunner::stateLocked() const {
    Json::Value s(Json::objectValue);
    s["id"] = batchId_;
    s["state"] = phaseName(static_cast<int>(phase_));
    s["scope"] = scope_;
    int finished = 0, failed = 0, remaining = 0;
    Json::Value items(Json::arrayValue);
    for (const Item& item : items_) {
        Json::Value v(Json::objectValue);
        v["id"] = item.id;
        v["kind"] = item.kind;
        v["source"] = item.source;
        v["status"] = item.status;
        if (!item.why.empty()) v["why"] = item.why;
        v["title"] = item.title;
        v["count"] = item.count;
        v["worst"] = item.worst;
        Json::Value categories(Json::objectValue);
        for (const auto& [name, n] : item.categories) categories[name] = n;
        v["categories"] = std::move(categories);
        items.append(std::move(v));
        if (item.status == "done" || item.status == "failed" || item.status == "skipped")
            ++finished;
        else
            ++remaining;
        if (item.status == "failed") ++failed;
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
    Json::Value saved = stateLocked();
    // What the next start needs beyond the page's view: where pictures are.
    for (Json::ArrayIndex i = 0; i < saved["items"].size(); ++i)
        if (!items_[i].path.empty()) saved["items"][i]["path"] = items_[i].path;
    saved.removeMember("current");
    saved.removeMember("etaMs");
    std::error_code ec;
    std::filesystem::create_directories(env_.dir, ec);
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
    for (const Item& item : items_) {
        if (item.id != id) continue;
        const Json::Value full = readJsonFile(itemFile(id));
        if (full.isObject()) return full;
        out["error"] =
            item.status == "done" || item.status == "failed" ? "结果文件无法读取" : "该项尚未完成";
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
    for (const Item& item : items_) {
        const Json::Value full = readJsonFile(itemFile(item.id));
        if (full.isObject()) items.append(full);
    }
    out["items"] = std::move(items);
    return out;
}

bool BatchRunner::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return !workerActive_; });
}

}  // namespace wg
