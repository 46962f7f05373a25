/*
 * Decides whether the signed-in user's lists are downloaded or only loaded, runs that choice on a
 * worker thread and, if the session lasts, ends in finish as ready or failed. A download goes on
 * to a load, and a load that finds a file missing or unusable goes back to a download, so the two
 * call each other until downloadsLeft runs out. Each job carries the session number it was given
 * at its start; once endSession raises that number, whileCurrent drops the job's changes to lists,
 * flags and state. jobMutex_ is held for a whole job, sessionMutex_ only briefly inside it.
 */
#include "core/library_manager.h"

#include <json/reader.h>

#include <optional>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "net/service_api.h"
#include "platform/config.h"
#include "platform/settings.h"
#include "wordlib/library_cache.h"

namespace wg {

namespace {

// load pairs paths[i] with allLists[i] and counts to a literal 4, so a change in length here needs
// the same change there.
constexpr WordListId allLists[] = {WordListId::OfficialGeneral, WordListId::PersonalGeneral,
                                   WordListId::OfficialShortVideo, WordListId::PersonalShortVideo};

constexpr std::string_view logCategory = "library";

// For the support log: what ended a transfer, never its address (the login
// key is in it).
std::string describe(const TransferError& error) {
    // A status of 0 is left out, so a transfer that got no HTTP answer shows just the curl code:
    // code 28 with status 0 gives "curl 28", code 22 with status 404 gives "curl 22, HTTP 404".
    std::string text = "curl " + std::to_string(error.curlCode);
    if (error.httpStatus != 0) text += ", HTTP " + std::to_string(error.httpStatus);
    if (!error.message.empty()) text += ": " + error.message;
    return text;
}

}  // namespace

// load uses this as its test that decryption gave a real list. Empty text holds neither marker and
// fails, which leads to another download while one is left.
bool isUsableListText(std::u16string_view text) {
    static const std::u16string word = toUtf16(wire::entry::word);
    return text.find(word) != std::u16string_view::npos ||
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

LibraryManager::LibraryManager(LibraryContext context, WorkerPool& workers)
    : ctx_(std::move(context)), workers_(workers) {}

void LibraryManager::busy(bool working) {
    if (ctx_.events.busy) ctx_.events.busy(working);
}

void LibraryManager::report(LibraryState state) {
    if (ctx_.events.state) ctx_.events.state(state);
}

LibraryManager::Session LibraryManager::currentSession() const {
    std::lock_guard lock(sessionMutex_);
    return session_;
}

bool LibraryManager::isCurrent(Session session) const {
    return currentSession() == session;
}

// The check and the effect share one hold of sessionMutex_, so endSession falls wholly before or
// wholly after them. The mutex is not recursive: an effect must not call state(), isCurrent() or
// currentSession().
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
    // Reported under the lock, so states arrive in the order they came.
    std::lock_guard lock(sessionMutex_);
    report(state_);
}

// Reads the day of the last full download and starts at most one job per call. Once both flags are
// set, further reports in the same sign-in do nothing.
void LibraryManager::decideLibraryUpdate(const LibraryUser& user) {
    const std::string cikuup =
        readSettingIn(ctx_.programDir, settingsFileName, wire::setting::listsDownloadedOn);
    // The job belongs to the session it was decided in, not to the one that
    // happens to be current when its thread gets going.
    const Session session = currentSession();
    bool downloadFirst;
    // With yesterday's date in the settings the first report downloads. A second report during
    // that download finds downloadStarted_ set and falls to the next branch, which queues a single
    // load behind jobMutex_.
    if (cikuup != ctx_.today() && !downloadStarted_) {
        downloadStarted_ = true;
        downloadFirst = true;
    } else if (!libraryReady_ && !loadStarted_) {
        loadStarted_ = true;
        downloadFirst = false;
    } else {
        return;
    }
    // Set before the thread starts; set afterwards, it could overwrite the ready or failed of a
    // job that had already finished.
    whileCurrent(session, [&] { state_ = LibraryState::loading; });
    // The user is captured by value because the job outlives the caller's reference.
    if (!workers_.start([this, user, session, downloadFirst](std::stop_token stop) {
            runJob(user, session, downloadFirst, stop);
        })) {
        // Without a thread no job would ever leave the loading state, so the cycle is closed here
        // as failed.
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
    // A running job is not waited for. It keeps its old number, so its later whileCurrent calls
    // return false and cannot refill the lists emptied below.
    ++session_;
    for (WordListId id : allLists) ctx_.library->replace(id, nullptr);
    resetForSignOut();
    state_ = LibraryState::none;
}

bool LibraryManager::retry(const LibraryUser& user) {
    const LibraryState now = state();
    if (now == LibraryState::loading || now == LibraryState::ready) return false;
    // With the flags cleared, decideLibraryUpdate is sure to take one of its two branches: a
    // download if today's date is not stored, otherwise a load.
    resetForSignOut();
    decideLibraryUpdate(user);
    return state() == LibraryState::loading;
}

void LibraryManager::replaceWordList(WordListId id, std::u16string_view json) {
    ctx_.library->replace(id, parseWordList(json));
}

void LibraryManager::downloadWordLibraries(const LibraryUser& user, std::stop_token stop) {
    const Session session = currentSession();
    whileCurrent(session, [&] { state_ = LibraryState::loading; });
    runJob(user, session, true, stop);
}

void LibraryManager::loadWordLibraries(const LibraryUser& user, std::stop_token stop) {
    const Session session = currentSession();
    whileCurrent(session, [&] { state_ = LibraryState::loading; });
    runJob(user, session, false, stop);
}

void LibraryManager::runJob(const LibraryUser& user, Session session, bool downloadFirst,
                            std::stop_token stop) {
    // Held through the whole chain of download and load calls, which therefore must not lock it
    // again.
    std::lock_guard lock(jobMutex_);
    // A job that waited behind another may find its user gone already.
    if (!isCurrent(session)) return;
    if (downloadFirst) {
        download(user, session, maxDownloadsPerJob, stop);
    } else {
        load(user, session, maxDownloadsPerJob, stop);
    }
}

// The state handler runs inside the session lock, so it must not call back into state() or
// reportState() on this thread.
void LibraryManager::finish(Session session, bool ready) {
    const bool current = whileCurrent(session, [&] {
        libraryReady_ = ready;
        state_ = ready ? LibraryState::ready : LibraryState::failed;
        report(state_);
    });
    if (!current) return;
    if (ready) {
        logInfo(logCategory, "the four lists are loaded");
    } else {
        logWarning(logCategory, "the lists could not be loaded");
    }
}

// Writes the lists of one reply to their cache files, then leaves decrypting and parsing to load,
// even after a failed transfer, since older cache files may still serve.
void LibraryManager::download(const LibraryUser& user, Session session, int downloadsLeft,
                              std::stop_token stop) {
    busy(true);
    if (!whileCurrent(session, [&] { libraryReady_ = false; })) {
        busy(false);
        return;
    }
    // A failed transfer reads as a reply without lists.
    const auto transfer = ServiceApi(*ctx_.client).getWordLibraries(user.loginKey, stop);
    if (!transfer) logWarning(logCategory, "list download failed: " + describe(transfer.error()));
    const Json::Value reply = parseJsonText(transfer.value_or(std::u16string()));
    // The reply may land after its user left, or the program is closing:
    // then nothing of it is kept and nothing more is done.
    if (!isCurrent(session) || stop.stop_requested()) {
        busy(false);
        return;
    }
    // A failed transfer or a reply without a list keeps that list's cache file,
    // and only a download that wrote all four counts as today's.
    bool complete = true;
    for (WordListId id : allLists) {
        const std::string member(replyMember(id));
        const auto text = jsonStringMember(reply, member);
        const auto path = libraryCachePath(ctx_.programDir, id, user.userId);
        bool written = false;
        if (!text) {
            if (transfer) logWarning(logCategory, "the reply carries no list " + member);
        } else if (!path) {
            logWarning(logCategory, "no cache file name for this user id");
        } else {
            written = writeCacheFile(*path, *text);
            if (!written) {
                logError(logCategory, "cannot write the cache file " + path->filename().string());
            }
        }
        // One unwritten list is enough to spoil the day: with three of four written, complete ends
        // false, the stored date stays old and a later sign-in downloads again.
        complete = written && complete;
    }
    if (complete) {
        // Stamped under the session lock, so a job whose user has left cannot mark the day as
        // done.
        whileCurrent(session, [&] {
            if (!writeSettingIn(ctx_.programDir, settingsFileName, wire::setting::listsDownloadedOn,
                                ctx_.today())) {
                logError(logCategory, "cannot write cikuup to the settings file");
            }
        });
    }
    if (complete) {
        logInfo(logCategory, "list download complete");
    } else {
        logWarning(logCategory,
                   "list download incomplete: lists not written keep their old cache files");
    }
    busy(false);
    // The count bounds the mutual calls. Starting from 2, the loads that follow get 1 and then 0,
    // and a load with 0 fails instead of downloading again.
    load(user, session, downloadsLeft - 1, stop);
}

void LibraryManager::load(const LibraryUser& user, Session session, int downloadsLeft,
                          std::stop_token stop) {
    busy(true);
    if (!isCurrent(session)) {
        busy(false);
        return;
    }
    // Derived once per pass, so all four files are read with the same key even if midnight falls
    // between them.
    const LibraryKey key = deriveLibraryKey(toUtf8(user.userId), ctx_.today());

    std::filesystem::path paths[4];
    // Every path is checked before the first list is replaced, so a missing file leaves the lists
    // in memory untouched.
    for (size_t i = 0; i < 4; ++i) {
        auto path = libraryCachePath(ctx_.programDir, allLists[i], user.userId);
        std::error_code ec;
        // The stored date names no user, so a second user on the same day comes here without a
        // download; missing files then cause one. With ec, exists() returns false on an error
        // instead of throwing, and the file counts as missing.
        if (!path || !std::filesystem::exists(*path, ec)) {
            if (downloadsLeft > 0) {
                download(user, session, downloadsLeft, stop);
                busy(false);
            } else {
                busy(false);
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
                download(user, session, downloadsLeft, stop);
            } else {
                // Still unusable after fresh downloads: stop here and keep
                // the lists that did load.
                busy(false);
                finish(session, false);
            }
            return;
        }
        WordListPtr list = parseWordList(text);
        // Parsing is done before the lock is taken, so only the swap of the list happens under it.
        if (!whileCurrent(session, [&] { ctx_.library->replace(allLists[i], std::move(list)); })) {
            busy(false);
            return;
        }
    }
    busy(false);
    finish(session, true);
}

}  // namespace wg
