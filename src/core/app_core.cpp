#include "core/app_core.h"

#include "check/bundled_allow.h"
#include "check/check.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "page/page_scripts.h"
#include "page/report_file.h"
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
    BatchEnvironment batch;
    batch.dir = dirs_.dataRoot / "batch";
    batch.check = [this](const CheckRequest& request, std::stop_token stop) {
        return runCheck(request, library_, capture_.get(), {}, std::move(stop));
    };
    if (PageScriptSink* page = options_.page.get()) {
        batch.onState = [page](const Json::Value& state) {
            page->runPageScript(
                pageCallScript(wire::pageFunction::batchStateName, {toUtf16(compactJson(state))}));
        };
    }
    batch_ = std::make_unique<BatchRunner>(std::move(batch), workers_);
    batch_->restore();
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
            if (state == LibraryState::ready) batch_->resumeRestored();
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

std::shared_ptr<const AnalysisIndex> AppCore::analysisIndex(AllowListId edition,
                                                            const WordListPtr& official,
                                                            const WordListPtr& personal,
                                                            const std::u16string& scope) {
    std::lock_guard lock(analysisMutex_);
    const PhraseList& userAllow = userAllow_[static_cast<std::size_t>(edition)];
    for (const auto& c : analysisIndexes_) {
        if (c.official == official && c.personal == personal && c.userAllow == userAllow &&
            c.scope == scope)
            return c.index;
    }
    std::vector<std::u16string> phrases = allowPhrases_;
    if (userAllow) phrases.insert(phrases.end(), userAllow->begin(), userAllow->end());
    auto index = AnalysisIndex::build(official, personal, std::move(phrases), scope);
    // Two editions times three scopes at most stay; older pairs go.
    if (analysisIndexes_.size() >= 6) analysisIndexes_.erase(analysisIndexes_.begin());
    analysisIndexes_.push_back({official, personal, userAllow, scope, index});
    return index;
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
        const WordLibrary::Snapshot lists = library_.snapshot();
        const bool shortVideo = request.kind == wire::check::shortVideo;
        const auto index = analysisIndex(
            shortVideo ? AllowListId::ShortVideo : AllowListId::General,
            shortVideo ? lists.officialShortVideo : lists.officialGeneral,
            shortVideo ? lists.personalShortVideo : lists.personalGeneral, request.scope);
        // A text past the bound is refused, not analysed into memory it cannot have.
        const Json::Value document = request.content.size() > maxAnalysisChars
                                         ? analysisTooLongJson(request.content.size())
                                         : analysisJson(index->analyze(request.content), true);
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

void AppCore::batchCommand(const std::u16string& command, const std::u16string& argument) {
    PageScriptSink* page = options_.page.get();
    if (command == wire::command::batchStart) {
        if (const auto error = batch_->start(parseJsonText(argument)); error && page) {
            Json::Value state = batch_->state();
            state["error"] = *error;
            page->runPageScript(
                pageCallScript(wire::pageFunction::batchStateName, {toUtf16(compactJson(state))}));
        }
    } else if (command == wire::command::batchPause) {
        batch_->pause();
    } else if (command == wire::command::batchResume) {
        batch_->resume();
    } else if (command == wire::command::batchCancel) {
        batch_->cancel();
    } else if (command == wire::command::batchRetry) {
        batch_->retryFailed();
    } else if (command == wire::command::batchState) {
        if (page)
            page->runPageScript(pageCallScript(wire::pageFunction::batchStateName,
                                               {toUtf16(compactJson(batch_->state()))}));
    } else if (command == wire::command::batchItem || command == wire::command::batchReport) {
        // Results are read from disk: off the GUI thread.
        workers_.start([this, command, argument](std::stop_token) {
            PageScriptSink* sink = options_.page.get();
            if (!sink) return;
            if (command == wire::command::batchItem)
                sink->runPageScript(pageCallScript(
                    wire::pageFunction::batchItemResult,
                    {argument, toUtf16(compactJson(batch_->item(toUtf8(argument))))}));
            else
                sink->runPageScript(pageCallScript(wire::pageFunction::batchReportData,
                                                   {toUtf16(compactJson(batch_->report()))}));
        });
    }
}

void AppCore::stageBatchImages(const std::vector<std::filesystem::path>& files) {
    const Json::Value staged = batch_->stageImages(files);
    if (options_.page)
        options_.page->runPageScript(
            pageCallScript(wire::pageFunction::batchPicked, {toUtf16(compactJson(staged))}));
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
        if (!page || stop.stop_requested()) return;
        page->runPageScriptIn(generation, resultScript(result));
        if (!result.textBoxes.empty())
            page->runPageScriptIn(generation, textBoxesScript(result.textBoxes));
    });
}

void AppCore::ensureOcrToken() {
    // Fetched on a worker: the window stays responsive while the service answers.
    if (ocr_) workers_.start([this](std::stop_token stop) { ocr_->ensureOcrToken(stop); });
}

}  // namespace wg
