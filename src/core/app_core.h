#pragma once
// The core side of the program: sign-in data, word lists, checks and the
// worker jobs, with no window in sight. The main window forwards the bridge
// commands that are not about the window itself.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "check/check.h"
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

// Reads a user id as the classic integer reading does: leading white space,
// an optional sign, digits up to the first other character; no digits give 0.
long long readUserNumber(std::u16string_view text);

struct AppCoreOptions {
    std::filesystem::path programDir;
    Endpoints endpoints;
    std::shared_ptr<PageScriptSink> page;
    std::function<std::string()> today = [] { return todayText(); };
    TransferLimits limits;
    std::shared_ptr<ImageCodec> codec;  // for the OCR client; none disables it
};

class AppCore {
  public:
    explicit AppCore(AppCoreOptions options);
    ~AppCore();

    // The page's ready report. A report of another user, or of nobody, ends
    // the session of the one before: lists, flags and OCR token go with it.
    void pageReady(const std::u16string& userId, const std::u16string& loginKey);
    // Tells the page the state of the lists (it asks after each report).
    void reportLibraryState();
    // The page's retry after the lists failed to load.
    void retryLibraries();
    void replaceWordList(WordListId list, const std::u16string& json);
    void startCheck(CheckRequest request);
    void ensureOcrToken();

    // The image and link checks; set once by the desktop layer before any check.
    void setCaptureChecks(CaptureChecks* capture) { capture_ = capture; }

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
    WorkerPool workers_;
    std::unique_ptr<LibraryManager> libraries_;
    std::unique_ptr<OcrClient> ocr_;
    CaptureChecks* capture_ = nullptr;
};

}  // namespace wg
