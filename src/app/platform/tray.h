#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// One entry of the tray icon's context menu; `key` tells the entries apart when one is clicked.
struct TrayMenuItem {
    QString key;
    QString label;
    bool isEnabled = true;

    bool operator==(const TrayMenuItem&) const = default;
};
Q_DECLARE_METATYPE(TrayMenuItem)

// The notification-area icon and its context menu. Which clicks the platform reports, and how, is the
// implementation's business; listeners only see the signals below. The start-up makes it and puts it
// in the registry.
class Tray : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The icon from a picture file; an icon is not shown before it has one.
    virtual void setIcon(const QString& path) = 0;
    // Replaces the context menu.
    virtual void setContextMenu(const QList<TrayMenuItem>& items) = 0;
    // Shows the context menu at the pointer.
    virtual void popUpContextMenu() = 0;
    // Whether the icon is on a tray host now, where a click can bring a hidden window back. Not on a
    // desktop without a notification area, nor while the icon has no picture.
    virtual bool isIconShown() const = 0;

Q_SIGNALS:
    void leftMouseDown();
    void rightMouseDown();
    void menuItemClicked(const TrayMenuItem& item);
};
