#pragma once

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QSize>
#include <QString>

// The main window as the rest of the client drives it: the start-up prepares it, the caption bar and
// the tray move, hide and restore it. Everything runs on the UI thread; only the two waits are
// asynchronous. The start-up makes it and puts it in the registry; QML reaches the same object as the
// singleton WindowControl.
class WindowControl : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // QML's singleton: the registry's instance, in C++ ownership. Defined by the start-up, which puts
    // the instance there, so that this layer knows nothing of the registry.
    static WindowControl* create(QQmlEngine*, QJSEngine*);

    // Makes the facility usable; must complete before the window is created.
    virtual QCoro::Task<> initialize() = 0;
    // Completes once the window exists and may be shown.
    virtual QCoro::Task<> waitUntilReadyToShow() = 0;

    // No system title bar and no system window buttons.
    virtual void hideTitleBar() = 0;

    virtual bool isFullScreen() const = 0;
    virtual void leaveFullScreen() = 0;
    Q_INVOKABLE virtual bool isMaximized() const = 0;
    Q_INVOKABLE virtual void maximize() = 0;
    Q_INVOKABLE virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    Q_INVOKABLE virtual void minimize() = 0;
    // Brings a minimised window back.
    virtual void restore() = 0;

    // The size the layout was designed for. Where the display's work area is smaller, the window takes
    // that size scaled down uniformly to fit, and the root application scales its content with it.
    virtual void setSize(QSize size) = 0;
    // Centres the window in the work area of the display under the mouse pointer, or of the primary
    // display when the pointer is on none.
    virtual void centerOnPointerScreen() = 0;
    virtual void setBackgroundColor(QColor color) = 0;
    virtual void setSkipTaskbar(bool skip) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void setResizable(bool resizable) = 0;
    virtual void setHasShadow(bool hasShadow) = 0;

    // Shows the window, restoring it when minimised, and brings it to the front.
    Q_INVOKABLE virtual void show() = 0;
    Q_INVOKABLE virtual void hide() = 0;
    // The caption bar's close: hides the window while the tray icon can bring it back, and minimises
    // it where there is no tray to come back through (a desktop without a notification area, an icon
    // that could not be shown), so that the window stays reachable from the task bar.
    Q_INVOKABLE virtual void hideToTray() = 0;
    // Gives the window the keyboard focus.
    virtual void focus() = 0;
    // Hands the pointer over to the system's window move, for a press on the window's own drag area.
    Q_INVOKABLE virtual void startDragging() = 0;
    // Draws the window's content anew.
    virtual void redraw() = 0;

Q_SIGNALS:
    // The window has received the keyboard focus.
    void focused();
};
