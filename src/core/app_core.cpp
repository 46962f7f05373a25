#include "core/app_core.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "check/bundled_allow.h"
#include "check/check.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "page/check_wire.h"
#include "page/page_scripts.h"
#include "page/report_file.h"
#include "platform/settings.h"

namespace wg {

namespace {

// The addresses the program's own service answers on, with its port. The
// service may stand on this machine (the reference service, a staging copy):
// its pictures are the seller's own, so they may go into a report where no
// other address of this machine or its network may.
std::vector<std::vector<unsigned char>> serviceAddresses(const Endpoints& endpoints) {
    std::string host = endpoints.serviceHost;
    std::string port = endpoints.serviceScheme == "http" ? "80" : "443";
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return {};
        if (close + 2 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
    std::vector<std::vector<unsigned char>> out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
        out.emplace_back(bytes, bytes + a->ai_addrlen);
    }
    freeaddrinfo(found);
    return out;
}

bool sameSocketAddress(const sockaddr* a, const std::vector<unsigned char>& b) {
    if (a->sa_family == AF_INET && b.size() >= sizeof(sockaddr_in)) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(a);
        sockaddr_in y;
        std::memcpy(&y, b.data(), sizeof y);
        return y.sin_family == AF_INET && x->sin_port == y.sin_port &&
               x->sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6 && b.size() >= sizeof(sockaddr_in6)) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(a);
        sockaddr_in6 y;
        std::memcpy(&y, b.data(), sizeof y);
        return y.sin6_family == AF_INET6 && x->sin6_port == y.sin6_port &&
               std::memcmp(&x->sin6_addr, &y.sin6_addr, sizeof y.sin6_addr) == 0;
    }
    return false;
}

constexpr const char* batchSignedOut = "请先登录，再使用批量检测。";
constexpr const char* batchBadUser = "当前账号无法使用批量检测，请重新登录。";

// The user id names the user's folder; it comes from the page, so only
// letters and digits are taken: nothing that could lead anywhere else.
bool isFolderUserId(std::u16string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char16_t c : id) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

}  // namespace

long long readUserNumber(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Saturate instead of overflowing: only the sign and "at least 1" matter.
        if (n < 1'000'000'000'000'000LL) n = n * 10 + (text[i] - u'0');
    }
    return negative ? -n : n;
}

AppCore::AppCore(AppCoreOptions options)
    : options_(std::move(options)),
      dirs_(appDirsFor(options_.programDir)),
      client_(options_.endpoints, options_.limits) {
    // The shipped phrases are part of the program; a broken copy leaves none.
    if (!parseAllowPhrases(bundledAllowPhrasesJson, allowPhrases_)) allowPhrases_.clear();
    batch_.refusal = batchSignedOut;
    LibraryContext ctx;
    ctx.programDir = options_.programDir;
    ctx.client = &client_;
    ctx.library = &library_;
    if (options_.page) {
        // The sink lives as long as this object, and the jobs end before it.
        PageScriptSink* page = options_.page.get();
        ctx.events.busy = [page](bool working) {
            page->runPageScript(std::u16string(working ? libraryBusyOpen : libraryBusyClose));
        };
        ctx.events.state = [this, page, programDir = options_.programDir](LibraryState state) {
            // A batch the program was running when it ended goes on once
            // there are lists to check with.
            if (state == LibraryState::ready) {
                if (BatchRunner* batch = currentBatch().runner) batch->resumeRestored();
            }
            // Ready lists are the ones downloaded on the day the settings name.
            const std::string date =
                state == LibraryState::ready
                    ? readSettingIn(programDir, settingsFileName, wire::setting::listsDownloadedOn)
                    : std::string();
            page->runPageScript(libraryStateScript(libraryStateName(state),
                                                   date == "0" ? std::u16string() : toUtf16(date)));
        };
    }
    ctx.today = options_.today;
    libraries_ = std::make_unique<LibraryManager>(std::move(ctx), workers_);
    if (options_.codec) {
        ocr_ = std::make_unique<OcrClient>(client_, *options_.codec,
                                           [this] { return signIn().loginKey; });
    }
}

