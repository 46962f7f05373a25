/*
 * Wraps one web engine view and links the page's scripts with the application. A bootstrap script,
 * put into the main frame at document creation, defines the registered functions; a call to one
 * goes over the web channel to BridgeEndpoint, then to deliverCall, which checks it and emits
 * scriptCall. In the other direction, loadUrl and the runScript methods move to the widget's
 * thread before they touch the page. A generation number, raised when a load starts or the
 * renderer ends, lets runScriptIn drop code meant for an earlier document.
 */
#include "app/browser_host.h"

#include <QFile>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/support_log.h"
#include "page/page_scripts.h"

namespace wg {

namespace {

// Four 64-bit numbers from the system's generator in hex, without padding, so the length varies up
// to 64 digits.
QString randomToken() {
    QString t;
    for (int i = 0; i < 4; ++i) t += QString::number(QRandomGenerator::system()->generate64(), 16);
    return t;
}

// Gives the text as a JavaScript literal, so that it can be pasted into script source.
QString scriptString(const QString& s) {
    return QString::fromStdU16String(jsStringLiteral(s.toStdU16String()));
}

}  // namespace

void BridgeEndpoint::call(const QString& token, const QString& name, const QStringList& args) {
    host_->deliverCall(token, name, args);
}

// The token is set in the initializer list because installBootstrapScript() below writes it into
// the script's source.
BrowserHost::BrowserHost(QWebEngineProfile* profile, BrowserOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), token_(randomToken()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    auto* page = new QWebEnginePage(profile, view_);
    view_->setPage(page);
    layout->addWidget(view_);

    page->setBackgroundColor(options_.background);
    view_->setContextMenuPolicy(options_.contextMenu ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    auto* s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, options_.scriptWindows);

    channel_ = new QWebChannel(this);
    endpoint_ = new BridgeEndpoint(this);
    channel_->registerObject(QStringLiteral("wgBridge"), endpoint_);
    // The channel has to live in the same world as the bootstrap script, which gives up when it
    // finds no qt.webChannelTransport there.
    page->setWebChannel(channel_, QWebEngineScript::MainWorld);

    installBootstrapScript();

    connect(page, &QWebEnginePage::urlChanged, this,
            [this](const QUrl& url) { emit addressChanged(url.toString(QUrl::FullyEncoded), -1); });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            // Raised before the signal, so a slot of loadStart that asks for pageGeneration()
            // already gets the new document's number.
            ++generation_;
            emit loadStart(-1);
        } else {
            // An HTTP error keeps its own code, such as 404. Otherwise a finished load counts as
            // 200, and one that failed without an HTTP answer, for instance on a host name that
            // does not resolve, as 0.
            const int status =
                info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
                    ? info.errorCode()
                    : (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ? 200 : 0);
            if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                // Without the query: an address may carry a page's own keys.
                qCWarning(logBrowser).noquote()
                    << "load failed:"
                    << info.url().toString(QUrl::RemoveQuery | QUrl::RemoveFragment |
                                           QUrl::RemoveUserInfo)
                    << "error" << info.errorCode() << info.errorString();
            }
            emit loadEnd(-1, status);
        }
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                // Whatever the old document was asked to do is gone with it.
                ++generation_;
                if (status != QWebEnginePage::NormalTerminationStatus) {
                    qCWarning(logBrowser)
                        << "the page's renderer process ended, status" << static_cast<int>(status);
                    emit rendererEnded();
                }
            });
    connect(page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) {
                const int answer = popupHandler ? popupHandler(request.requestedUrl()) : PopupDrop;
                // The bare name page would mean the constructor's local variable, which the lambda
                // does not capture; hence this->page().
                if (answer == PopupLoadHere) this->page()->load(request.requestedUrl());
                // Anything else: not adopted, so nothing opens.
            });
}

BrowserHost::~BrowserHost() {
    // The tools window has no parent, so Qt does not delete it along with this widget. The
    // QPointer is null if the user has closed it already.
    if (devTools_) devTools_->deleteLater();
}

QWebEnginePage* BrowserHost::page() const {
    return view_->page();
}

