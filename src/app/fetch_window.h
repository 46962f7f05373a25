#pragma once
// The source-fetch window: a product page in a browser view of its own, where
// jQuery and the service's extraction script run and hand the page's data
// back through the page function "lygetjs".

#include <QDialog>
#include <QPointer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/browser_host.h"
#include "capture/product_record.h"
#include "net/service_client.h"
#include "platform/config.h"

class QLabel;
class QPushButton;
class QTimer;
class QWebEngineLoadingInfo;
class QWebEngineProfile;

namespace wg {

inline constexpr const char16_t* uaSwitchOnCaption = u"(验证无法通过时)启用专属UA";
inline constexpr const char16_t* uaSwitchOffCaption = u"(验证无法通过时)关闭专属UA";

inline constexpr std::chrono::seconds defaultPageTimeout{30};
inline constexpr std::chrono::seconds longestPageTimeout{3600};

// How long a product page may take to load and deliver its data: the
// settings file's whole seconds (1 to an hour), else the default.
std::chrono::milliseconds pageTimeoutIn(const std::filesystem::path& programDir);

// What a load of the main frame that failed or showed the engine's own error
// page means for the capture; nullopt for a load that went well or was only
// stopped (a new navigation replaced it).
std::optional<PageCapture> failedLoad(const QWebEngineLoadingInfo& info);

struct FetchWindowSettings {
    std::filesystem::path programDir;
    Endpoints endpoints;
    std::function<void()> restart;  // after the user-agent switch
};

// The form with its controls; lives inside the dialog below.
class FetchWindow : public QWidget {
    Q_OBJECT
  public:
    FetchWindow(QWebEngineProfile* profile, FetchWindowSettings settings,
                std::u16string productPageUrl, QString extractionScript, QWidget* parent);

    BrowserHost* browser() const { return browser_; }
    QPushButton* switchButton() const { return switchButton_; }
    const std::u16string& capturedRecordJson() const { return capturedRecordJson_; }
    // How the window last ended: the delivered record or why there is none;
    // nullopt while nothing has ended it (the seller closing it is "closed").
    const std::optional<PageCapture>& outcome() const { return outcome_; }
    // From now on the page has `bound` to deliver; then the window gives up.
    void startDeadline(std::chrono::milliseconds bound);

  signals:
    void closeRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void onSizeChanged();
    void installPageLibrary();
    void injectExtractionScript();
    void handleScriptCall(const BridgeCall& call);
    void onSwitchClicked();
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    void onDeadline();
    void finish(PageCapture outcome);

    FetchWindowSettings settings_;
    std::u16string productPageUrl_;
    std::u16string capturedRecordJson_;
    QString extractionScript_;
    BrowserHost* browser_ = nullptr;
    QPushButton* switchButton_ = nullptr;
    QTimer* deadline_ = nullptr;
    std::chrono::milliseconds bound_{0};
    bool loading_ = false;  // a main-frame load has started and not ended
    std::optional<PageCapture> outcome_;
};

// Where a capture's window goes: a single link check shows it (the seller may
// have to pass a verification) without taking the focus; a batch keeps it
// out of sight unless the settings ask to watch.
enum class FetchWindowUse { singleCheck, batch };

// Opens the fetch window on the GUI thread for a check worker and waits until
// it delivers, fails, runs out of time, closes or the worker is told to stop
// (which closes it). The main window stays usable meanwhile. Created and destroyed on the GUI
// thread; destroying it closes the windows still open.
class QtProductPageCapturer : public ProductPageCapturer {
  public:
    QtProductPageCapturer(QObject* guiContext, QWebEngineProfile* profile,
                          FetchWindowSettings settings, ServiceClient& client,
                          FetchWindowUse use = FetchWindowUse::singleCheck);
    ~QtProductPageCapturer() override;
    PageCapture capture(const std::u16string& productPageUrl, std::stop_token stop) override;

    // The script fetched once per process; empty until a fetch succeeds.
    QString extractionScript(std::stop_token stop = {});

  private:
    QPointer<QObject> guiContext_;
    QWebEngineProfile* profile_;
    FetchWindowSettings settings_;
    ServiceClient& client_;
    FetchWindowUse use_;
    std::mutex scriptMutex_;
    QString extractionScript_;
    std::vector<QPointer<QWidget>> windows_;  // GUI thread only
};

}  // namespace wg
