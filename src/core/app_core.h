#pragma once
// The core side of the program: sign-in data, word lists, checks and the
// worker jobs, with no window in sight. The main window forwards the bridge
// commands that are not about the window itself.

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
#include "core/batch.h"
#include "core/library_manager.h"
#include "core/worker.h"
#include "net/service_client.h"
#include "ocr/ocr_client.h"
#include "page/bridge_call.h"
#include "page/dispatch.h"
#include "platform/app_dirs.h"
#include "platform/config.h"
#include "wordlib/word_library.h"

namespace wg {

struct SignIn {
    std::u16string userId = u"0";
    std::u16string loginKey;
};

// Reads a user id as a number: ASCII white space skipped, an optional sign,
// then the decimal digits up to the first other character; no digits give 0,
// and a number too long for the type stays large instead of wrapping.
long long readUserNumber(std::u16string_view text);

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
    // dialog does that and hands the files to stageBatchImages). Each user
    // has a batch of their own (Usdata/users/<id>/batch); signed out, every
    // command is answered with a refusal and no batch.
    void batchCommand(const std::u16string& command, const std::u16string& argument);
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
    mutable std::mutex signInMutex_;
    SignIn signIn_;
    std::u16string sessionUser_;  // the signed-in user id; empty for nobody
    ServiceClient client_;
    WordLibrary library_;
    std::unique_ptr<LibraryManager> libraries_;
    std::unique_ptr<OcrClient> ocr_;
    using PhraseList = std::shared_ptr<const std::vector<std::u16string>>;
    // The index of a check kind's lists ("dyks": the short-video lists and
    // the general ones; anything else: the general lists) for a scope.
    std::shared_ptr<const AnalysisIndex> analysisIndex(CheckKind kind, CheckScope scope);
    // The analysis document of what a check of this kind shows, with its
    // "kind" and "scope": what every check sends, the batch keeps and the
    // page's fenxi gets (kindName: the kind as the page named it). With
    // `entries` (a check's plain result, which the document carries), the
    // plain check is not run again.
    Json::Value analysisDocument(CheckKind kind, std::u16string_view kindName, CheckScope scope,
                                 std::u16string_view shownText,
                                 const MatchedEntries* entries = nullptr);

    std::unique_ptr<ProductPageCapturer> capturer_;
    std::unique_ptr<ProductPageCapturer> batchCapturer_;
    std::unique_ptr<CaptureChecks> batchCapture_;  // the batch's link checks, when it has its own
    std::mutex runningMutex_;
    std::vector<std::shared_ptr<std::stop_source>> runningChecks_;  // single checks under way
    // The last analysis index per set of lists, allow phrases and scope:
    // built again only when one of them was replaced.
    struct CachedIndex {
        WordListPtr official, personal;
        WordListPtr generalOfficial, generalPersonal;  // short video: the general lists too
        PhraseList userAllow;
        CheckScope scope = CheckScope::all;
        std::shared_ptr<const AnalysisIndex> index;
    };
    std::mutex analysisMutex_;
    std::vector<CachedIndex> analysisIndexes_;
    std::vector<std::u16string> allowPhrases_;  // shipped with the program
    std::array<PhraseList, 2> userAllow_;       // per edition, replaced whole
    std::unique_ptr<CaptureChecks> capture_;

    // The batch of whoever is signed in, and why there is none.
    struct CurrentBatch {
        BatchRunner* runner = nullptr;
        std::string owner;  // user id
        std::string refusal;
        PageGeneration page = anyPage;
    };
    CurrentBatch currentBatch();
    // Pauses the batch of the user who leaves, then finds (or restores from
    // disk) the batch of the one who came. Main thread.
    void switchBatchUser(const std::u16string& userId, bool signedIn, bool localPage,
                         PageGeneration generation);
    std::unique_ptr<BatchRunner> makeBatchRunner(const std::string& owner);
    // Runs a batch script in the page while `owner` is still the one signed in.
    void runBatchScript(const std::string& owner, PageGeneration page,
                        const std::u16string& script);
    // Lock order: a runner's own lock, then this one; no runner is called
    // while it is held.
    std::mutex batchMutex_;
    // One runner per user who signed in since the program started, kept so
    // that a user's batch waits, paused, for that user's return.
    std::map<std::string, std::unique_ptr<BatchRunner>> batches_;
    CurrentBatch batch_;
    // Last, so that it is destroyed first: no job outlives what it uses.
    WorkerPool workers_;
};

}  // namespace wg
