#pragma once
// The source-fetch window: a product page in a browser view of its own, where
// jQuery and the service's extraction script run and hand the page's data
// back through the page function "lygetjs".

#include <QDialog>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/browser_host.h"
#include "capture/product_record.h"
#include "net/service_client.h"
#include "platform/config.h"

class QLabel;
class QPushButton;
class QWebEngineProfile;

namespace wg {

inline constexpr const char16_t* uaSwitchOnCaption = u"(验证无法通过时)启用专属UA";
inline constexpr const char16_t* uaSwitchOffCaption = u"(验证无法通过时)关闭专属UA";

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

    FetchWindowSettings settings_;
    std::u16string productPageUrl_;
    std::u16string capturedRecordJson_;
    QString extractionScript_;
    BrowserHost* browser_ = nullptr;
    QPushButton* switchButton_ = nullptr;
};

// Opens the fetch window on the GUI thread for a check worker and waits until
// it closes or the worker is told to stop. The main window stays usable
// meanwhile. Created and destroyed on the GUI thread; destroying it closes
// the windows still open.
class QtProductPageCapturer : public ProductPageCapturer {
  public:
    QtProductPageCapturer(QObject* guiContext, QWebEngineProfile* profile,
                          FetchWindowSettings settings, ServiceClient& client);
    ~QtProductPageCapturer() override;
    PageCapture capture(const std::u16string& productPageUrl, std::stop_token stop) override;

    // The script fetched once per process; empty until a fetch succeeds.
    QString extractionScript(std::stop_token stop = {});

  private:
    QPointer<QObject> guiContext_;
    QWebEngineProfile* profile_;
    FetchWindowSettings settings_;
    ServiceClient& client_;
    std::mutex scriptMutex_;
    QString extractionScript_;
    std::vector<QPointer<QWidget>> windows_;  // GUI thread only
};

}  // namespace wg
