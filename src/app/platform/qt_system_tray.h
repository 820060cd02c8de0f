#pragma once

#include "platform/tray.h"

#include <QSystemTrayIcon>

#include <memory>

class QMenu;

// The tray on QSystemTrayIcon, with a QMenu as its context menu (so it needs a QApplication). The
// listeners pop the menu up on a right click themselves, the same way on every platform; it is also
// handed to QSystemTrayIcon, because tray hosts that speak StatusNotifierItem show only the menu the
// icon exports and report no right click.
class QtSystemTray : public Tray {
    Q_OBJECT

public:
    explicit QtSystemTray(QObject* parent);
    ~QtSystemTray() override;

    void setIcon(const QString& path) override;
    void setContextMenu(const QList<TrayMenuItem>& items) override;
    void popUpContextMenu() override;
    bool isIconShown() const override;

    // For tests, which act out the platform's clicks on it.
    QSystemTrayIcon* systemTrayIcon() { return &icon_; }
    QMenu* menu() const { return menu_.get(); }

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon icon_;
    std::unique_ptr<QMenu> menu_;
};
