#include "wordlib/library_jobs.h"

#include <json/reader.h>

#include <optional>

#include "common/json.h"
#include "common/text.h"
#include "shell/config.h"
#include "shell/settings.h"
#include "wordlib/library_cache.h"

namespace wg {

namespace {

constexpr WordListId allLists[] = {WordListId::gf, WordListId::gr, WordListId::gfdy,
                                   WordListId::grdy};

// The member as text; nullopt when the reply does not carry it as text.
std::optional<std::u16string> memberText(const Json::Value& root, std::string_view name) {
    if (!root.isObject()) return std::nullopt;
    const Json::Value& v = root[std::string(name)];
    if (!v.isString()) return std::nullopt;
    return toUtf16(v.asString());
}

}  // namespace

bool isUsableListText(std::u16string_view text) {
    return text.find(u"jixianci") != std::u16string_view::npos ||
           text.find(u"[]") != std::u16string_view::npos;
}

LibraryManager::LibraryManager(LibraryContext context, WorkerPool& workers)
    : ctx_(std::move(context)), workers_(workers) {}

void LibraryManager::runPage(std::u16string_view script) {
    if (ctx_.page) ctx_.page->runPageScript(std::u16string(script));
}

void LibraryManager::decideLibraryUpdate(const LibraryUser& user) {
    const std::string cikuup = readSettingIn(ctx_.programDir, settingsFileName, "cikuup");
    if (cikuup != ctx_.today() && !downloadStarted_) {
        downloadStarted_ = true;
        workers_.start([this, user] { downloadWordLibraries(user); });
    } else if (!libraryReady_ && !loadStarted_) {
        loadStarted_ = true;
        workers_.start([this, user] { loadWordLibraries(user); });
    }
}

void LibraryManager::resetForSignOut() {
    libraryReady_ = false;
    loadStarted_ = false;
    downloadStarted_ = false;
}

void LibraryManager::replaceWordList(WordListId id, std::u16string_view json) {
    ctx_.library->replace(id, parseWordList(json));
}

void LibraryManager::downloadWordLibraries(const LibraryUser& user) {
    std::lock_guard lock(jobMutex_);
    download(user, maxDownloadsPerJob);
}

void LibraryManager::loadWordLibraries(const LibraryUser& user) {
    std::lock_guard lock(jobMutex_);
    load(user, maxDownloadsPerJob);
}

void LibraryManager::download(const LibraryUser& user, int downloadsLeft) {
    runPage(libraryBusyOpen);
    libraryReady_ = false;
    const Json::Value reply = parseJsonText(ctx_.client->getWordLibraries(user.loginKey));
    // A failed transfer or a reply without a list keeps that list's cache file,
    // and only a download that wrote all four counts as today's.
    bool complete = true;
    for (WordListId id : allLists) {
        const auto text = memberText(reply, replyMember(id));
        const auto path = libraryCachePath(ctx_.programDir, id, user.userId);
        complete = text && path && writeCacheFile(*path, *text) && complete;
    }
    if (complete) writeSettingIn(ctx_.programDir, settingsFileName, "cikuup", ctx_.today());
    runPage(libraryBusyClose);
    load(user, downloadsLeft - 1);
}

void LibraryManager::load(const LibraryUser& user, int downloadsLeft) {
    runPage(libraryBusyOpen);
    const LibraryKey key = deriveLibraryKey(toUtf8(user.userId), ctx_.today());

    std::filesystem::path paths[4];
    for (size_t i = 0; i < 4; ++i) {
        auto path = libraryCachePath(ctx_.programDir, allLists[i], user.userId);
        std::error_code ec;
        if (!path || !std::filesystem::exists(*path, ec)) {
            if (downloadsLeft > 0) download(user, downloadsLeft);
            runPage(libraryBusyClose);
            return;
        }
        paths[i] = *path;
    }
    for (size_t i = 0; i < 4; ++i) {
        const std::u16string text = decryptLibraryText(readCacheFile(paths[i]), key);
        if (!isUsableListText(text)) {
            if (downloadsLeft > 0) {
                download(user, downloadsLeft);
            } else {
                // Still unusable after fresh downloads: stop here and keep
                // the lists that did load.
                runPage(libraryBusyClose);
            }
            return;
        }
        ctx_.library->replace(allLists[i], parseWordList(text));
    }
    runPage(libraryBusyClose);
    libraryReady_ = true;
}

}  // namespace wg
