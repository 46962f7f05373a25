#include "core/app_core.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "check/check.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "page/check_wire.h"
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

}  // namespace

AppCore::AppCore(AppCoreOptions options)
    : options_(std::move(options)),
      dirs_(appDirsFor(options_.programDir)),
      presenter_(options_.page),
      client_(options_.endpoints, options_.limits) {
    LibraryContext ctx;
    ctx.programDir = options_.programDir;
    ctx.client = &client_;
    ctx.library = &library_;
    if (presenter_.connected()) {
        // The presenter lives as long as this object, and the jobs end before it.
        ctx.events.busy = [this](bool working) { presenter_.libraryBusy(working); };
        ctx.events.state = [this, programDir = options_.programDir](LibraryState state) {
            // A batch the program was running when it ended goes on once
            // there are lists to check with.
            if (state == LibraryState::ready) {
                batches_.resumeRestored();
            }
            // Ready lists are the ones downloaded on the day the settings name.
            const std::string date =
                state == LibraryState::ready
                    ? readSettingIn(programDir, settingsFileName, wire::setting::listsDownloadedOn)
                    : std::string();
            presenter_.libraryState(libraryStateName(state),
                                    date == "0" ? std::u16string() : toUtf16(date));
        };
    }
    ctx.today = options_.today;
    libraries_ = std::make_unique<LibraryManager>(std::move(ctx), workers_);
    if (options_.codec) {
        ocr_ = std::make_unique<OcrClient>(client_, *options_.codec,
                                           [this] { return session_.current().loginKey; });
    }
}

void AppCore::replaceAllowPhrases(AllowListId list, const std::u16string& json) {
    indexes_.replaceUserAllow(list, json);
}

void AppCore::startAnalysis(AnalysisRequest request, PageGeneration generation) {
    workers_.start([this, generation, request = std::move(request)](std::stop_token stop) {
        // A record is analysed part by part, as the check that showed it.
        const Json::Value document =
            indexes_.document(request.kind, kindNameAsSent(request.kind, request.unknownKindName),
                              request.scope, request.content);
        if (stop.stop_requested()) return;
        presenter_.analysisFinished(generation, request.id, document);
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

CheckResult AppCore::batchCheck(const CheckRequest& request, std::stop_token stop) {
    // Batch pages load out of sight with a capturer of their own.
    CaptureChecks* capture = batchCapture_ ? batchCapture_.get() : capture_.get();
    CheckResult result = runCheck(request, library_, capture, {}, stop);
    if (!stop.stop_requested())
        result.analysis = indexes_.document(request.kind, resultKindName(result), request.scope,
                                            result.shownText, &result.entries);
    return result;
}

Json::Value AppCore::batchState() {
    return batches_.state();
}

void AppCore::batchCommand(const BatchCommand& command) {
    if (const auto* watch = std::get_if<batchcommand::WatchPages>(&command)) {
        // The seller's choice, not a batch's: read at each page a batch
        // opens, so it takes effect from the next item.
        if (!writeSettingIn(options_.programDir, settingsFileName, wire::setting::watchBatchPages,
                            watch->on ? "1" : "0"))
            logError("settings", "cannot write whether batch pages are shown");
        return;
    }
    batches_.command(command);
}

void AppCore::stageBatchImages(const std::vector<std::filesystem::path>& files) {
    batches_.stageImages(files);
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
    return session_.current();
}

void AppCore::pageReady(const std::u16string& userId, const std::u16string& loginKey,
                        PageGeneration generation, bool localPage) {
    const SignInSession::Change change = session_.report(userId, loginKey);
    batches_.switchUser(userId, change.signedIn, localPage, generation);
    if (change.otherUser) {
        libraries_->endSession();
        indexes_.forgetUserAllow();
        if (ocr_) ocr_->dropToken();
    }
    if (!change.signedIn) {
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
    const SignIn now = session_.current();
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
        presenter_.checkBusy(generation);
        const ImageProgress progress = [this, generation](int n, int total) {
            presenter_.imageProgress(generation, n, total);
        };
        const ListsStatus lists =
            listsStatusFor(request, library_, libraries_->state(), session_.signedIn());
        const CheckResult result =
            runCheck(request, library_, capture_.get(), progress, cancel->get_token(), lists);
        {
            std::lock_guard lock(runningMutex_);
            std::erase(runningChecks_, cancel);
        }
        // A check cut short by shutdown has no answer worth showing.
        if (!presenter_.connected() || shutdown.stop_requested()) return;
        const Json::Value analysis = indexes_.document(
            request.kind, resultKindName(result), request.scope, result.shownText, &result.entries);
        presenter_.checkFinished(generation, result, analysis);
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
