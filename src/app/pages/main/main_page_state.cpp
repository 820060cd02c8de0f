/*
 * Ties window and tray signals to their reactions: initState connects them and sets up the tray,
 * and dispose cuts them through the stored handles. Either object may be null, and the steps that
 * need it are then skipped.
 */
#include "pages/main/main_page_state.h"

#include "platform/window_control.h"
#include "utils/assets.h"

#include <QCoreApplication>

MainPageState::MainPageState(WindowControl* window, Tray* tray, QObject* parent)
    : QObject(parent), window_(window), tray_(tray),
      exitProcess_([](int status) { QCoreApplication::exit(status); }) {}

MainPageState::~MainPageState() {
    dispose();
}

void MainPageState::setExitProcess(std::function<void(int status)> exitProcess) {
    exitProcess_ = std::move(exitProcess);
}

QList<TrayMenuItem> MainPageState::trayMenu() {
    return {{exitAppKey, QCoreApplication::translate("MainPageState", "Exit"), true}};
}

void MainPageState::initState() {
    // Without this a second call would connect every signal again, and one click would be handled
    // twice.
    dispose();
    if (window_)
        listeners_ << connect(window_, &WindowControl::focused, this, &MainPageState::onWindowFocus);
    if (tray_) {
        // Showing restores a minimised window and brings it to the front.
        listeners_ << connect(tray_, &Tray::leftMouseDown, this, [this] {
            if (window_)
                window_->show();
        });
        // This object is neither sender nor receiver here, so its destruction alone would not end
        // the connection; dispose does, through the stored handle.
        listeners_ << connect(tray_, &Tray::rightMouseDown, tray_, &Tray::popUpContextMenu);
        listeners_ << connect(tray_, &Tray::menuItemClicked, this, &MainPageState::onTrayMenuItemClick);
    }
    updateMenu();
}

void MainPageState::updateMenu() {
    if (!tray_)
        return;
    tray_->setIcon(assetUrl(QStringLiteral("images/tray_icon_original.ico")).toLocalFile());
    tray_->setContextMenu(trayMenu());
}

void MainPageState::onTrayMenuItemClick(const TrayMenuItem& item) {
    if (item.key == exitAppKey)
        exitProcess_(0);
}

void MainPageState::onWindowFocus() {
    if (window_)
        window_->redraw();
}

void MainPageState::dispose() {
    // A handle whose sender is already destroyed is harmless here: disconnect just returns false.
    for (const QMetaObject::Connection& listener : std::as_const(listeners_))
        disconnect(listener);
    listeners_.clear();
}
