#include "pages/main/main_page_state.h"

#include "platform/window_control.h"
#include "utils/assets.h"

#include <QCoreApplication>

MainPageState::MainPageState(WindowControl* window, Tray* tray, QObject* parent)
    : QObject(parent), _window(window), _tray(tray),
      _exitProcess([](int status) { QCoreApplication::exit(status); }) {}

MainPageState::~MainPageState() {
    dispose();
}

void MainPageState::setExitProcess(std::function<void(int status)> exitProcess) {
    _exitProcess = std::move(exitProcess);
}

QList<TrayMenuItem> MainPageState::trayMenu() {
    return {{exitAppKey, QStringLiteral("Exit"), true}};
}

void MainPageState::initState() {
    dispose();
    if (_window)
        _listeners << connect(_window, &WindowControl::focused, this, &MainPageState::onWindowFocus);
    if (_tray) {
        // Showing restores a minimised window and brings it to the front.
        _listeners << connect(_tray, &Tray::leftMouseDown, this, [this] {
            if (_window)
                _window->show();
        });
        _listeners << connect(_tray, &Tray::rightMouseDown, _tray, &Tray::popUpContextMenu);
        _listeners << connect(_tray, &Tray::menuItemClicked, this, &MainPageState::onTrayMenuItemClick);
    }
    updateMenu();
}

void MainPageState::updateMenu() {
    if (!_tray)
        return;
    _tray->setIcon(assetUrl(QStringLiteral("images/tray_icon_original.ico")).toLocalFile());
    _tray->setContextMenu(trayMenu());
}

void MainPageState::onTrayMenuItemClick(const TrayMenuItem& item) {
    if (item.key == exitAppKey)
        _exitProcess(0);
}

void MainPageState::onWindowFocus() {
    if (_window)
        _window->redraw();
}

void MainPageState::dispose() {
    for (const QMetaObject::Connection& listener : std::as_const(_listeners))
        disconnect(listener);
    _listeners.clear();
}
