/*
 * Publishes toasts and the loading indicator to QML from one process-wide object, which the static
 * calls reach through instance. A toast is just a signal and leaves no state behind; the indicator
 * follows loadingCount_, which showLoading raises by one and removeAllLoading sets to zero.
 * perform places those two calls around an action.
 */
#include "utils/toast_loading_util.h"

#include "utils/assets.h"

#include <QJSEngine>

ToastLoadingUtil::ToastLoadingUtil(QObject* parent) : QObject(parent) {}

ToastLoadingUtil* ToastLoadingUtil::instance() {
    static ToastLoadingUtil* util = new ToastLoadingUtil;
    return util;
}

ToastLoadingUtil* ToastLoadingUtil::create(QQmlEngine*, QJSEngine*) {
    ToastLoadingUtil* util = instance();
    // Keeps the QML engine from deleting an object that C++ callers go on using through instance.
    QJSEngine::setObjectOwnership(util, QJSEngine::CppOwnership);
    return util;
}

void ToastLoadingUtil::showToast(const QString& message, ToastType type) {
    Q_EMIT instance()->toastRequested(message, type);
}

void ToastLoadingUtil::showLoading() {
    instance()->setLoadingCount(instance()->loadingCount_ + 1);
}

void ToastLoadingUtil::removeAllLoading() {
    instance()->setLoadingCount(0);
}

QUrl ToastLoadingUtil::toastIcon(ToastType type) {
    switch (type) {
    case ToastType::warn:
        return assetUrl(QStringLiteral("images/toast_warn.webp"));
    case ToastType::success:
        break;
    }
    return assetUrl(QStringLiteral("images/toast_success.webp"));
}

void ToastLoadingUtil::setLoadingCount(int count) {
    const bool wasVisible = loadingVisible();
    loadingCount_ = count;
    // Only a change of visibility is announced: a count going from 0 to 1 or 2 to 0 emits, 1 to 2
    // does not.
    if (wasVisible != loadingVisible())
        Q_EMIT loadingVisibleChanged();
}

QCoro::Task<> ToastLoadingUtil::perform(std::function<QCoro::Task<>()> action, bool withLoading) {
    if (!withLoading) {
        co_await action();
        co_return;
    }
    showLoading();
    try {
        co_await action();
    } catch (...) {
        // The indicator is cleared before the exception goes on, so a failed action does not leave
        // the window covered.
        removeAllLoading();
        throw;
    }
    removeAllLoading();
}
