#include "core/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <set>
#include <utility>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "core/worker.h"
#include "page/check_wire.h"
#include "platform/settings.h"

namespace wg {
namespace {

constexpr std::size_t maxItems = 2000;
// A picture file larger than this is not read (the OCR takes 4096 a side).
constexpr std::uintmax_t maxPictureBytes = 32u << 20;
// What is read back from disk: a queue of maxItems long links and titles
// fits many times over, and so does any item's result.
constexpr std::uintmax_t maxQueueBytes = 16u << 20;
constexpr std::uintmax_t maxResultBytes = 4u << 20;
// One text of an item (link, title, reason) and its categories.
constexpr std::size_t maxTextBytes = 16u << 10;
constexpr std::size_t maxCategories = 256;
constexpr long long maxCount = 10'000'000;
constexpr long long maxElapsedMs = 10LL * 366 * 24 * 3600 * 1000;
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

bool allDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An item id as start() gives them: 1 up to maxItems, no leading zero.
bool isItemId(std::string_view id) {
    return allDigits(id) && id.size() <= 4 && id[0] != '0' &&
           std::stoul(std::string(id)) <= maxItems;
}

// What replaceFileAtomically leaves when cut short: name.XXXXXX.
bool isTemporaryOf(std::string_view name, std::string_view final) {
    if (name.size() != final.size() + 7 || !name.starts_with(final) || name[final.size()] != '.')
        return false;
    for (char c : name.substr(final.size() + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// Result files: <id>.json; picture copies: <id>, and <id>.part while made.
bool isResultName(std::string_view name) {
    return name.ends_with(".json") && isItemId(name.substr(0, name.size() - 5));
}
bool isResultTemporary(std::string_view name) {
    return name.size() > 7 && isTemporaryOf(name, name.substr(0, name.size() - 7)) &&
           isResultName(name.substr(0, name.size() - 7));
}
bool isPictureTemporary(std::string_view name) {
    return name.ends_with(".part") && isItemId(name.substr(0, name.size() - 5));
}

// Deletes the regular files (never links' targets, never folders) of folder
// whose names pass `recognised`.
void removeRecognised(const std::filesystem::path& folder,
                      const std::function<bool(std::string_view)>& recognised) {
    std::error_code ec;
    std::vector<std::filesystem::path> doomed;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        const auto status = std::filesystem::symlink_status(it->path(), sec);
        if (!sec &&
            (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)) &&
            recognised(it->path().filename().string()))
            doomed.push_back(it->path());
    }
    for (const auto& file : doomed) std::filesystem::remove(file, ec);
}

// The bytes of a regular file of at most maxBytes; a symbolic link, anything
// else or a larger file gives nothing.
std::optional<std::string> readBoundedFile(const std::filesystem::path& file,
                                           std::uintmax_t maxBytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uintmax_t>(st.st_size) <= maxBytes) {
        std::string bytes;
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        bool ok = true;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (ok) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

std::string mimeFor(const std::filesystem::path& file) {
    const std::string ext = lowerAscii(file.extension().string());
    if (ext == ".png") return "image/png";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    if (ext == ".bmp") return "image/bmp";
    return "image/jpeg";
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

bool isBatchId(const std::string& id) {
    return id.size() == 15 && id[8] == '-' && allDigits(std::string_view(id).substr(0, 8)) &&
           allDigits(std::string_view(id).substr(9));
}

bool writeJsonFile(const std::filesystem::path& file, const Json::Value& value) {
    return replaceFileAtomically(file, compactJson(value));
}

Json::Value readJsonFile(const std::filesystem::path& file, std::uintmax_t maxBytes) {
    const auto text = readBoundedFile(file, maxBytes);
    if (!text) return {};
    return parseJsonText(toUtf16(*text));
}

// A member read back from disk: absent is the default, anything of the wrong
// type or out of range makes the record unusable (nullopt).
std::optional<std::string> textMember(const Json::Value& v, const char* name,
                                      std::string fallback = {}) {
    const Json::Value& m = v[name];
    if (m.isNull()) return fallback;
    if (!m.isString() || m.asString().size() > maxTextBytes) return std::nullopt;
    return m.asString();
}
std::optional<long long> numberMember(const Json::Value& v, const char* name, long long most) {
    const Json::Value& m = v[name];
    if (m.isNull()) return 0;
    // isInt64 first: asInt64 throws on what does not fit.
    if (!m.isIntegral() || !m.isInt64()) return std::nullopt;
    const long long n = m.asInt64();
    if (n < 0 || n > most) return std::nullopt;
    return n;
}

std::string stringOf(const Json::Value& v) {
    return v.isString() ? v.asString() : std::string();
}

// An analysis to count from: hits, and no error (a text too long for it).
bool countableAnalysis(const Json::Value& doc) {
    return doc.isObject() && doc["hits"].isArray() && !doc.isMember("error");
}

// The counts an item shows, written beside its other members; an item of an
// earlier version has none of them.
void writeCounts(Json::Value& to, int places, int variants, int allowed) {
    if (places < 0) return;
    to["places"] = places;
    to["variants"] = variants;
    to["allowed"] = allowed;
}

}  // namespace

Json::Value idleBatchState(const std::string& error) {
    Json::Value s(Json::objectValue);
    s["id"] = "";
    s["state"] = "idle";
    s["scope"] = "all";
    s["items"] = Json::Value(Json::arrayValue);
    s["total"] = 0;
    s["finished"] = 0;
    s["failed"] = 0;
    s["current"] = Json::Value();
    s["elapsedMs"] = 0;
    s["etaMs"] = Json::Value();
    s["resumed"] = false;
    if (!error.empty()) s["error"] = error;
    return s;
}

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
    const std::string scope = saved["scope"].isString() ? saved["scope"].asString() : "";
    scope_ = scope == "gf" || scope == "my" ? scope : "all";
    elapsedBefore_ =
        std::chrono::milliseconds(numberMember(saved, "elapsedMs", maxElapsedMs).value_or(0));
    // The display fields of an item; false when one is not what this
    // program writes.
    const auto readShown = [](const Json::Value& from, Item& item) {
        const auto why = textMember(from, "why");
        const auto title = textMember(from, "title");
        const auto worst = textMember(from, "worst");
        const auto count = numberMember(from, "count", maxCount);
        if (!why || !title || !worst || !count) return false;
        // Counts from the analysis: all three, or none (an earlier version's).
        int analysed[3] = {-1, -1, -1};
        const char* names[3] = {"places", "variants", "allowed"};
        for (int i = 0; i < 3; ++i) {
            if (from[names[i]].isNull()) continue;
            const auto n = numberMember(from, names[i], maxCount);
            if (!n) return false;
            analysed[i] = static_cast<int>(*n);
        }
        if ((analysed[0] < 0) != (analysed[1] < 0) || (analysed[0] < 0) != (analysed[2] < 0))
            return false;
        std::map<std::string, int> categories;
        const Json::Value& c = from["categories"];
        if (!c.isNull()) {
            if (!c.isObject() || c.size() > maxCategories) return false;
            for (const auto& name : c.getMemberNames()) {
                const auto n = numberMember(c, name.c_str(), maxCount);
                if (!n || name.size() > maxTextBytes) return false;
                categories[name] = static_cast<int>(*n);
            }
        }
        item.why = *why;
        item.title = *title;
        item.worst = *worst;
        item.count = static_cast<int>(*count);
        item.places = analysed[0];
        item.variants = analysed[1];
        item.allowed = analysed[2];
        item.categories = std::move(categories);
        return true;
    };
    std::set<std::string> seen;
    for (const Json::Value& v : saved["items"]) {
        if (!v.isObject()) continue;
        Item item;
        const auto id = textMember(v, "id");
        const auto kind = textMember(v, "kind");
        const auto source = textMember(v, "source");
        // An item that cannot be told apart or run is left out.
        if (!id || !isItemId(*id) || !seen.insert(*id).second || !kind ||
            (*kind != "lianjie" && *kind != "chuantu") || !source)
            continue;
        item.id = *id;
        item.kind = *kind;
        item.source = *source;
        const auto status = textMember(v, "status", "waiting");
        item.status = status ? *status : "waiting";
        // A finished item is the one whose result is on disk: the queue is
        // not rewritten for every item. Without one, an item runs (again).
        const Json::Value result = readJsonFile(itemFile(item.id), maxResultBytes);
        const auto resultStatus = result.isObject() ? textMember(result, "status") : std::nullopt;
        if (resultStatus && (*resultStatus == "done" || *resultStatus == "failed") &&
            readShown(result, item)) {
            item.status = *resultStatus;
        } else {
            // A damaged result is no result: the item runs again.
            if (item.status != "skipped" || !readShown(v, item)) {
                item.status = "waiting";
                item.why.clear();
                item.count = 0;
                item.places = item.variants = item.allowed = -1;
                item.categories.clear();
                item.worst.clear();
                item.title = item.kind == "chuantu" ? item.source : std::string();
            }
        }
        if (item.kind == "chuantu") {
            std::error_code ec;
            item.secured = std::filesystem::is_regular_file(
                std::filesystem::symlink_status(pictureFile(item.id), ec));
            if (item.status == "waiting" && !item.secured) {
                item.status = "failed";
                item.why = "图片未能保存，请重新选择图片";
            }
        }
        items_.push_back(std::move(item));
    }
    const std::string phase = saved["state"].isString() ? saved["state"].asString() : "";
    phase_ = items_.empty()                            ? Phase::idle
             : phase == "done"                         ? Phase::done
             : phase == "cancelled"                    ? Phase::cancelled
             : phase == "paused" || phase == "running" ? Phase::paused
                                                       : Phase::idle;
    if (phase_ == Phase::idle) items_.clear();
    restoredRunning_ = phase_ == Phase::paused && phase == "running";
    resumed_ = phase_ == Phase::paused;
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
            } else if (item.source.size() > maxTextBytes) {
                // Longer than any text a restart reads back.
                std::size_t cut = 64;
                while (cut > 0 && (static_cast<unsigned char>(item.source[cut]) & 0xC0) == 0x80)
                    --cut;  // not inside a character
                item.source.resize(cut);
                item.status = "skipped";
                item.why = "链接太长";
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
            item.picked = staged->second.string();
            add(std::move(item));
        }
    }
    if (items.empty()) return std::string("没有要检测的链接或图片。");
    if (!usable_ || !foldersUsable(true)) return std::string("批量检测的文件夹无法使用。");
    const std::string scope =
        request["scope"].isString() ? request["scope"].asString() : std::string("all");
    scope_ = scope == "gf" || scope == "my" ? scope : "all";
    // The last batch's results and pictures go; nothing else in the folder.
    removeRecognised(env_.dir / "items",
                     [](std::string_view n) { return isResultName(n) || isResultTemporary(n); });
    removeRecognised(env_.dir / "pictures",
                     [](std::string_view n) { return isItemId(n) || isPictureTemporary(n); });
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
        Item& item = items_[index];
        item.status = "running";
        current_ = index;
        itemStop_ = std::stop_source();
        std::stop_source itemStop = itemStop_;
        const Item snapshot = item;
        const std::string scope = scope_;
        const std::uint64_t generation = generation_;
        publishLocked();
        lock.unlock();

