#include "app/fetch_window.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "app/support_log.h"
#include "capture/fetch_rules.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "net/service_api.h"
#include "platform/config.h"
#include "platform/page_library.h"
#include "platform/settings.h"

namespace wg {

namespace {

constexpr int minFormWidth = 1024;
constexpr int minFormHeight = 630;
constexpr int viewTop = 39;
const QString libraryScriptName = QStringLiteral("wordguard-page-library");

QString q(const char16_t* s) {
    return QString::fromUtf16(s);
}

QPushButton* makeButton(QWidget* parent, const QString& caption, QRect geometry, bool shown) {
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(geometry);
    b->setVisible(shown);
    return b;
}

}  // namespace

FetchWindow::FetchWindow(QWebEngineProfile* profile, FetchWindowSettings settings,
                         std::u16string productPageUrl, QString extractionScript, QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      productPageUrl_(std::move(productPageUrl)),
      extractionScript_(std::move(extractionScript)) {
    BrowserOptions options;
    options.functionNames = {
        QString::fromUtf16(wire::fetchBridgeFunction.data(), wire::fetchBridgeFunction.size())};
    options.contextMenu = true;
    browser_ = new BrowserHost(profile, options, this);
    browser_->setObjectName(QStringLiteral("productView"));
    browser_->setGeometry(0, viewTop, 885, 598);
    // A page's new tab or window opens here, in this view.
    browser_->popupHandler = [](const QUrl&) { return PopupLoadHere; };

    auto* back = makeButton(this, q(u"回到宝贝页(如果当前显示的不是要检测的页面请点击此按钮)"),
                            {0, 6, 341, 32}, true);
    back->setObjectName(QStringLiteral("backToProduct"));
    auto* uaPage = makeButton(this, QStringLiteral("UA"), {877, 6, 43, 32}, false);
    uaPage->setObjectName(QStringLiteral("userAgentPage"));
    auto* devTools = makeButton(this, q(u"打开调试工具"), {923, 6, 104, 32}, false);
    devTools->setObjectName(QStringLiteral("devTools"));
    auto* notice = new QLabel(q(u"如果一直无法读取宝贝内容,请回到主界面联系客服反馈"), this);
    notice->setObjectName(QStringLiteral("notice"));
    notice->setGeometry(547, 10, 315, 24);
    notice->setAlignment(Qt::AlignCenter);
    notice->setAutoFillBackground(true);
    notice->setStyleSheet(
        QStringLiteral("QLabel { background-color: rgb(255,255,0); color: black; }"));
    switchButton_ = makeButton(this, q(uaSwitchOnCaption), {347, 6, 194, 32}, true);
    switchButton_->setObjectName(QStringLiteral("userAgentSwitch"));

    connect(back, &QPushButton::clicked, this,
            [this] { browser_->loadUrl(QString::fromStdU16String(productPageUrl_)); });
    connect(uaPage, &QPushButton::clicked, this, [this] {
        browser_->loadUrl(QString::fromStdString(userAgentInfoUrl(settings_.endpoints)));
    });
    connect(devTools, &QPushButton::clicked, this, [this] { browser_->showDevTools(); });
    connect(switchButton_, &QPushButton::clicked, this, &FetchWindow::onSwitchClicked);
    connect(browser_, &BrowserHost::loadEnd, this, [this](int, int) { injectExtractionScript(); });
    connect(browser_, &BrowserHost::scriptCall, this,
            [this](const BridgeCall& call, const QUrl&) { handleScriptCall(call); });

    if (readSettingIn(settings_.programDir, settingsFileName, wire::setting::desktopUserAgent) ==
        "1") {
        switchButton_->setText(q(u"关闭专属UA"));
    }
    installPageLibrary();
    browser_->loadUrl(QString::fromStdU16String(productPageUrl_));
}

void FetchWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    onSizeChanged();
}

void FetchWindow::onSizeChanged() {
    if (width() < minFormWidth || height() < minFormHeight) {
        resize(std::max(width(), minFormWidth), std::max(height(), minFormHeight));
        return;  // the resize comes back here with the new size
    }
    browser_->setGeometry(0, viewTop, width(), height() - viewTop);
}

void FetchWindow::installPageLibrary() {
    // jQuery goes in as each document is created, before the page's own
    // scripts, so a page that brings its own jQuery later keeps it with its
    // plugins. The script itself skips the two marketplaces' item pages, judged
    // on the address the document really has, after any redirect.
    const std::string source = pageLibraryInjection(pageLibraryScript(), settings_.endpoints);
    if (source.empty()) return;
    QWebEngineScript script;
    script.setName(libraryScriptName);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QString::fromUtf8(source.data(), static_cast<qsizetype>(source.size())));
    browser_->page()->scripts().insert(script);
}

void FetchWindow::injectExtractionScript() {
    browser_->runScript(extractionScript_);
}

