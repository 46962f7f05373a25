#pragma once
// Process start: engine settings, the page library script, the main window.

#include <QObject>
#include <memory>

class QWebEngineProfile;

namespace wg {

class MainWindow;

// Engine switches that must be in place before the application object exists.
void prepareEngineEnvironment();

// Starts the program again and ends this copy; the new copy waits for this
// one and every other copy to end first (this one keeps running when the new
// copy cannot be started). Any thread.
void restartProgram();

class Startup : public QObject {
    Q_OBJECT
  public:
    Startup();
    ~Startup() override;
    bool startApplication();
    MainWindow* mainWindow() const { return window_.get(); }

  private:
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace wg
