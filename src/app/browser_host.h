#pragma once
// The embedded browser as the windows use it: one view with registered page
// functions, the operations the windows call and the events they handle.

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "page/bridge_call.h"

class QWebEngineProfile;
class QWebEngineView;
class QWebEnginePage;
class QWebChannel;

namespace wg {

class BridgeEndpoint;

struct BrowserOptions {
    QStringList functionNames;  // globals defined in every page of the view
    QColor background{56, 56, 56};
    bool contextMenu = false;
    bool scriptWindows = false;
};

// Popup answers, as the windows give them.
enum PopupAnswer { PopupLoadHere = 1, PopupDrop = -1 };

class BrowserHost : public QWidget {
    Q_OBJECT
  public:
    BrowserHost(QWebEngineProfile* profile, BrowserOptions options, QWidget* parent);
    ~BrowserHost() override;

    // Main frame navigates. Safe from any thread.
    void loadUrl(const QString& address);
    // Runs code in the main frame, no result. Safe from any thread.
    void runScript(const QString& code);
    // Runs code only while the document of that generation is shown (anyPage:
    // whichever is). Safe from any thread.
    void runScriptIn(PageGeneration generation, const QString& code);
    // The document shown now: counts up with every main-frame load. GUI thread.
    PageGeneration pageGeneration() const { return generation_; }
    // Opens the engine's developer tools for this view in a window of their own.
    void showDevTools();

    QWebEngineView* view() const { return view_; }
    QWebEnginePage* page() const;

    // Answer for a new-window request; unset drops every request.
    std::function<int(const QUrl&)> popupHandler;

  signals:
    // A registered function was called from the main frame; pageUrl is the
    // main frame's address at that moment.
    void scriptCall(const wg::BridgeCall& call, const QUrl& pageUrl);
    void browserCreated();
    void addressChanged(const QString& address, int frameId);
    void loadStart(int frameId);
    void loadEnd(int frameId, int httpStatus);
    // The page's renderer process ended abnormally (crashed, killed); the
    // view shows nothing until something is loaded again.
    void rendererEnded();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    friend class BridgeEndpoint;
    void deliverCall(const QString& token, const QString& name, const QStringList& args);
    QString bootstrapScript() const;
    void installBootstrapScript();

    BrowserOptions options_;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    BridgeEndpoint* endpoint_ = nullptr;
    QPointer<QWebEngineView> devTools_;
    QString token_;
    bool created_ = false;
    PageGeneration generation_ = anyPage;
};

// The object the page's functions talk to over the web channel.
class BridgeEndpoint : public QObject {
    Q_OBJECT
  public:
    explicit BridgeEndpoint(BrowserHost* host) : QObject(host), host_(host) {}
  public slots:
    void call(const QString& token, const QString& name, const QStringList& args);

  private:
    BrowserHost* host_;
};

}  // namespace wg