void FetchWindow::handleScriptCall(const BridgeCall& call) {
    if (call.functionName != wire::fetchBridgeFunction) return;
    static const std::u16string empty;
    const std::u16string& command = call.arguments.empty() ? empty : call.arguments[0];
    if (command == wire::fetchCommand::close) {
        emit closeRequested();
    } else if (command == wire::fetchCommand::delivered) {
        capturedRecordJson_ = call.arguments.size() > 1 ? call.arguments[1] : empty;
        emit closeRequested();
    }
    // "gethtml" and anything else: the window stays as it is.
}

void FetchWindow::onSwitchClicked() {
    const bool turnOn = switchButton_->text() == q(uaSwitchOnCaption);
    // The switch takes effect through the settings file at the restart: when
    // it cannot be written, a restart would change nothing.
    if (!writeSettingIn(settings_.programDir, settingsFileName, wire::setting::desktopUserAgent,
                        turnOn ? "1" : "0")) {
        qCWarning(logFetch, "cannot write zsua to the settings file; no restart");
        return;
    }
    switchButton_->setText(q(turnOn ? uaSwitchOffCaption : uaSwitchOnCaption));
    if (settings_.restart) settings_.restart();
}

QtProductPageCapturer::QtProductPageCapturer(QObject* guiContext, QWebEngineProfile* profile,
                                             FetchWindowSettings settings, ServiceClient& client)
    : guiContext_(guiContext), profile_(profile), settings_(std::move(settings)), client_(client) {}

QString QtProductPageCapturer::extractionScript(std::stop_token stop) {
    // Fetched on the worker, so the window never waits on the network; kept
    // once it arrived, tried again by the next window while still empty.
    std::lock_guard lock(scriptMutex_);
    if (extractionScript_.isEmpty())
        extractionScript_ = QString::fromStdU16String(
            ServiceApi(client_).getExtractionScript(stop).value_or(std::u16string()));
    return extractionScript_;
}

QtProductPageCapturer::~QtProductPageCapturer() {
    for (const auto& window : windows_) delete window.data();
}

namespace {

// The worker's side of one capture: the answer, once, from whichever comes
// first — the window closing or the worker's stop.
struct CaptureWait {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::u16string answer;

    void finish(std::u16string value) {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
        answer = std::move(value);
        answered.notify_all();
    }
};

}  // namespace

PageCapture QtProductPageCapturer::capture(const std::u16string& productPageUrl,
                                           std::stop_token stop) {
    const PageCapture cancelled{{}, PageFailure::cancelled};
    if (stop.stop_requested()) return cancelled;
    const QString script = extractionScript(stop);
    if (stop.stop_requested()) return cancelled;
    auto wait = std::make_shared<CaptureWait>();
    QObject* context = guiContext_.data();
    if (!context) return cancelled;
    const bool posted = QMetaObject::invokeMethod(
        context,
        [this, wait, productPageUrl, script] {
            auto* dialog = new QDialog(nullptr, Qt::Window);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowTitle(QString());
            windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                          [](const QPointer<QWidget>& w) { return w.isNull(); }),
                           windows_.end());
            windows_.emplace_back(dialog);
            auto* form = new FetchWindow(profile_, settings_, productPageUrl, script, dialog);
            form->setGeometry(0, 0, minFormWidth, minFormHeight);
            auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), dialog);
            QObject::connect(esc, &QShortcut::activated, dialog, &QDialog::close);
            QObject::connect(form, &FetchWindow::closeRequested, dialog, &QDialog::close);
            // The form follows the dialog's client area, and its own rule may enlarge it.
            struct Follower : QObject {
                FetchWindow* form;
                bool eventFilter(QObject* o, QEvent* e) override {
                    if (e->type() == QEvent::Resize) form->resize(static_cast<QWidget*>(o)->size());
                    return false;
                }
            };
            auto* follower = new Follower;
            follower->form = form;
            follower->setParent(dialog);
            dialog->installEventFilter(follower);
            QObject::connect(dialog, &QDialog::finished, dialog,
                             [wait, form](int) { wait->finish(form->capturedRecordJson()); });
            // A window deleted without closing (the program ends) still answers.
            QObject::connect(dialog, &QObject::destroyed, [wait] { wait->finish({}); });
            dialog->resize(960, 600);
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect frame = dialog->frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                dialog->move(frame.topLeft());
            }
            dialog->show();
        },
        Qt::QueuedConnection);
    if (!posted) return cancelled;
    std::stop_callback onStop(stop, [wait] { wait->finish({}); });
    std::unique_lock lock(wait->mutex);
    wait->answered.wait(lock, [&] { return wait->done; });
    if (stop.stop_requested()) return cancelled;
    if (wait->answer.empty()) return {{}, PageFailure::closed};
    return {wait->answer};
}

}  // namespace wg
