#include "core/app_core.h"

#include "check/bundled_allow.h"
#include "check/check.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "page/page_scripts.h"
#include "platform/settings.h"

namespace wg {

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
        ctx.events.state = [page](LibraryState state) {
            page->runPageScript(libraryStateScript(libraryStateName(state)));
        };
    }
    ctx.today = options_.today;
    libraries_ = std::make_unique<LibraryManager>(std::move(ctx), workers_);
    if (options_.codec) {
        ocr_ = std::make_unique<OcrClient>(client_, *options_.codec,
                                           [this] { return signIn().loginKey; });
    }
}

std::shared_ptr<const AnalysisIndex> AppCore::analysisIndex(const WordListPtr& official,
                                                            const WordListPtr& personal,
                                                            const std::u16string& scope) {
    std::lock_guard lock(analysisMutex_);
    for (const auto& c : analysisIndexes_) {
        if (c.official == official && c.personal == personal && c.scope == scope) return c.index;
    }
    auto index = AnalysisIndex::build(official, personal, allowPhrases_, scope);
    // Two editions times three scopes at most stay; older pairs go.
    if (analysisIndexes_.size() >= 6) analysisIndexes_.erase(analysisIndexes_.begin());
    analysisIndexes_.push_back({official, personal, scope, index});
    return index;
}

void AppCore::startAnalysis(AnalysisRequest request, PageGeneration generation) {
    workers_.start([this, generation, request = std::move(request)](std::stop_token stop) {
        const WordLibrary::Snapshot lists = library_.snapshot();
        const bool shortVideo = request.kind == wire::check::shortVideo;
        const auto index = analysisIndex(
            shortVideo ? lists.officialShortVideo : lists.officialGeneral,
            shortVideo ? lists.personalShortVideo : lists.personalGeneral, request.scope);
        const Json::Value document = analysisJson(index->analyze(request.content), true);
        if (stop.stop_requested() || !options_.page) return;
        options_.page->runPageScriptIn(generation,
                                       analysisScript(request.id, toUtf16(compactJson(document))));
    });
}

AppCore::~AppCore() {
    shutdown();
}

void AppCore::shutdown() {
    workers_.shutdown();
}

void AppCore::setProductPageCapturer(std::unique_ptr<ProductPageCapturer> capturer) {
    capturer_ = std::move(capturer);
    if (ocr_) capture_ = std::make_unique<CaptureRunner>(*ocr_, library_, capturer_.get());
}

void AppCore::setCaptureChecks(std::unique_ptr<CaptureChecks> capture) {
    capture_ = std::move(capture);
}

SignIn AppCore::signIn() const {
    std::lock_guard lock(signInMutex_);
    return signIn_;
}

void AppCore::pageReady(const std::u16string& userId, const std::u16string& loginKey) {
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
    if (otherUser) {
        libraries_->endSession();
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

void AppCore::startCheck(CheckRequest request, PageGeneration generation) {
    // The request travels by value: a later request cannot change this one.
    workers_.start([this, generation, request = std::move(request)](std::stop_token stop) {
        PageScriptSink* page = options_.page.get();
        if (page) page->runPageScriptIn(generation, std::u16string(checkBusyScript));
        const ImageProgress progress = [page, generation](int n, int total) {
            if (page) page->runPageScriptIn(generation, imageProgressScript(n, total));
        };
        const CheckResult result = runCheck(request, library_, capture_.get(), progress, stop);
        // A check cut short by shutdown has no answer worth showing.
        if (page && !stop.stop_requested()) page->runPageScriptIn(generation, resultScript(result));
    });
}

void AppCore::ensureOcrToken() {
    // Fetched on a worker: the window stays responsive while the service answers.
    if (ocr_) workers_.start([this](std::stop_token stop) { ocr_->ensureOcrToken(stop); });
}

}  // namespace wg