void BrowserHost::installBootstrapScript() {
    // The page functions exist from the start of every document of the main
    // frame; frames of other documents get none.
    auto& scripts = page()->scripts();
    // Removing earlier scripts of this name keeps a repeated call from defining the functions
    // twice.
    for (const auto& old : scripts.find(QStringLiteral("wordguard-bridge"))) scripts.remove(old);
    QWebEngineScript script;
    script.setName(QStringLiteral("wordguard-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bootstrapScript());
    scripts.insert(script);
}

// Builds the script's source. Calls made before the channel is ready wait in pending and are sent
// in order once it is. The page's function returns '' at once, as the channel is asynchronous, and
// an argument that is not a string becomes '': f('a', 5) arrives as "a" and "". The undefined
// module keeps the library from exporting itself to a page's own module object. The one arg() call
// fills all three places in a single pass, so a percent sign in the library's text is not taken
// for a placeholder.
QString BrowserHost::bootstrapScript() const {
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    f.open(QIODevice::ReadOnly);
    const QString channelJs = QString::fromUtf8(f.readAll());
    QStringList names;
    for (const auto& n : options_.functionNames) names << scriptString(n);
    // The channel library runs inside the closure so the page's globals stay
    // its own; the token never becomes visible to the page.
    return QStringLiteral(
               "(function(){\n"
               "if (typeof qt === 'undefined' || !qt.webChannelTransport) return;\n"
               "var module = undefined;\n%1\n"
               "var token = %2, bridge = null, pending = [];\n"
               "new QWebChannel(qt.webChannelTransport, function(ch) {\n"
               "  bridge = ch.objects.wgBridge;\n"
               "  for (var i = 0; i < pending.length; ++i) bridge.call(token, pending[i][0], "
               "pending[i][1]);\n"
               "  pending = null;\n"
               "});\n"
               "[%3].forEach(function(name) {\n"
               "  var fn = function() {\n"
               "    var args = [];\n"
               "    for (var i = 0; i < arguments.length; ++i)\n"
               "      args.push(typeof arguments[i] === 'string' ? arguments[i] : '');\n"
               "    if (bridge) bridge.call(token, name, args); else pending.push([name, args]);\n"
               "    return '';\n"
               "  };\n"
               "  window[name] = fn;\n"
               "});\n"
               "})();\n")
        .arg(channelJs, scriptString(token_), names.join(QLatin1Char(',')));
}

void BrowserHost::deliverCall(const QString& token, const QString& name, const QStringList& args) {
    // The page shares its world with the channel and could reach the endpoint directly, so a call
    // without the token or with an unregistered name is dropped silently.
    if (token != token_ || !options_.functionNames.contains(name)) return;
    BridgeCall call;
    call.functionName = name.toStdU16String();
    for (const auto& a : args) call.arguments.push_back(a.toStdU16String());
    emit scriptCall(call, page()->url());
}

void BrowserHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times; browserCreated goes out on the first one alone.
    if (!created_) {
        created_ = true;
        emit browserCreated();
    }
}

void BrowserHost::loadUrl(const QString& address) {
    // Page objects belong to the GUI thread. From another thread the call queues itself with a
    // copy of its arguments and returns before anything has loaded; Qt discards it if this widget
    // is destroyed first.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, address] { loadUrl(address); }, Qt::QueuedConnection);
        return;
    }
    page()->load(QUrl(address));
}

void BrowserHost::runScript(const QString& code) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, code] { runScript(code); }, Qt::QueuedConnection);
        return;
    }
    page()->runJavaScript(code, QWebEngineScript::MainWorld);
}

void BrowserHost::runScriptIn(PageGeneration generation, const QString& code) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, generation, code] { runScriptIn(generation, code); },
            Qt::QueuedConnection);
        return;
    }
    // Tested after the change of thread, so it compares with the document shown when the code
    // would run. Code queued for generation 3 is dropped if a load has since made it 4.
    if (generation != anyPage && generation != generation_) return;
    page()->runJavaScript(code, QWebEngineScript::MainWorld);
}

void BrowserHost::showDevTools() {
    // Closing the window deletes it and clears the QPointer, so the next call builds a new one;
    // while it is open, it is just raised.
    if (!devTools_) {
        devTools_ = new QWebEngineView();
        devTools_->setAttribute(Qt::WA_DeleteOnClose);
        devTools_->setWindowTitle(QStringLiteral("开发者工具"));
        auto* p = new QWebEnginePage(page()->profile(), devTools_);
        devTools_->setPage(p);
        page()->setDevToolsPage(p);
        devTools_->resize(1000, 700);
    }
    devTools_->show();
    devTools_->raise();
}

}  // namespace wg
