#pragma once
// The main window: one browser view showing the interface page, and the
// dispatch of the page's bridge calls.

#include <QWidget>
#include <memory>
#include <mutex>

#include "app/browser_host.h"
#include "app/report_saver.h"
#include "capture/product_record.h"
#include "core/app_core.h"
#include "page/dispatch.h"
#include "platform/launch.h"

class QWebEngineProfile;

namespace wg {

// Runs page scripts for workers: posts to the GUI thread and does nothing once
// the window is gone.
class PageScriptPoster : public PageScriptSink {
  public:
    void attach(BrowserHost* host);
    void detach();
    void runPageScript(const std::u16string& script) override;
    void runPageScriptIn(PageGeneration generation, const std::u16string& script) override;

  private:
    std::mutex mutex_;
    BrowserHost* host_ = nullptr;
};

class MainWindow : public QWidget, private BridgeActions {
    Q_OBJECT
  public:
    static constexpr int clientWidth = 1150;
    static constexpr int clientHeight = 680;
    static constexpr int minOuterWidth = 1024;
    static constexpr int minOuterHeight = 630;

    MainWindow(QWebEngineProfile* profile, std::filesystem::path programDir,
               std::shared_ptr<DesktopLauncher> launcher);
    ~MainWindow() override;

    BrowserHost* browser() const { return browser_; }
    AppCore& core() { return *core_; }
    std::shared_ptr<PageScriptSink> pageScripts() const { return poster_; }
    ReportSaver* reportSaver() const { return saver_; }
    // Which pictures a batch takes: "files" (several) or "folder" (its
    // pictures). The tour and tests choose without a dialog.
    using PictureChooser = std::function<std::vector<std::filesystem::path>(const QString& mode)>;
    void setPictureChooser(PictureChooser chooser) { pictureChooser_ = std::move(chooser); }

    // Runs `text` in the main frame of the interface view.
    void runPageScript(const std::u16string& text) { poster_->runPageScript(text); }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // Closing the main window ends the program, fetch windows included.
    void closeEvent(QCloseEvent* event) override;

  private:
    void onWindowResized();
    void loadInterfacePage();
    void applyAppMarker(const QString& address);
    void onBrowserScriptCall(const BridgeCall& call, const QUrl& pageUrl);
    void onRendererEnded();

    // BridgeActions
    void navigate(const std::u16string& address) override;
    void openExternal(const std::u16string& target) override;
    void closeWithMessage(const std::u16string& message) override;
    void showDevTools() override;
    void pageReady(const std::u16string& userId, const std::u16string& loginKey) override;
    void replaceWordList(WordListId list, const std::u16string& json) override;
    void replaceAllowPhrases(AllowListId list, const std::u16string& json) override;
    void saveReport(ReportSaveRequest request) override;
    void batch(BatchCommand command) override;
    void startCheck(CheckRequest request) override;
    void cancelCheck() override;
    void ensureOcrToken() override;
    void reportLibraryState() override;
    void retryLibraries() override;
    void startAnalysis(AnalysisRequest request) override;

    std::filesystem::path programDir_;
    std::shared_ptr<DesktopLauncher> launcher_;
    std::shared_ptr<PageScriptPoster> poster_;
    std::unique_ptr<AppCore> core_;
    BrowserHost* browser_ = nullptr;
    ReportSaver* saver_ = nullptr;
    PictureChooser pictureChooser_;
    // Whether the bridge call being handled came from the local interface page.
    bool callFromLocalPage_ = false;
};

}  // namespace wg
