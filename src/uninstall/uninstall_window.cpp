#include "uninstall/uninstall_window.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

// The picture lives in a static library: naming its initialiser keeps the
// linker from dropping it. Q_INIT_RESOURCE must be used outside a namespace.
static void initUninstallResources() {
    Q_INIT_RESOURCE(uninstall);
}

namespace wg::uninstall {

namespace {

constexpr int kContentWidth = 630;
constexpr int kContentHeight = 430;
constexpr int kButtonWidth = 136;
constexpr int kButtonHeight = 48;
constexpr int kButtonTop = 343;
constexpr int kCancelLeft = 477;
constexpr int kConfirmLeft = 323;

QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// 微软雅黑 16 pt, regular and upright; where it is missing, the CJK sans face.
QFont buttonFont() {
    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(16);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

// Cancel is the inviting green one, confirm a plain white one.
constexpr const char* kCancelStyle =
    "QPushButton { color: rgb(236, 236, 236); background: #1f9d55; border: none; border-radius: "
    "4px; }"
    "QPushButton:hover { background: #25b162; }"
    "QPushButton:pressed { background: #17803f; }"
    "QPushButton:focus { border: 1px solid #0f6b33; }";
constexpr const char* kConfirmStyle =
    "QPushButton { color: rgb(0, 0, 0); background: #ffffff; border: 1px solid #c8c8c8; "
    "border-radius: 4px; }"
    "QPushButton:hover { background: #f3f3f3; }"
    "QPushButton:pressed { background: #e6e6e6; }"
    "QPushButton:focus { border: 1px solid #808080; }";

}  // namespace

SelfRemoval SelfRemoval::forThisProcess() {
    SelfRemoval self;
    self.executable = ownExecutable();
    self.startDetached = [](const std::vector<std::string>& argv) {
        return wg::spawnDetached(argv);
    };
    self.endProcess = [] {
        std::fflush(nullptr);
        std::_Exit(0);
    };
    return self;
}

UninstallWindow::UninstallWindow(UninstallEnv env, SelfRemoval self, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      env_(std::move(env)),
      self_(std::move(self)) {
    initUninstallResources();
    background_.load(QStringLiteral(":/uninstall/background.gif"));
    setFixedSize(kContentWidth, kContentHeight);
    setWindowIcon(QIcon(QStringLiteral(":/uninstall/app-icon.png")));
    createControls();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // The final clean-up after the last event, as well as the destruction.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &UninstallWindow::onWindowDestroyed);
}

UninstallWindow::~UninstallWindow() {
    onWindowDestroyed();
}

QPushButton* UninstallWindow::button(int controlId) const {
    switch (controlId) {
        case kCancelButtonId:
            return cancelButton_;
        case kConfirmButtonId:
            return confirmButton_;
        default:
            return nullptr;
    }
}

void UninstallWindow::createControls() {
    const QFont font = buttonFont();
    auto make = [&](const char* text, int id, int left, const char* style) {
        auto* b = new QPushButton(qs(text), this);
        b->setObjectName(id == kCancelButtonId ? QStringLiteral("cancelButton")
                                               : QStringLiteral("confirmButton"));
        b->setProperty("controlId", id);
        b->setFont(font);
        b->setStyleSheet(qs(style));
        b->setCursor(Qt::PointingHandCursor);
        b->setGeometry(left, kButtonTop, kButtonWidth, kButtonHeight);
        connect(b, &QPushButton::clicked, this, [this, id] { onButtonClicked(id); });
        return b;
    };
    confirmButton_ = make("确定卸载", kConfirmButtonId, kConfirmLeft, kConfirmStyle);
    cancelButton_ = make("取消卸载", kCancelButtonId, kCancelLeft, kCancelStyle);
}

void UninstallWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.drawPixmap(0, 0, background_);
}

void UninstallWindow::onButtonClicked(int controlId) {
    if (controlId == kCancelButtonId) {
        close();
    } else if (controlId == kConfirmButtonId) {
        uninstallConfirmed_ = true;
        runUninstall();
    }
}

void UninstallWindow::showRefusal(const QString& text) {
    QPointer<QWidget> focused = QApplication::focusWidget();
    QMessageBox box(QMessageBox::Critical, qs(kMessageCaption), text, QMessageBox::Ok, this);
    box.exec();
    if (focused) focused->setFocus();
}

void UninstallWindow::runUninstall() {
    DirectoryVerdict verdict = DirectoryVerdict::Deletable;
    const Refusal refusal = refusalFor(env_, &verdict);
    if (refusal == Refusal::DesktopFolder) {
        report_ = UninstallReport{refusal, verdict, 0, false, {}};
        showRefusal(qs(kDesktopRefusal));
        return;
    }
    if (refusal == Refusal::NotApplicationFolder) {
        report_ = UninstallReport{refusal, verdict, 0, false, {}};
        refusedAsNotInstalled_ = true;
        showRefusal(qs(kNotInstalledRefusal));
        return;
    }
    setWindowTitle(qs(kUninstallingTitle));
    report_ = removeApplication(env_);
    if (!removeSelf()) removeSelf();
}

void UninstallWindow::onWindowDestroyed() {
    if (uninstallConfirmed_ && !refusedAsNotInstalled_ && !selfRemovalStarted_) removeSelf();
}

bool UninstallWindow::removeSelf() {
    if (self_.executable.empty() || !self_.startDetached) return false;
    // The shell waits for nothing: on this system a running program's file
    // can be deleted, so the order against our own end does not matter.
    if (!self_.startDetached(removeSelfCommand(self_.executable))) return false;
    selfRemovalStarted_ = true;
    if (self_.endProcess) self_.endProcess();
    return true;
}

UninstallStartup::UninstallStartup(UninstallEnv env, SelfRemoval self)
    : window_(std::make_unique<UninstallWindow>(std::move(env), std::move(self))) {
    window_->setWindowTitle(qs(kWindowTitle));
}

UninstallStartup::~UninstallStartup() = default;

void UninstallStartup::start() {
    window_->show();
}

}  // namespace wg::uninstall
