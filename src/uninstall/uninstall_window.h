#pragma once
// The uninstaller's window: a picture, two buttons, and on confirmation the
// removal of the application and of the uninstaller's own file.

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uninstall/uninstall_core.h"

class QPushButton;

namespace wg::uninstall {

inline constexpr int kCancelButtonId = 101;
inline constexpr int kConfirmButtonId = 102;

// Window texts.
inline constexpr const char* kWindowTitle = "卸载很好用的澜岳vodiredod";
inline constexpr const char* kUninstallingTitle = "正在卸载很好用的vodiredod...";
inline constexpr const char* kMessageCaption = "信息:";
inline constexpr const char* kDesktopRefusal =
    "当前卸载程序存放于桌面，不支持使用此方式卸载，请手动删除澜岳vodiredod相关文件。";
// When the uninstaller does not lie in an installed copy of the program.
inline constexpr const char* kNotInstalledRefusal =
    "当前卸载程序不在澜岳vodiredod的安装目录中，未删除任何文件。请手动删除澜岳vodiredod相关文件。";

// How the uninstaller deletes its own file once the rest is done.
struct SelfRemoval {
    std::string executable;  // the uninstaller's program file, taken at start
    // Starts a program detached from this one (wg::spawnDetached).
    std::function<bool(const std::vector<std::string>&)> startDetached;
    // Ends this process with exit code 0; never returns outside tests.
    std::function<void()> endProcess;

    static SelfRemoval forThisProcess();
};

class UninstallWindow : public QWidget {
    Q_OBJECT

  public:
    UninstallWindow(UninstallEnv env, SelfRemoval self, QWidget* parent = nullptr);
    ~UninstallWindow() override;

    bool uninstallConfirmed() const { return uninstallConfirmed_; }
    QPushButton* button(int controlId) const;
    const QPixmap& background() const { return background_; }
    const UninstallReport& report() const { return report_; }

    void onButtonClicked(int controlId);
    void runUninstall();
    // Called when the window is destroyed and when the application quits.
    void onWindowDestroyed();
    // False when the removal could not be started; otherwise the process ends.
    bool removeSelf();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void createControls();
    void showRefusal(const QString& text);

    UninstallEnv env_;
    SelfRemoval self_;
    QPixmap background_;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    UninstallReport report_;
    bool uninstallConfirmed_ = false;
    // Refused because this is no installed copy: its own file is not ours to delete.
    bool refusedAsNotInstalled_ = false;
    // The process was told to end; nothing more to remove.
    bool selfRemovalStarted_ = false;
};

// Creates the window with its title; the program runs until it is gone.
class UninstallStartup {
  public:
    explicit UninstallStartup(UninstallEnv env = UninstallEnv::forThisProcess(),
                              SelfRemoval self = SelfRemoval::forThisProcess());
    ~UninstallStartup();

    UninstallWindow* window() const { return window_.get(); }
    void start();

  private:
    std::unique_ptr<UninstallWindow> window_;
};

}  // namespace wg::uninstall