        CheckResult result;
        bool unreadable = false;
        {
            std::stop_callback forward(poolStop, [itemStop]() mutable { itemStop.request_stop(); });
            CheckRequest request = checkRequestFromWire(toUtf16(snapshot.kind), {}, toUtf16(scope));
            if (snapshot.kind == "chuantu") {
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

void BatchRunner::securePictures(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t generation = generation_;
    std::vector<std::pair<std::string, std::filesystem::path>> todo;
    for (const Item& item : items_)
        if (!item.picked.empty() && !item.secured && item.status == "waiting")
            todo.emplace_back(item.id, item.picked);
    lock.unlock();
    std::vector<std::pair<std::string, bool>> made;
    for (const auto& [id, from] : todo) {
        std::error_code ec;
        std::filesystem::path part = pictureFile(id);
        part += ".part";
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
    for (const auto& [id, ok] : made) {
        for (Item& item : items_) {
            if (item.id != id) continue;
            std::error_code ec;
            std::filesystem::path part = pictureFile(id);
            part += ".part";
            if (ok) std::filesystem::rename(part, pictureFile(id), ec);
            item.secured = ok && !ec;
            if (!item.secured) {
                // Not read again: a picture without the batch's own copy is not run.
                item.picked.clear();
                if (item.status == "waiting") {
                    item.status = "failed";
                    item.why = "无法读取图片文件";
                }
            }
        }
    }
    saveLocked();
    publishLocked();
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
    const Json::Value entries = parseJsonText(u"[" + entryListText(result.entries) + u"]");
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
        item.title = fields.empty() ? std::string() : toUtf8(fields.front());
    }
    // The check says how far it got: a failed item is failed with its reason,
    // a partly read one is done and says what was not read.
    switch (result.outcome.kind) {
        case CheckOutcome::Class::failed:
            item.status = "failed";
            item.why = toUtf8(outcomeText(result.outcome));
            if (item.why.empty()) item.why = "检测失败";
            break;
        case CheckOutcome::Class::partial:
            item.why = toUtf8(outcomeText(result.outcome));
            break;
        case CheckOutcome::Class::checked:
            break;
    }
    const Json::Value outcome = parseJsonText(outcomeJson(toUtf16(item.kind), result.outcome));
    if (outcome.isObject()) full["outcome"] = outcome;
    item.categories.clear();
    item.places = item.variants = item.allowed = -1;
    if (!result.analysis.isNull()) full["analysis"] = result.analysis;
    if (countableAnalysis(result.analysis)) {
        // What the analysis counts: each word found once under its
        // category, every place found; allowed places apart.
        std::set<std::string> words;
        int listed = 0, variants = 0, allowed = 0;
        for (const Json::Value& hit : result.analysis["hits"]) {
            if (!hit.isObject()) continue;
            const std::string kind = stringOf(hit["kind"]);
            if (kind == "allowed") {
                ++allowed;
                continue;
            }
            ++listed;
            if (kind == "variant") ++variants;
            if (!words.insert(stringOf(hit["word"])).second) continue;
            const std::string category = stringOf(hit["fenlei"]);
            ++item.categories[category.empty() ? std::string("未分类") : category];
        }
        // Places past the listed ones are counted, not listed.
        const Json::Value& total = result.analysis["count"];
        const long long places = total.isIntegral() && total.isInt64() ? total.asInt64() : listed;
        item.count = static_cast<int>(words.size());
        item.places = static_cast<int>(std::clamp<long long>(places, listed, maxCount));
        item.variants = variants;
        item.allowed = allowed;
    } else {
        item.count = static_cast<int>(full["entries"].size());
        for (const Json::Value& entry : full["entries"]) {
            const std::string category = toUtf8(jsonMemberText(entry, wire::entry::category));
            ++item.categories[category.empty() ? std::string("未分类") : category];
        }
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
    writeCounts(full, item.places, item.variants, item.allowed);
    full["worst"] = item.worst;
    Json::Value categories(Json::objectValue);
    for (const auto& [name, n] : item.categories) categories[name] = n;
    full["categories"] = std::move(categories);
    // The result file is the item's finished mark: one small write an item,
    // however long the queue. One too large to be read back is not kept.
    std::string text = compactJson(full);
    const Json::Value& kept = std::as_const(full)["analysis"];
    if (text.size() > maxResultBytes && kept.isObject() && kept["hits"].isArray()) {
        // A page dense with words: the first places stay listed, the rest are
        // counted as left out (as the analysis does past its bound); the
        // item's counts are the whole analysis's.
        Json::Value& doc = full["analysis"];
        const Json::Value all = doc["hits"];
        const Json::Value& before = std::as_const(doc)["omitted"];
        const Json::UInt64 omitted = before.isUInt64() ? before.asUInt64() : 0;
        Json::ArrayIndex keep = all.size();
        while (text.size() > maxResultBytes && keep > 0) {
            keep /= 2;
            Json::Value hits(Json::arrayValue);
            for (Json::ArrayIndex i = 0; i < keep; ++i) hits.append(all[i]);
            doc["hits"] = std::move(hits);
            doc["truncated"] = true;
            doc["omitted"] = omitted + (all.size() - keep);
            text = compactJson(full);
        }
        // Still too large (its entries alone): the result goes without it.
        if (text.size() > maxResultBytes) {
            full.removeMember("analysis");
            text = compactJson(full);
        }
    }
    if (text.size() > maxResultBytes || !usable_ || !foldersUsable(true) ||
        !replaceFileAtomically(itemFile(item.id), text)) {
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
        writeCounts(v, item.places, item.variants, item.allowed);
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
    if (phase_ == Phase::paused && restoredRunning_) saved["state"] = "running";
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
        const Json::Value full = readJsonFile(itemFile(id), maxResultBytes);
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
        const Json::Value full = readJsonFile(itemFile(item.id), maxResultBytes);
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
