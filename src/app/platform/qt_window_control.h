#pragma once

#include "platform/window_control.h"

#include <QPointer>
#include <QQuickWindow>

class QScreen;

#include <functional>

class Tray;

// Where a window of `size` goes when centred in `area` (a display's work area). On a display smaller than
// the window the top-left corner stays inside the area, so that the window's own caption bar, its only
// drag area, remains reachable.
QPoint centredTopLeft(QRect area, QSize size);

// The size a window designed at `designed` takes in `area` (a display's work area less the window's
// frame): the designed size where it fits, else that size scaled down uniformly until it fits. Never
// larger than designed, so that nothing is drawn bigger than it was made.
QSize fittedSize(QSize designed, QSize area);

// Window control on a QQuickWindow. The window is attached once the root QML has been loaded; until
// then every operation does nothing and waitUntilReadyToShow() waits.
class QtWindowControl : public WindowControl {
    Q_OBJECT

public:
    // `tray` answers the tray icon in use, or nullptr while there is none; the start-up hands it over,
    // since the tray comes into being after the window control.
    explicit QtWindowControl(std::function<Tray*()> tray = {}, QObject* parent = nullptr);

    void attach(QQuickWindow* window);
    QQuickWindow* window() const { return window_; }

    QCoro::Task<> initialize() override;
    QCoro::Task<> waitUntilReadyToShow() override;

    void hideTitleBar() override;
    bool isFullScreen() const override;
    void leaveFullScreen() override;
    bool isMaximized() const override;
    void maximize() override;
    void unmaximize() override;
    bool isMinimized() const override;
    void minimize() override;
    void restore() override;
    // The window takes `size`, or that size scaled down to fit the work area of the display it is
    // going to (the one under the pointer before it is placed, its own afterwards); it fits itself
    // again when it moves to another display or that display's work area changes.
    void setSize(QSize size) override;
    void centerOnPointerScreen() override;
    void setBackgroundColor(QColor color) override;
    void setSkipTaskbar(bool skip) override;
    void setTitle(const QString& title) override;
    void setResizable(bool resizable) override;
    void setHasShadow(bool hasShadow) override;
    void show() override;
    void hide() override;
    void hideToTray() override;
    void focus() override;
    void startDragging() override;
    void redraw() override;

Q_SIGNALS:
    void attached();

private:
    bool hasState(Qt::WindowState state) const;
    void setState(Qt::WindowState state, bool on);
    void applySizeLimits();
    // The display the window is on once shown; before that the one under the pointer, where it goes.
    QScreen* targetScreen() const;
    void fitTo(QScreen* screen);
    void followScreen(QScreen* screen);

    std::function<Tray*()> tray_;
    QPointer<QQuickWindow> window_;
    bool isResizable_ = true;
    // The size a window that may not be resized keeps: the designed size as its display holds it.
    QSize fixedSize_;
    // The size the layout was made for; a small display gets it scaled down.
    QSize designedSize_;
    QMetaObject::Connection screenArea_;
};
