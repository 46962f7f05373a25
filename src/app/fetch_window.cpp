#include "app/fetch_window.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <algorithm>
#include <charconv>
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

PageCapture failedWith(PageFailure why, std::string detail = {}) {
    PageCapture out;
    out.failure = why;
    out.detail = std::move(detail);
    return out;
}

QPushButton* makeButton(QWidget* parent, const QString& caption, QRect geometry, bool shown) {
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(geometry);
    b->setVisible(shown);
    return b;
}

}  // namespace

std::chrono::milliseconds pageTimeoutIn(const std::filesystem::path& programDir) {
    const std::string setting =
        readSettingIn(programDir, settingsFileName, wire::setting::pageTimeout);
    const std::string_view text = trimmed(setting);
    long long seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 1 ||
        seconds > longestPageTimeout.count())
        return defaultPageTimeout;
    return std::chrono::seconds(seconds);
}

std::optional<PageCapture> failedLoad(const QWebEngineLoadingInfo& info) {
    using Info = QWebEngineLoadingInfo;
    const bool failed = info.status() == Info::LoadFailedStatus;
    if (!failed && !(info.status() == Info::LoadSucceededStatus && info.isErrorPage()))
        return std::nullopt;
    PageCapture out;
    out.detail = (QString::number(info.errorCode()) + QLatin1Char(' ') + info.errorString())
                     .trimmed()
                     .toStdString();
    switch (info.errorDomain()) {
        case Info::HttpStatusCodeDomain:
            out.failure = PageFailure::httpStatus;
            out.httpStatus = info.errorCode();
            break;
        case Info::ConnectionErrorDomain:
        case Info::DnsErrorDomain:
            out.failure = PageFailure::unreachable;
            break;
        default:
            // Certificates, broken answers, anything else the engine shows its page for.
            out.failure = PageFailure::errorPage;
            break;
    }
    return out;
}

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
    connect(browser_->page(), &QWebEnginePage::loadingChanged, this,
            &FetchWindow::onLoadingChanged);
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

void FetchWindow::onLoadingChanged(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        loading_ = true;
        return;
    }
    loading_ = false;
    if (auto failure = failedLoad(info)) {
        // An error page is no product: its script must not deliver it as one.
        qCWarning(logFetch, "the product page did not load: %s", failure->detail.c_str());
        finish(std::move(*failure));
        return;
    }
    injectExtractionScript();
}

void FetchWindow::startDeadline(std::chrono::milliseconds bound) {
    bound_ = bound;
    if (!deadline_) {
        deadline_ = new QTimer(this);
        deadline_->setSingleShot(true);
        connect(deadline_, &QTimer::timeout, this, &FetchWindow::onDeadline);
    }
    deadline_->start(bound);
}

void FetchWindow::onDeadline() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound_).count();
    PageCapture out;
    // Still loading: the page never came; loaded: its script never delivered.
    out.failure = loading_ ? PageFailure::timeout : PageFailure::noData;
    out.detail =
        (loading_ ? "still loading after " : "no data after ") + std::to_string(seconds) + " s";
    qCWarning(logFetch, "the product page gave up: %s", out.detail.c_str());
    finish(std::move(out));
}

void FetchWindow::finish(PageCapture outcome) {
    // The capture takes the first end; the form itself reports each one.
    outcome_ = std::move(outcome);
    if (deadline_) deadline_->stop();
    emit closeRequested();
}

void FetchWindow::handleScriptCall(const BridgeCall& call) {
    if (call.functionName != wire::fetchBridgeFunction) return;
    static const std::u16string empty;
    const std::u16string& command = call.arguments.empty() ? empty : call.arguments[0];
    if (command == wire::fetchCommand::close) {
        // The page's script gave up on this page.
        finish(failedWith(PageFailure::noData, "the page script closed the window"));
    } else if (command == wire::fetchCommand::delivered) {
        capturedRecordJson_ = call.arguments.size() > 1 ? call.arguments[1] : empty;
        if (capturedRecordJson_.empty())
            finish(failedWith(PageFailure::noData, "the page script delivered nothing"));
        else
            finish(PageCapture{capturedRecordJson_, std::nullopt, 0, {}});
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
                                             FetchWindowSettings settings, ServiceClient& client,
                                             FetchWindowUse use)
    : guiContext_(guiContext),
      profile_(profile),
      settings_(std::move(settings)),
      client_(client),
      use_(use) {}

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

// One capture, shared by the worker and the GUI thread: the answer, once,
// from whichever comes first — the window ending, the worker's stop or the
// worker's own last-resort bound.
struct CaptureWait {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    PageCapture answer;
    QPointer<QDialog> dialog;  // GUI thread only

    void finish(PageCapture value) {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
        answer = std::move(value);
        answered.notify_all();
    }
    bool finished() {
        std::lock_guard lock(mutex);
        return done;
    }
};

// Closes the capture's window, if it is (still) open, on the GUI thread.
void closeWindowOf(QObject* context, const std::shared_ptr<CaptureWait>& wait) {
    QMetaObject::invokeMethod(
        context,
        [wait] {
            if (wait->dialog) wait->dialog->close();
        },
        Qt::QueuedConnection);
}

}  // namespace

