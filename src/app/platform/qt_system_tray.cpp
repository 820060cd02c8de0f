#include "platform/qt_system_tray.h"

#include "utils/commons.h"

#include <QCursor>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>

QtSystemTray::QtSystemTray(QObject* parent) : Tray(parent) {
    connect(&icon_, &QSystemTrayIcon::activated, this, &QtSystemTray::onActivated);
}

QtSystemTray::~QtSystemTray() = default;

void QtSystemTray::setIcon(const QString& path) {
    // The icon ships beside the executable; without it the tray would show an empty square or nothing.
    if (!QFileInfo(path).isFile()) {
        commons::log.error(QStringLiteral("Tray icon not found: %1").arg(path));
        return;
    }
    icon_.setIcon(QIcon(path));
    icon_.show();
}

void QtSystemTray::setContextMenu(const QList<TrayMenuItem>& items) {
    auto menu = std::make_unique<QMenu>();
    for (const TrayMenuItem& item : items) {
        QAction* action = menu->addAction(item.label);
        action->setObjectName(item.key);
        action->setEnabled(item.isEnabled);
        connect(action, &QAction::triggered, this, [this, item] { emit menuItemClicked(item); });
    }
    // The icon takes the new menu before the old one goes (and closes if it is open).
    icon_.setContextMenu(menu.get());
    menu_ = std::move(menu);
}

void QtSystemTray::popUpContextMenu() {
    // A host that pops the icon's own menu up has done so already.
    if (menu_ && !menu_->isVisible())
        menu_->popup(QCursor::pos());
}

bool QtSystemTray::isIconShown() const {
    return QSystemTrayIcon::isSystemTrayAvailable() && icon_.isVisible();
}

void QtSystemTray::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // Platforms report a left click as Trigger (on press or on release, as they do it) and the
    // context-menu gesture as Context; double and middle clicks mean nothing here.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        emit leftMouseDown();
        break;
    case QSystemTrayIcon::Context:
        emit rightMouseDown();
        break;
    default:
        break;
    }
}