std::shared_ptr<const AnalysisIndex> AppCore::analysisIndex(CheckKind kind, CheckScope scope) {
    const WordLibrary::Snapshot lists = library_.snapshot();
    const bool shortVideo = usesShortVideoLists(kind);
    AnalysisLists wanted;
    wanted.edition = shortVideo ? ListEdition::shortVideo : ListEdition::general;
    wanted.official = shortVideo ? lists.officialShortVideo : lists.officialGeneral;
    wanted.personal = shortVideo ? lists.personalShortVideo : lists.personalGeneral;
    if (shortVideo) {
        wanted.generalOfficial = lists.officialGeneral;
        wanted.generalPersonal = lists.personalGeneral;
    }
    const AllowListId edition = shortVideo ? AllowListId::ShortVideo : AllowListId::General;
    std::lock_guard lock(analysisMutex_);
    const PhraseList& userAllow = userAllow_[static_cast<std::size_t>(edition)];
    for (const auto& c : analysisIndexes_) {
        if (c.official == wanted.official && c.personal == wanted.personal &&
            c.generalOfficial == wanted.generalOfficial &&
            c.generalPersonal == wanted.generalPersonal && c.userAllow == userAllow &&
            c.scope == scope)
            return c.index;
    }
    std::vector<std::u16string> phrases = allowPhrases_;
    if (userAllow) phrases.insert(phrases.end(), userAllow->begin(), userAllow->end());
    auto index = AnalysisIndex::build(wanted, std::move(phrases), scope);
    // Two editions times three scopes at most stay; older sets go.
    if (analysisIndexes_.size() >= 6) analysisIndexes_.erase(analysisIndexes_.begin());
    analysisIndexes_.push_back({wanted.official, wanted.personal, wanted.generalOfficial,
                                wanted.generalPersonal, userAllow, scope, index});
    return index;
}

Json::Value AppCore::analysisDocument(CheckKind kind, std::u16string_view kindName,
                                      CheckScope scope, std::u16string_view shownText,
                                      const MatchedEntries* entries) {
    // A text past the bound is refused, not analysed into memory it cannot have.
    Json::Value document;
    if (shownText.size() > maxAnalysisChars) {
        document = analysisTooLongJson(shownText.size());
    } else {
        AnalysisIndex::Result result =
            analyzeShownText(*analysisIndex(kind, scope), kind, shownText, !entries);
        if (entries) result.entries = *entries;
        document = analysisJson(result, true);
    }
    document["kind"] = toUtf8(kindName);
    document["scope"] = toUtf8(checkScopeWire(scope));
    return document;
}

void AppCore::replaceAllowPhrases(AllowListId list, const std::u16string& json) {
    std::vector<std::u16string> phrases;
    const std::string text = toUtf8(json);
    // Only a JSON array: one phrase a line is for files, not for the page.
    if (!trimmed(text).starts_with("[") || !parseAllowPhrases(text, phrases)) phrases.clear();
    std::lock_guard lock(analysisMutex_);
    userAllow_[static_cast<std::size_t>(list)] =
        std::make_shared<const std::vector<std::u16string>>(std::move(phrases));
}

void AppCore::startAnalysis(AnalysisRequest request, PageGeneration generation) {
    workers_.start([this, generation, request = std::move(request)](std::stop_token stop) {
        // A record is analysed part by part, as the check that showed it.
        const Json::Value document =
            analysisDocument(request.kind, kindNameAsSent(request.kind, request.unknownKindName),
                             request.scope, request.content);
        if (stop.stop_requested() || !options_.page) return;
        options_.page->runPageScriptIn(generation,
                                       analysisScript(request.id, toUtf16(compactJson(document))));
    });
}

void AppCore::inlineReportImages(std::u16string html,
                                 std::function<void(std::u16string, std::size_t)> done) {
    workers_.start([this, html = std::move(html), done = std::move(done)](std::stop_token stop) {
        const std::vector<std::u16string> sources = remoteImageSources(html);
        if (!ocr_) {
            done(html, sources.size());
            return;
        }
        const ReportPictureRules& rules = options_.reportPictures;
        PictureFetch fetch;
        fetch.deadline = std::chrono::steady_clock::now() + rules.overall;
        fetch.addressAllowed = rules.addressAllowed;
        if (!fetch.addressAllowed) {
            fetch.addressAllowed =
                [service = serviceAddresses(options_.endpoints)](const sockaddr* where) {
                    if (isPublicAddress(where)) return true;
                    for (const auto& address : service)
                        if (sameSocketAddress(where, address)) return true;
                    return false;
                };
        }
        std::int64_t totalLeft = rules.maxBytesTotal;
        std::vector<std::pair<std::u16string, std::u16string>> fetched;
        for (const std::u16string& address : sources) {
            if (stop.stop_requested()) return;
            // Past the total, a picture is left out without a request.
            fetch.maxBytes = std::min(rules.maxBytesEach, totalLeft);
            if (fetch.maxBytes <= 0) break;
            auto bytes = client_.fetchPicture(address, fetch, stop);
            if (!bytes) continue;
            if (auto data = pictureDataUrl(*bytes)) {
                totalLeft -= static_cast<std::int64_t>(bytes->size());
                fetched.emplace_back(address, std::move(*data));
            }
        }
        if (stop.stop_requested()) return;
        done(inlineImageSources(html,
                                [&](std::u16string_view address) {
                                    for (const auto& [a, data] : fetched)
                                        if (a == address) return data;
                                    return std::u16string();
                                }),
             sources.size() - fetched.size());
    });
}