PageCapture QtProductPageCapturer::capture(const std::u16string& productPageUrl,
                                           std::stop_token stop) {
    const PageCapture cancelled = failedWith(PageFailure::cancelled);
    if (stop.stop_requested()) return cancelled;
    const QString script = extractionScript(stop);
    if (stop.stop_requested()) return cancelled;
    QObject* context = guiContext_.data();
    if (!context) return cancelled;
    const std::chrono::milliseconds bound = pageTimeoutIn(settings_.programDir);
    const bool shown =
        use_ == FetchWindowUse::singleCheck || readSettingIn(settings_.programDir, settingsFileName,
                                                             wire::setting::watchBatchPages) == "1";
    auto wait = std::make_shared<CaptureWait>();
    const bool posted = QMetaObject::invokeMethod(
        context,
        [this, wait, productPageUrl, script, bound, shown] {
            if (wait->finished()) return;  // stopped before the window came up
            auto* dialog = new QDialog(nullptr, Qt::Window);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // Pages come up while the seller works in the main window: never take the focus.
            dialog->setAttribute(Qt::WA_ShowWithoutActivating);
            dialog->setWindowTitle(QString());
            wait->dialog = dialog;
            windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                          [](const QPointer<QWidget>& w) { return w.isNull(); }),
                           windows_.end());
            windows_.emplace_back(dialog);
            auto* form = new FetchWindow(profile_, settings_, productPageUrl, script, dialog);
            form->setGeometry(0, 0, minFormWidth, minFormHeight);
            auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), dialog);
            QObject::connect(esc, &QShortcut::activated, dialog, &QDialog::close);
            // Answered here, not only at `finished`: a dialog never shown closes without it.
            QObject::connect(form, &FetchWindow::closeRequested, dialog, [wait, form, dialog] {
                wait->finish(form->outcome().value_or(failedWith(PageFailure::closed)));
                dialog->close();
            });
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
            QObject::connect(dialog, &QDialog::finished, dialog, [wait, form](int) {
                wait->finish(form->outcome().value_or(failedWith(PageFailure::closed)));
            });
            // A window deleted without closing (the program ends) still answers.
            QObject::connect(dialog, &QObject::destroyed,
                             [wait] { wait->finish(failedWith(PageFailure::closed)); });
            form->startDeadline(bound);
            dialog->resize(960, 600);
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect frame = dialog->frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                dialog->move(frame.topLeft());
            }
            if (shown) {
                dialog->show();
            } else {
                // Out of sight, the engine would throttle the page's timers to
                // one a second and the extraction would crawl: the page itself
                // counts as visible while its window stays hidden.
                form->browser()->page()->setVisible(true);
            }
        },
        Qt::QueuedConnection);
    if (!posted) return cancelled;
    {
        // A stop closes the window at once; the check goes on without it.
        std::stop_callback onStop(stop, [wait, context] {
            wait->finish(failedWith(PageFailure::cancelled));
            closeWindowOf(context, wait);
        });
        std::unique_lock lock(wait->mutex);
        // The window keeps the bound; this is for a GUI thread that never got to it.
        const auto lastResort = bound + std::chrono::seconds(10);
        if (!wait->answered.wait_for(lock, lastResort, [&] { return wait->done; })) {
            lock.unlock();
            wait->finish(failedWith(PageFailure::timeout, "the window never answered"));
            closeWindowOf(context, wait);
        }
    }
    std::lock_guard lock(wait->mutex);
    return wait->answer;
}

}  // namespace wg
