#pragma once
// The core side of the program: sign-in, word lists, checks, batches and the
// worker jobs, with no window in sight. The main window forwards the bridge
// commands that are not about the window itself; what the page is told goes
// through the page presenter.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "capture/product_record.h"
#include "check/analysis.h"
#include "check/check.h"
#include "core/analysis_index_cache.h"
#include "core/batch.h"
#include "core/library_manager.h"
#include "core/sign_in_session.h"
#include "core/user_batches.h"
#include "net/service_client.h"
#include "ocr/ocr_client.h"
#include "page/batch_command.h"
#include "page/bridge_call.h"
#include "page/dispatch.h"
#include "page/page_presenter.h"
#include "platform/app_dirs.h"
#include "platform/config.h"
#include "platform/worker.h"
#include "wordlib/word_library.h"

namespace wg {

// Bounds for the remote pictures put into a saved report: each, all of
// them together, the whole fetch, and where they may come from.
struct ReportPictureRules {
    std::int64_t maxBytesEach = 8LL << 20;
    std::int64_t maxBytesTotal = 32LL << 20;
    std::chrono::milliseconds overall{60000};
    std::function<bool(const sockaddr*)> addressAllowed;  // empty: public addresses only
};

struct AppCoreOptions {
    std::filesystem::path programDir;
    Endpoints endpoints;
    std::shared_ptr<PageScriptSink> page;
    std::function<std::string()> today = [] { return todayText(); };
    TransferLimits limits;
    std::shared_ptr<ImageCodec> codec;  // for the OCR client; none disables it
    ReportPictureRules reportPictures;
};

class AppCore {
  public:
    explicit AppCore(AppCoreOptions options);
    ~AppCore();

    // The page's ready report. A report of another user, or of nobody, ends
    // the session of the one before: lists, flags and OCR token go with it,
    // and that user's batch pauses and is hidden until the user is back.
    // `generation` is the reporting document's: batch states go only there.
    // `localPage`: the report came from the local interface page, which works
    // without signing in; its batches are kept as this machine's own.
    void pageReady(const std::u16string& userId, const std::u16string& loginKey,
                   PageGeneration generation = anyPage, bool localPage = false);
    // Tells the page the state of the lists (it asks after each report).
    void reportLibraryState();
    // The page's retry after the lists failed to load.
    void retryLibraries();
    void replaceWordList(WordListId list, const std::u16string& json);
    // The user's allow phrases of one edition, as the page keeps them (a JSON
    // array of strings); anything else empties that list. They count in
    // every later analysis of that edition, beside the shipped ones.
    void replaceAllowPhrases(AllowListId list, const std::u16string& json);
    void startCheck(CheckRequest request);
    void ensureOcrToken();

    // A check whose answer goes only to the page of that generation (a
    // page loaded since then gets nothing).
    void startCheck(CheckRequest request, PageGeneration generation);
    // The seller's cancel: stops every single check still running (a link
    // check's page window closes); each still answers its page, as cancelled.
    // Batches have their own pause and cancel.
    void cancelCheck();

    // Analyses a text with the lists of its kind ("dyks": short video,
    // anything else: general), the scope, the shipped allow phrases and the
    // user's of that edition, and answers that page with the result document.
    void startAnalysis(AnalysisRequest request, PageGeneration generation = anyPage);

    // The batch commands of the page except picking pictures (the window's
    // dialog does that and hands the files to stageBatchImages; here it does
    // nothing). Each user has a batch of their own (Usdata/users/<id>/batch);
    // signed out, every command is answered with a refusal and no batch.
    void batchCommand(const BatchCommand& command);
    // Keeps the picked pictures for the signed-in user's next batch and
    // tells the page their ids and names (dizevuz.piliangtupian).
    void stageBatchImages(const std::vector<std::filesystem::path>& files);
    // The signed-in user's batch state, or the refusal's idle state.
    Json::Value batchState();

    // Puts the remote pictures of a report's HTML into it as data URLs (on a
    // worker, under options' reportPictures; a picture that cannot be fetched
    // or is no picture keeps its address) and hands the result and how many
    // pictures were left out to `done` on that worker. Without the OCR client
    // nothing is fetched.
    void inlineReportImages(std::u16string html,
                            std::function<void(std::u16string, std::size_t leftOut)> done);

    // The product page window of the link check; set once by the desktop
    // layer before any check. The image and link checks need the OCR client.
    // A batch opens its pages through `batchCapturer` when there is one (so
    // they need not take the seller's screen), else through `capturer`.
    void setProductPageCapturer(std::unique_ptr<ProductPageCapturer> capturer,
                                std::unique_ptr<ProductPageCapturer> batchCapturer = nullptr);
    // Tests and tools may bring their own image and link checks instead.
    void setCaptureChecks(std::unique_ptr<CaptureChecks> capture);
    // The image and link checks made by setProductPageCapturer; null before
    // or when others were set.
    CaptureRunner* captureRunner() { return dynamic_cast<CaptureRunner*>(capture_.get()); }

    // Stops every job (transfers and windows waited for end early), drops
    // the ones not begun and waits for the rest to end. The destructor does
    // it too; afterwards no job runs and none starts.
    void shutdown();

    SignIn signIn() const;
    WorkerPool& workers() { return workers_; }
    WordLibrary& library() { return library_; }
    LibraryManager& libraries() { return *libraries_; }
    ServiceClient& client() { return client_; }
    OcrClient* ocr() { return ocr_.get(); }
    const AppDirs& dirs() const { return dirs_; }
    const std::filesystem::path& programDir() const { return options_.programDir; }
    const Endpoints& endpoints() const { return options_.endpoints; }

  private:
    AppCoreOptions options_;
    AppDirs dirs_;
    PagePresenter presenter_;
    SignInSession session_;
    ServiceClient client_;
    WordLibrary library_;
    AnalysisIndexCache indexes_{library_};
    std::unique_ptr<LibraryManager> libraries_;
    std::unique_ptr<OcrClient> ocr_;

    std::unique_ptr<ProductPageCapturer> capturer_;
    std::unique_ptr<ProductPageCapturer> batchCapturer_;
    std::unique_ptr<CaptureChecks> batchCapture_;  // the batch's link checks, when it has its own
    std::mutex runningMutex_;
    std::vector<std::shared_ptr<std::stop_source>> runningChecks_;  // single checks under way
    std::unique_ptr<CaptureChecks> capture_;

    // One check of a batch item, with the batch's own capturer when there is one.
    CheckResult batchCheck(const CheckRequest& request, std::stop_token stop);
    UserBatches batches_{dirs_.dataRoot,
                         [this](const CheckRequest& request, std::stop_token stop) {
                             return batchCheck(request, stop);
                         },
                         presenter_, workers_};
    // Last, so that it is destroyed first: no job outlives what it uses.
    WorkerPool workers_;
};

}  // namespace wg