AppCore::CurrentBatch AppCore::currentBatch() {
    std::lock_guard lock(batchMutex_);
    return batch_;
}

std::unique_ptr<BatchRunner> AppCore::makeBatchRunner(const std::string& owner) {
    BatchEnvironment env;
    env.base = dirs_.dataRoot;
    env.dir = dirs_.dataRoot / "users" / owner / "batch";
    env.check = [this](const CheckRequest& request, std::stop_token stop) {
        // Batch pages load out of sight with a capturer of their own.
        CaptureChecks* capture = batchCapture_ ? batchCapture_.get() : capture_.get();
        CheckResult result = runCheck(request, library_, capture, {}, stop);
        if (!stop.stop_requested())
            result.analysis = analysisDocument(request.kind, resultKindName(result), request.scope,
                                               result.shownText, &result.entries);
        return result;
    };
    if (options_.page) {
        env.onState = [this, owner](const Json::Value& state) {
            std::lock_guard lock(batchMutex_);
            // Another user's page never sees this batch.
            if (batch_.owner != owner) return;
            options_.page->runPageScriptIn(
                batch_.page,
                pageCallScript(wire::pageFunction::batchStateName, {toUtf16(compactJson(state))}));
        };
    }
    return std::make_unique<BatchRunner>(std::move(env), workers_);
}

