#include "core/library_manager.h"

#include <json/reader.h>

#include <optional>

#include "common/json.h"
#include "common/text.h"
#include "platform/config.h"
#include "platform/settings.h"
#include "wordlib/library_cache.h"

namespace wg {

namespace {

constexpr WordListId allLists[] = {WordListId::OfficialGeneral, WordListId::PersonalGeneral,
                                   WordListId::OfficialShortVideo, WordListId::PersonalShortVideo};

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

std::u16string_view libraryStateName(LibraryState state) {
    switch (state) {
        case LibraryState::loading:
            return u"loading";
        case LibraryState::ready:
            return u"ready";
        case LibraryState::failed:
            return u"failed";
        case LibraryState::none:
            break;
    }
    return u"none";
}

std::u16string libraryStateScript(LibraryState state) {
    std::u16string name(libraryStateName(state));
    return u"window.dizevuz&&dizevuz.cikuzt&&dizevuz.cikuzt('" + name + u"');";
}

LibraryManager::LibraryManager(LibraryContext context, WorkerPool& workers)
    : ctx_(std::move(context)), workers_(workers) {}

void LibraryManager::runPage(std::u16string_view script) {
    if (ctx_.page) ctx_.page->runPageScript(std::u16string(script));
}

LibraryManager::Session LibraryManager::currentSession() const {
    std::lock_guard lock(sessionMutex_);
    return session_;
}

bool LibraryManager::isCurrent(Session session) const {
    return currentSession() == session;
}

template <class Effect>
bool LibraryManager::whileCurrent(Session session, Effect&& effect) {
    std::lock_guard lock(sessionMutex_);
    if (session != session_) return false;
    effect();
    return true;
}

LibraryState LibraryManager::state() const {
    std::lock_guard lock(sessionMutex_);
    return state_;
}

void LibraryManager::reportState() {
    // Posted under the lock, so the page gets states in the order they came.
    std::lock_guard lock(sessionMutex_);
    runPage(libraryStateScript(state_));
}

void LibraryManager::decideLibraryUpdate(const LibraryUser& user) {
    const std::string cikuup = readSettingIn(ctx_.programDir, settingsFileName, "cikuup");
    // The job belongs to the session it was decided in, not to the one that
    // happens to be current when its thread gets going.
    const Session session = currentSession();
    bool downloadFirst;
    if (cikuup != ctx_.today() && !downloadStarted_) {
        downloadStarted_ = true;
        downloadFirst = true;
    } else if (!libraryReady_ && !loadStarted_) {
        loadStarted_ = true;
        downloadFirst = false;
    } else {
        return;
    }
    whileCurrent(session, [&] { state_ = LibraryState::loading; });
    if (!workers_.start(
            [this, user, session, downloadFirst] { runJob(user, session, downloadFirst); })) {
        finish(session, false);
    }
}

void LibraryManager::resetForSignOut() {
    libraryReady_ = false;
    loadStarted_ = false;
    downloadStarted_ = false;
}

void LibraryManager::endSession() {
    std::lock_guard lock(sessionMutex_);
    ++session_;
    for (WordListId id : allLists) ctx_.library->replace(id, nullptr);
    resetForSignOut();
    state_ = LibraryState::none;
}

bool LibraryManager::retry(const LibraryUser& user) {
    const LibraryState now = state();
    if (now == LibraryState::loading || now == LibraryState::ready) return false;
    resetForSignOut();
    decideLibraryUpdate(user);
    return state() == LibraryState::loading;
}

void LibraryManager::replaceWordList(WordListId id, std::u16string_view json) {
    ctx_.library->replace(id, parseWordList(json));
}

void LibraryManager::downloadWordLibraries(const LibraryUser& user) {
    const Session session = currentSession();
    whileCurrent(session, [&] { state_ = LibraryState::loading; });
    runJob(user, session, true);
}

void LibraryManager::loadWordLibraries(const LibraryUser& user) {
    const Session session = currentSession();
    whileCurrent(session, [&] { state_ = LibraryState::loading; });
    runJob(user, session, false);
}

void LibraryManager::runJob(const LibraryUser& user, Session session, bool downloadFirst) {
    std::lock_guard lock(jobMutex_);
    // A job that waited behind another may find its user gone already.
    if (!isCurrent(session)) return;
    if (downloadFirst) {
        download(user, session, maxDownloadsPerJob);
    } else {
        load(user, session, maxDownloadsPerJob);
    }
}

void LibraryManager::finish(Session session, bool ready) {
    whileCurrent(session, [&] {
        libraryReady_ = ready;
        state_ = ready ? LibraryState::ready : LibraryState::failed;
        runPage(libraryStateScript(state_));
    });
}

void LibraryManager::download(const LibraryUser& user, Session session, int downloadsLeft) {
    runPage(libraryBusyOpen);
    if (!whileCurrent(session, [&] { libraryReady_ = false; })) {
        runPage(libraryBusyClose);
        return;
    }
    const Json::Value reply = parseJsonText(ctx_.client->getWordLibraries(user.loginKey));
    // The reply may land after its user left: then nothing of it is kept.
    if (!isCurrent(session)) {
        runPage(libraryBusyClose);
        return;
    }
    // A failed transfer or a reply without a list keeps that list's cache file,
    // and only a download that wrote all four counts as today's.
    bool complete = true;
    for (WordListId id : allLists) {
        const auto text = memberText(reply, replyMember(id));
        const auto path = libraryCachePath(ctx_.programDir, id, user.userId);
        complete = text && path && writeCacheFile(*path, *text) && complete;
    }
    if (complete) {
        whileCurrent(session, [&] {
            writeSettingIn(ctx_.programDir, settingsFileName, "cikuup", ctx_.today());
        });
    }
    runPage(libraryBusyClose);
    load(user, session, downloadsLeft - 1);
}

void LibraryManager::load(const LibraryUser& user, Session session, int downloadsLeft) {
    runPage(libraryBusyOpen);
    if (!isCurrent(session)) {
        runPage(libraryBusyClose);
        return;
    }
    const LibraryKey key = deriveLibraryKey(toUtf8(user.userId), ctx_.today());

    std::filesystem::path paths[4];
    for (size_t i = 0; i < 4; ++i) {
        auto path = libraryCachePath(ctx_.programDir, allLists[i], user.userId);
        std::error_code ec;
        if (!path || !std::filesystem::exists(*path, ec)) {
            if (downloadsLeft > 0) {
                download(user, session, downloadsLeft);
                runPage(libraryBusyClose);
            } else {
                runPage(libraryBusyClose);
                finish(session, false);
            }
            return;
        }
        paths[i] = *path;
    }
    for (size_t i = 0; i < 4; ++i) {
        const std::u16string text = decryptLibraryText(readCacheFile(paths[i]), key);
        if (!isUsableListText(text)) {
            if (downloadsLeft > 0) {
                download(user, session, downloadsLeft);
            } else {
                // Still unusable after fresh downloads: stop here and keep
                // the lists that did load.
                runPage(libraryBusyClose);
                finish(session, false);
            }
            return;
        }
        WordListPtr list = parseWordList(text);
        if (!whileCurrent(session, [&] { ctx_.library->replace(allLists[i], std::move(list)); })) {
            runPage(libraryBusyClose);
            return;
        }
    }
    runPage(libraryBusyClose);
    finish(session, true);
}

}  // namespace wg
