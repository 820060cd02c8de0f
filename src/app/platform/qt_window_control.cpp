#include "platform/qt_window_control.h"

#include "next_emission.h"
#include "platform/tray.h"

#include <QCoroTask>
#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// The largest size QWindow accepts (QWINDOWSIZE_MAX, which Qt does not export).
constexpr int kUnlimited = (1 << 24) - 1;

} // namespace

QPoint centredTopLeft(QRect area, QSize size) {
    return {std::max(area.left(), area.left() + (area.width() - size.width()) / 2),
            std::max(area.top(), area.top() + (area.height() - size.height()) / 2)};
}

QSize fittedSize(QSize designed, QSize area) {
    if (designed.isEmpty() || area.isEmpty())
        return designed;
    const double scale =
        std::min({1.0, double(area.width()) / designed.width(), double(area.height()) / designed.height()});
    if (scale >= 1.0)
        return designed;
    // Rounded down, so that the window never spills over the area by a pixel; the tiny allowance keeps
    // a side that the scale was taken from (768 of 900) from losing a pixel to floating point.
    const auto scaled = [scale](int length) { return std::max(1, int(std::floor(length * scale + 1e-6))); };
    return {scaled(designed.width()), scaled(designed.height())};
}

QtWindowControl::QtWindowControl(std::function<Tray*()> tray, QObject* parent)
    : WindowControl(parent), tray_(std::move(tray)) {}

void QtWindowControl::attach(QQuickWindow* window) {
    if (window_)
        disconnect(window_, nullptr, this, nullptr);
    window_ = window;
    if (!window)
        return;
    connect(window, &QWindow::activeChanged, this, [this] {
        if (window_ && window_->isActive())
            emit focused();
    });
    connect(window, &QWindow::screenChanged, this, &QtWindowControl::followScreen);
    followScreen(window->screen());
    emit attached();
}

QCoro::Task<> QtWindowControl::initialize() {
    // A transparent background needs an alpha channel, which a window only gets when it is created.
    QQuickWindow::setDefaultAlphaBuffer(true);
    co_return;
}

QCoro::Task<> QtWindowControl::waitUntilReadyToShow() {
    if (!window_)
        co_await nextEmission(this, &QtWindowControl::attached);
}

void QtWindowControl::hideTitleBar() {
    if (window_)
        window_->setFlag(Qt::FramelessWindowHint, true);
}

bool QtWindowControl::hasState(Qt::WindowState state) const {
    return window_ && window_->windowStates().testFlag(state);
}

void QtWindowControl::setState(Qt::WindowState state, bool on) {
    if (!window_)
        return;
    Qt::WindowStates states = window_->windowStates();
    states.setFlag(state, on);
    window_->setWindowStates(states);
}

bool QtWindowControl::isFullScreen() const {
    return hasState(Qt::WindowFullScreen);
}

void QtWindowControl::leaveFullScreen() {
    setState(Qt::WindowFullScreen, false);
}

bool QtWindowControl::isMaximized() const {
    return hasState(Qt::WindowMaximized);
}

void QtWindowControl::maximize() {
    setState(Qt::WindowMaximized, true);
    // A fixed size would stop the window manager from maximising; the size limit returns with unmaximize().
    applySizeLimits();
}

void QtWindowControl::unmaximize() {
    setState(Qt::WindowMaximized, false);
    applySizeLimits();
}

bool QtWindowControl::isMinimized() const {
    return hasState(Qt::WindowMinimized);
}

void QtWindowControl::minimize() {
    setState(Qt::WindowMinimized, true);
}

void QtWindowControl::restore() {
    setState(Qt::WindowMinimized, false);
}

void QtWindowControl::setSize(QSize size) {
    if (!window_)
        return;
    designedSize_ = size;
    fitTo(targetScreen());
}

QScreen* QtWindowControl::targetScreen() const {
    if (window_ && window_->isVisible())
        return window_->screen();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

void QtWindowControl::fitTo(QScreen* screen) {
    if (!window_ || !screen || !designedSize_.isValid())
        return;
    // The window's own frame (none while it has no title bar) must fit beside it.
    const QSize area = screen->availableGeometry().size().shrunkBy(window_->frameMargins());
    fixedSize_ = fittedSize(designedSize_, area);
    if (!isMaximized() && !isFullScreen())
        window_->resize(fixedSize_);
    applySizeLimits();
}

void QtWindowControl::followScreen(QScreen* screen) {
    disconnect(screenArea_);
    if (!screen)
        return;
    // A panel added or the resolution changed: the window fits the new work area.
    screenArea_ =
        connect(screen, &QScreen::availableGeometryChanged, this, [this, screen] { fitTo(screen); });
    fitTo(screen);
}

void QtWindowControl::centerOnPointerScreen() {
    if (!window_)
        return;
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // First to the display, which fits the window to it, then the size that is centred.
    if (window_->screen() != screen)
        window_->setScreen(screen);
    window_->setFramePosition(centredTopLeft(screen->availableGeometry(), window_->frameGeometry().size()));
}

void QtWindowControl::setBackgroundColor(QColor color) {
    if (window_)
        window_->setColor(color);
}

void QtWindowControl::setSkipTaskbar(bool skip) {
    if (!window_)
        return;
    // Qt keeps tool windows out of the task bar; a normal top-level window is listed.
    Qt::WindowFlags flags = window_->flags() & ~Qt::WindowType_Mask;
    flags |= skip ? Qt::Tool : Qt::Window;
    window_->setFlags(flags);
}

void QtWindowControl::setTitle(const QString& title) {
    if (window_)
        window_->setTitle(title);
}

void QtWindowControl::setResizable(bool resizable) {
    isResizable_ = resizable;
    if (!resizable && window_ && !isMaximized())
        fixedSize_ = window_->size();
    applySizeLimits();
}

void QtWindowControl::applySizeLimits() {
    if (!window_)
        return;
    // A window the user may not resize gets a minimum equal to its maximum; Qt has no other portable way.
    if (isResizable_ || isMaximized()) {
        window_->setMinimumSize(QSize(0, 0));
        window_->setMaximumSize(QSize(kUnlimited, kUnlimited));
    } else {
        if (!fixedSize_.isValid())
            fixedSize_ = window_->size();
        // The remembered size, not the current one: after unmaximize() the window still has its
        // maximised size until the window manager has processed the change.
        window_->setMinimumSize(fixedSize_);
        window_->setMaximumSize(fixedSize_);
        window_->resize(fixedSize_);
    }
}

void QtWindowControl::setHasShadow(bool hasShadow) {
    if (window_)
        window_->setFlag(Qt::NoDropShadowWindowHint, !hasShadow);
}

void QtWindowControl::show() {
    if (!window_)
        return;
    restore();
    window_->setVisible(true);
    window_->raise();
    window_->requestActivate();
}

void QtWindowControl::hide() {
    if (window_)
        window_->hide();
}

void QtWindowControl::hideToTray() {
    Tray* tray = tray_ ? tray_() : nullptr;
    if (tray && tray->isIconShown())
        hide();
    else
        minimize();
}

void QtWindowControl::focus() {
    if (window_)
        window_->requestActivate();
}

void QtWindowControl::startDragging() {
    if (window_)
        window_->startSystemMove();
}

void QtWindowControl::redraw() {
    if (window_)
        window_->update();
}