void AppCore::switchBatchUser(const std::u16string& userId, bool signedIn, bool localPage,
                              PageGeneration generation) {
    // The local page checks without an account: its batches are this
    // machine's own, under a name no account id can take (ids are numbers).
    const bool local = !signedIn && localPage;
    const bool usable = local || (signedIn && isFolderUserId(userId));
    const std::string owner = local    ? std::string("local")
                              : usable ? toUtf8(userId)
                                       : std::string();
    BatchRunner* leaving = nullptr;
    BatchRunner* coming = nullptr;
    bool fresh = false;
    {
        std::lock_guard lock(batchMutex_);
        batch_.page = generation;
        if (owner == batch_.owner && batch_.runner) return;  // the same user's page again
        leaving = batch_.runner;
        if (usable) {
            auto& slot = batches_[owner];
            fresh = !slot;
            if (fresh) slot = makeBatchRunner(owner);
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

void AppCore::runBatchScript(const std::string& owner, PageGeneration page,
                             const std::u16string& script) {
    if (!options_.page) return;
    std::lock_guard lock(batchMutex_);
    if (batch_.owner != owner) return;
    options_.page->runPageScriptIn(page, script);
}

Json::Value AppCore::batchState() {
    const CurrentBatch current = currentBatch();
    return current.runner ? current.runner->state() : idleBatchState(current.refusal);
}

void AppCore::batchCommand(const std::u16string& command, const std::u16string& argument) {
    if (command == wire::command::batchWatchPages) {
        // The seller's choice, not a batch's: read at each page a batch
        // opens, so it takes effect from the next item.
        if (!writeSettingIn(options_.programDir, settingsFileName, wire::setting::watchBatchPages,
                            argument == u"1" ? "1" : "0"))
            logError("settings", "cannot write whether batch pages are shown");
        return;
    }
    const CurrentBatch current = currentBatch();
    BatchRunner* batch = current.runner;
    const auto sendState = [&](const Json::Value& state) {
        runBatchScript(
            current.owner, current.page,
            pageCallScript(wire::pageFunction::batchStateName, {toUtf16(compactJson(state))}));
    };
    if (!batch) {
        // Signed out: a refusal, never anyone's batch.
        const Json::Value refused = idleBatchState(current.refusal);
        if (command == wire::command::batchItem) {
            Json::Value item(Json::objectValue);
            item["id"] = toUtf8(argument);
            item["error"] = current.refusal;
            runBatchScript(current.owner, current.page,
                           pageCallScript(wire::pageFunction::batchItemResult,
                                          {argument, toUtf16(compactJson(item))}));
        } else if (command == wire::command::batchReport) {
            Json::Value report(Json::objectValue);
            report["state"] = refused;
            report["items"] = Json::Value(Json::arrayValue);
            runBatchScript(current.owner, current.page,
                           pageCallScript(wire::pageFunction::batchReportData,
                                          {toUtf16(compactJson(report))}));
        } else {
            sendState(refused);
        }
        return;
    }
    if (command == wire::command::batchStart) {
        if (const auto error = batch->start(parseJsonText(argument))) {
            Json::Value state = batch->state();
            state["error"] = *error;
            sendState(state);
        }
    } else if (command == wire::command::batchPause) {
        batch->pause();
    } else if (command == wire::command::batchResume) {
        batch->resume();
    } else if (command == wire::command::batchCancel) {
        batch->cancel();
    } else if (command == wire::command::batchRetry) {
        batch->retryFailed();
    } else if (command == wire::command::batchState) {
        sendState(batch->state());
    } else if (command == wire::command::batchItem || command == wire::command::batchReport) {
        // Results are read from disk: off the GUI thread. The answer goes to
        // that user's page only.
        workers_.start([this, current, command, argument](std::stop_token) {
            if (command == wire::command::batchItem)
                runBatchScript(
                    current.owner, current.page,
                    pageCallScript(
                        wire::pageFunction::batchItemResult,
                        {argument, toUtf16(compactJson(current.runner->item(toUtf8(argument))))}));
            else
                runBatchScript(current.owner, current.page,
                               pageCallScript(wire::pageFunction::batchReportData,
                                              {toUtf16(compactJson(current.runner->report()))}));
        });
    }
}

void AppCore::stageBatchImages(const std::vector<std::filesystem::path>& files) {
    const CurrentBatch current = currentBatch();
    if (!current.runner) {
        runBatchScript(current.owner, current.page,
                       pageCallScript(wire::pageFunction::batchStateName,
                                      {toUtf16(compactJson(idleBatchState(current.refusal)))}));
        return;
    }
    const Json::Value staged = current.runner->stageImages(files);
    runBatchScript(current.owner, current.page,
                   pageCallScript(wire::pageFunction::batchPicked, {toUtf16(compactJson(staged))}));
}

AppCore::~AppCore() {
    shutdown();
}

void AppCore::shutdown() {
    workers_.shutdown();
}

void AppCore::setProductPageCapturer(std::unique_ptr<ProductPageCapturer> capturer,
                                     std::unique_ptr<ProductPageCapturer> batchCapturer) {
    capturer_ = std::move(capturer);
    batchCapturer_ = std::move(batchCapturer);
    if (ocr_) capture_ = std::make_unique<CaptureRunner>(*ocr_, library_, capturer_.get());
    batchCapture_.reset();
    if (ocr_ && batchCapturer_)
        batchCapture_ = std::make_unique<CaptureRunner>(*ocr_, library_, batchCapturer_.get());
}

void AppCore::setCaptureChecks(std::unique_ptr<CaptureChecks> capture) {
    capture_ = std::move(capture);
    batchCapture_.reset();
}

SignIn AppCore::signIn() const {
    std::lock_guard lock(signInMutex_);
    return signIn_;
}

void AppCore::pageReady(const std::u16string& userId, const std::u16string& loginKey,
                        PageGeneration generation, bool localPage) {
    const bool signedIn = readUserNumber(userId) > 0;
    bool otherUser;
    {
        std::lock_guard lock(signInMutex_);
        signIn_.userId = userId;
        signIn_.loginKey = loginKey;
        // Every id that reads as nobody is the same nobody.
        const std::u16string user = signedIn ? userId : std::u16string();
        otherUser = user != sessionUser_;
        sessionUser_ = user;
    }
    switchBatchUser(userId, signedIn, localPage, generation);
    if (otherUser) {
        libraries_->endSession();
        {
            std::lock_guard lock(analysisMutex_);
            userAllow_ = {};  // the next user's page hands over that user's own
        }
        if (ocr_) ocr_->dropToken();
    }
    if (!signedIn) {
        libraries_->resetForSignOut();
        for (std::string_view key :
             {wire::setting::listsDownloadedOn, wire::setting::desktopUserAgent}) {
            if (!writeSettingIn(options_.programDir, settingsFileName, key, "0"))
                logError("settings", "cannot reset " + std::string(key) + " at sign-out");
        }
        return;
    }
    libraries_->decideLibraryUpdate(LibraryUser{userId, loginKey});
}

void AppCore::reportLibraryState() {
    libraries_->reportState();
}

void AppCore::retryLibraries() {
    const SignIn now = signIn();
    if (readUserNumber(now.userId) <= 0) {
        libraries_->reportState();
        return;
    }
    libraries_->retry(LibraryUser{now.userId, now.loginKey});
    libraries_->reportState();
}

void AppCore::replaceWordList(WordListId list, const std::u16string& json) {
    libraries_->replaceWordList(list, json);
}

void AppCore::startCheck(CheckRequest request) {
    startCheck(std::move(request), anyPage);
}

namespace {

// Lists count as there once loaded, or once the page handed over lists of its
// own (the local page does) for the check's edition.
ListsStatus listsStatusFor(const CheckRequest& request, const WordLibrary& library,
                           LibraryState state, bool signedIn) {
    if (state == LibraryState::ready) return ListsStatus::ready;
    const WordLibrary::Snapshot lists = library.snapshot();
    const bool shortVideo = usesShortVideoLists(request.kind);
    for (const WordListPtr& list :
         {shortVideo ? lists.officialShortVideo : lists.officialGeneral,
          shortVideo ? lists.personalShortVideo : lists.personalGeneral}) {
        if (list && !list->entries.empty()) return ListsStatus::ready;
    }
    return signedIn ? ListsStatus::notLoaded : ListsStatus::signedOut;
}

}  // namespace

void AppCore::startCheck(CheckRequest request, PageGeneration generation) {
    // The request travels by value: a later request cannot change this one.
    workers_.start([this, generation, request = std::move(request)](std::stop_token shutdown) {
        // The check stops at shutdown or at the seller's cancel; only the
        // cancel still answers the page.
        auto cancel = std::make_shared<std::stop_source>();
        {
            std::lock_guard lock(runningMutex_);
            runningChecks_.push_back(cancel);
        }
        const std::stop_callback onShutdown(shutdown, [cancel] { cancel->request_stop(); });
        PageScriptSink* page = options_.page.get();
        if (page) page->runPageScriptIn(generation, std::u16string(checkBusyScript));
        const ImageProgress progress = [page, generation](int n, int total) {
            if (page) page->runPageScriptIn(generation, imageProgressScript(n, total));
        };
        const ListsStatus lists = listsStatusFor(request, library_, libraries_->state(),
                                                 readUserNumber(signIn().userId) > 0);
        const CheckResult result =
            runCheck(request, library_, capture_.get(), progress, cancel->get_token(), lists);
        {
            std::lock_guard lock(runningMutex_);
            std::erase(runningChecks_, cancel);
        }
        // A check cut short by shutdown has no answer worth showing.
        if (!page || shutdown.stop_requested()) return;
        const Json::Value analysis = analysisDocument(
            request.kind, resultKindName(result), request.scope, result.shownText, &result.entries);
        // How it ended goes first, so the page shows the result in its light;
        // then the analysis the page draws from, then the plain result.
        page->runPageScriptIn(generation, outcomeScript(result));
        page->runPageScriptIn(generation,
                              checkAnalysisScript(result, toUtf16(compactJson(analysis))));
        page->runPageScriptIn(generation, resultScript(result));
        if (!result.textBoxes.empty())
            page->runPageScriptIn(generation, textBoxesScript(result.textBoxes));
    });
}

void AppCore::cancelCheck() {
    std::vector<std::shared_ptr<std::stop_source>> running;
    {
        std::lock_guard lock(runningMutex_);
        running = runningChecks_;
    }
    // Outside the lock: a stop runs callbacks (a window closing, a transfer ending).
    for (const auto& check : running) check->request_stop();
}

void AppCore::ensureOcrToken() {
    // Fetched on a worker: the window stays responsive while the service answers.
    if (ocr_) workers_.start([this](std::stop_token stop) { ocr_->ensureOcrToken(stop); });
}

}  // namespace wg
