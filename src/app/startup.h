#pragma once
// Process start: engine settings, the page library script, the main window.

#include <QObject>
#include <memory>

class QWebEngineProfile;

namespace wg {

class rg_WoDeZhuChuangKou;

// Engine switches that must be in place before the application object exists.
void prepareEngineEnvironment();

// Starts the program again and ends this copy; the new copy waits for this
// one and every other copy to end first (this one keeps running when the new
// copy cannot be started). Any thread.
void restartProgram();

class rg_QiDongLei : public QObject {
    Q_OBJECT
  public:
    rg_QiDongLei();
    ~rg_QiDongLei() override;
    bool startApplication();
    rg_WoDeZhuChuangKou* mainWindow() const { return window_.get(); }

  private:
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<rg_WoDeZhuChuangKou> window_;
};

}  // namespace wg
