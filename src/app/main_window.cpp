/*
 * Ties the browser view that shows the interface page to the core that does the work. Calls from
 * the page pass a trust check and are dispatched to the window's handlers, most of which hand them
 * to the core. Requests with a later answer carry the page generation that was current when they
 * were made. Scripts travel the other way through a mutex-guarded poster shared with the core,
 * which may post from any thread. The poster is attached once the view exists, and is detached
 * before the core shuts down.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QResizeEvent>
#include <QUrl>

#include "app/fetch_window.h"
#include "app/startup.h"
#include "common/text.h"
#include "common/wire_names.h"
#include "imaging/qt_image_codec.h"
#include "page/interface_page.h"
#include "page/page_scripts.h"
#include "page/trust.h"
#include "platform/config.h"
#include "platform/launch.h"

namespace wg {

void PageScriptPoster::attach(BrowserHost* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
}

// Waits for a post in progress to leave the mutex; scripts that come later are dropped.
void PageScriptPoster::detach() {
    std::lock_guard lock(mutex_);
    host_ = nullptr;
}

void PageScriptPoster::runPageScript(const std::u16string& script) {
    runPageScriptIn(anyPage, script);
}

void PageScriptPoster::runPageScriptIn(PageGeneration generation, const std::u16string& script) {
    // Converted before the lock is taken, so the mutex covers only the host check and the posting.
    const QString code = QString::fromStdU16String(script);
    // Held while posting, so the window cannot go away in between; a posted
    // call whose receiver is deleted later is dropped by Qt.
    std::lock_guard lock(mutex_);
    // Null before attach and after detach: the script is dropped and the caller is not told.
    if (!host_) return;
    BrowserHost* host = host_;
    // Queued even when the caller is already on the GUI thread, so the script has not run when
    // this returns. The lambda owns its copy of the code.
    QMetaObject::invokeMethod(
        host, [host, generation, code] { host->runScriptIn(generation, code); },
        Qt::QueuedConnection);
}

namespace {

// Runs in the constructor's initialiser list with programDir_ and poster_, so both must be
// declared before core_ in the class. No host is attached yet, and a script posted while the core
// is being built is lost.
AppCoreOptions coreOptions(const std::filesystem::path& programDir,
                           std::shared_ptr<PageScriptSink> page) {
    AppCoreOptions o;
    o.programDir = programDir;
    o.endpoints = endpoints();  // read once here; the window asks the core from then on
    o.page = std::move(page);
    o.codec = std::make_shared<QtImageCodec>();
    return o;
}

}  // namespace

MainWindow::MainWindow(QWebEngineProfile* profile, std::filesystem::path programDir,
                       std::shared_ptr<DesktopLauncher> launcher)
    : programDir_(std::move(programDir)),
      launcher_(std::move(launcher)),
      poster_(std::make_shared<PageScriptPoster>()),
      core_(std::make_unique<AppCore>(coreOptions(programDir_, poster_))) {
    setWindowTitle(
        QString::fromUtf8(productTitle.data(), static_cast<qsizetype>(productTitle.size())));
    QIcon icon(QStringLiteral(":/wordguard/app-icon.png"));
    if (!icon.isNull()) setWindowIcon(icon);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    BrowserOptions options;
    options.functionNames = {
        QString::fromUtf16(wire::mainBridgeFunction.data(), wire::mainBridgeFunction.size())};
    options.background = QColor(192, 192, 192);
    browser_ = new BrowserHost(profile, options, this);
    browser_->setGeometry(0, 0, 960, 520);
    browser_->popupHandler = [](const QUrl&) { return PopupDrop; };
    poster_->attach(browser_);

    saver_ = new ReportSaver(this, profile, *core_, poster_);

    connect(browser_, &BrowserHost::scriptCall, this, &MainWindow::onBrowserScriptCall);
    // The first load starts from this signal, not from the constructor.
    connect(browser_, &BrowserHost::browserCreated, this, &MainWindow::loadInterfacePage);
    connect(browser_, &BrowserHost::addressChanged, this,
            [this](const QString& address, int) { applyAppMarker(address); });
    connect(browser_, &BrowserHost::rendererEnded, this, &MainWindow::onRendererEnded);

    // Comes after the view is created, because the resize handler uses browser_ without a null
    // check.
    resize(clientWidth, clientHeight);
    createDataDirectories(core_->dirs());

    // Without OCR no capturer is set. The two capturers share the profile and the client, but each
    // keeps its own extraction script and window list. Passing this as their context makes the
    // product windows open on the window's thread.
    if (core_->ocr()) {
        FetchWindowSettings fetch{programDir_, core_->endpoints(), [] { restartProgram(); }};
        core_->setProductPageCapturer(
            std::make_unique<QtProductPageCapturer>(this, profile, fetch, core_->client()),
            std::make_unique<QtProductPageCapturer>(this, profile, fetch, core_->client(),
                                                    FetchWindowUse::batch));
    }
}

MainWindow::~MainWindow() {
    // Comes first so that scripts posted by jobs that are still ending are dropped. The poster may
    // outlive the window, since the core and the saver share it.
    poster_->detach();
    // Jobs end before the window's parts go: they may still wait on a
    // product page window or post to the view.
    core_->shutdown();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    onWindowResized();
}

// Quits explicitly because product page windows have no parent: one still on screen would keep the
// program running after this window closed. The quit is queued, so the close event is finished
// first.
void MainWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
}

void MainWindow::onWindowResized() {
    // The outer size includes the frame; the window manager may not honour
    // the minimum, so it is enforced here on every change.
    const QRect outer = frameGeometry();
    // Qt's minimum applies to the client area, so the frame is subtracted. With a frame 10 pixels
    // wider than the client area, the client minimum is minOuterWidth - 10. It is worked out on
    // each resize because the frame can be unknown until the window is shown.
    const int frameW = outer.width() - width();
    const int frameH = outer.height() - height();
    setMinimumSize(minOuterWidth - frameW, minOuterHeight - frameH);
    if (outer.width() < minOuterWidth || outer.height() < minOuterHeight) {
        // This may re-enter through resizeEvent, but the size then meets the minimum and the
        // branch is not taken again. Only the dimension that is too small grows.
        resize(std::max(width(), minOuterWidth - frameW),
               std::max(height(), minOuterHeight - frameH));
    }
    browser_->setGeometry(0, 0, width(), height());
}

// A local interface page takes precedence over the service's. This also serves as the reload after
// the page's process ended.
void MainWindow::loadInterfacePage() {
    if (hasLocalInterfacePage(programDir_)) {
        const QString local =
            QString::fromStdString((core_->dirs().localPageDir / "index.html").string());
        QUrl url = QUrl::fromLocalFile(local);
        // Set as a query on the URL, because a question mark inside the path given to
        // fromLocalFile would be encoded as part of the file name.
        url.setQuery(QStringLiteral("bb=") +
                     QString::fromUtf8(appVersion.data(), appVersion.size()));
        browser_->loadUrl(url.toString(QUrl::FullyEncoded));
        return;
    }
    browser_->loadUrl(QString::fromStdString(core_->endpoints().interfacePageUrl));
}

void MainWindow::onRendererEnded() {
    // The page's process crashed or was killed: show the interface page
    // again rather than a blank window, and tell the user why it reloads.
    loadInterfacePage();
    // Opened without blocking, so the reload carries on behind the box, which deletes itself when
    // closed.
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("信息:"),
                        QStringLiteral("页面意外退出，已重新载入。"), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("rendererEndedNotice"));
    box->open();
}

void MainWindow::applyAppMarker(const QString& address) {
    // Loading the marked address changes the address and leads back here, so appMarkedAddress must
    // return nothing for one that already carries the marker; otherwise the page would reload
    // endlessly.
    if (auto marked = appMarkedAddress(address.toStdString(), core_->endpoints())) {
        browser_->loadUrl(QString::fromStdString(*marked));
    }
}

// Judges the address of the calling page before anything is dispatched; a call from an untrusted
// page is dropped without an answer.
void MainWindow::onBrowserScriptCall(const BridgeCall& call, const QUrl& pageUrl) {
    PageLocation where;
    where.scheme = pageUrl.scheme().toLower().toStdString();
    where.host = pageUrl.host().toLower().toStdString();
    where.port = pageUrl.port(-1);
    if (pageUrl.isLocalFile()) where.localFile = pageUrl.toLocalFile().toStdString();
    if (!isTrustedPage(where, core_->endpoints(), core_->dirs().localPageDir)) return;
    // Set before the dispatch, because pageReady reads it while the call is being handled.
    callFromLocalPage_ = !where.localFile.empty();
    onScriptCall(call, *this);
}

void MainWindow::navigate(const std::u16string& address) {
    browser_->loadUrl(QString::fromStdU16String(address));
}

void MainWindow::openExternal(const std::u16string& target) {
    // The qualifier picks the free function; the bare name would find this member and recurse.
    if (wg::openExternal(target, *launcher_)) return;
    poster_->runPageScript(
        pageCallScript(wire::pageFunction::openFailed, {openFailedMessage(target)}));
}

void MainWindow::closeWithMessage(const std::u16string& message) {
    // The box runs its own event loop, in which the focused widget may be deleted; the QPointer
    // then turns null.
    QPointer<QWidget> previous = QApplication::focusWidget();
    {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息:"),
                        QString::fromStdU16String(message), QMessageBox::Ok, this);
        box.exec();
    }
    if (previous) previous->setFocus();
    close();
    QApplication::quit();
}

void MainWindow::showDevTools() {
    browser_->showDevTools();
}

void MainWindow::pageReady(const std::u16string& userId, const std::u16string& loginKey) {
    // The batch states that follow belong to this document.
    core_->pageReady(userId, loginKey, browser_->pageGeneration(), callFromLocalPage_);
}

void MainWindow::replaceWordList(WordListId list, const std::u16string& json) {
    core_->replaceWordList(list, json);
}

void MainWindow::replaceAllowPhrases(AllowListId list, const std::u16string& json) {
    core_->replaceAllowPhrases(list, json);
}

namespace {

// Goes by the suffix, not the content, and ignores case: "A.JPG" gives "jpg" and passes, while a
// folder named "x.png" does not.
bool isPictureFile(const QFileInfo& file) {
    static const QStringList suffixes = {QStringLiteral("png"),  QStringLiteral("jpg"),
                                         QStringLiteral("jpeg"), QStringLiteral("gif"),
                                         QStringLiteral("webp"), QStringLiteral("bmp")};
    return file.isFile() && suffixes.contains(file.suffix().toLower());
}

std::vector<std::filesystem::path> pickPictures(QWidget* parent, const QString& mode) {
    std::vector<std::filesystem::path> out;
    const QString filter = QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp)");
    QStringList files;
    // Any mode other than "folder" opens the file dialog. Cancelling either dialog gives an empty
    // list.
    if (mode == QLatin1String("folder")) {
        const QString folder =
            QFileDialog::getExistingDirectory(parent, QStringLiteral("选择图片文件夹"));
        if (folder.isEmpty()) return out;
        // The folder's own pictures, in name order; not its subfolders.
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
            if (isPictureFile(f)) files << f.absoluteFilePath();
    } else {
        files =
            QFileDialog::getOpenFileNames(parent, QStringLiteral("选择图片"), QString(), filter);
    }
    // Checked again because the dialog's filter does not guarantee what comes back; files that are
    // not pictures are skipped silently.
    for (const QString& f : files)
        if (isPictureFile(QFileInfo(f))) out.emplace_back(f.toStdU16String());
    return out;
}

}  // namespace

// Only picking images is handled here, since it needs a dialog; other commands go to the core
// unchanged.
void MainWindow::batch(BatchCommand command) {
    const auto* pick = std::get_if<batchcommand::PickImages>(&command);
    if (!pick) {
        core_->batchCommand(command);
        return;
    }
    const QString mode = QString::fromStdU16String(pick->mode);
    // A chooser set in pictureChooser_ replaces the dialogs. An empty choice is still passed on to
    // the core.
    core_->stageBatchImages(pictureChooser_ ? pictureChooser_(mode) : pickPictures(this, mode));
}

void MainWindow::saveReport(ReportSaveRequest request) {
    // The generation is read now, before a later navigation can change it.
    saver_->save(std::move(request), browser_->pageGeneration());
}

void MainWindow::startCheck(CheckRequest request) {
    // The answer belongs to the document that asked.
    core_->startCheck(std::move(request), browser_->pageGeneration());
}

void MainWindow::cancelCheck() {
    core_->cancelCheck();
}

void MainWindow::ensureOcrToken() {
    core_->ensureOcrToken();
}

void MainWindow::reportLibraryState() {
    core_->reportLibraryState();
}

void MainWindow::retryLibraries() {
    core_->retryLibraries();
}

void MainWindow::startAnalysis(AnalysisRequest request) {
    core_->startAnalysis(std::move(request), browser_->pageGeneration());
}

}  // namespace wg
