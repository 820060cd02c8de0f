#pragma once

#include "platform/tray.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class WindowControl;

// The main page's listeners of the window and of the tray, and the tray's menu. They live from the
// main page's first build until the process ends; the caption bar's close button only hides the
// window, so the tray is the way back to it and its menu the way out.
class MainPageState : public QObject {
    Q_OBJECT

public:
    static inline const QString exitAppKey = QStringLiteral("exit_app");

    MainPageState(WindowControl* window, Tray* tray, QObject* parent = nullptr);
    ~MainPageState() override;

    // Starts listening to the window and the tray, then sets the tray up.
    void initState();
    // The tray's icon, then its menu.
    void updateMenu();
    // "Exit" ends the process with status 0 at once: a running tunnel stays up and is taken over at
    // the next start.
    void onTrayMenuItemClick(const TrayMenuItem& item);
    void onWindowFocus();
    void dispose();

    // How the process ends; tests observe it here instead.
    void setExitProcess(std::function<void(int status)> exitProcess);

    static QList<TrayMenuItem> trayMenu();

private:
    QPointer<WindowControl> window_;
    QPointer<Tray> tray_;
    QList<QMetaObject::Connection> listeners_;
    std::function<void(int status)> exitProcess_;
};
