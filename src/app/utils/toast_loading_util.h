#pragma once

#include "utils/toast_type.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

// Toasts and the loading indicator. C++ callers use the static operations; the overlay layer in QML
// draws what this object publishes (one toast at a time, the indicator while `loadingVisible`).
class ToastLoadingUtil : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool loadingVisible READ loadingVisible NOTIFY loadingVisibleChanged)

public:
    static ToastLoadingUtil* instance();
    static ToastLoadingUtil* create(QQmlEngine*, QJSEngine*);

    // Returns at once; a new toast replaces the one still shown.
    static void showToast(const QString& message, ToastType type = ToastType::success);
    // Covers the window until every indicator is removed by perform().
    static void showLoading();
    static void removeAllLoading();

    // The picture of a toast of `type`, beside the executable.
    Q_INVOKABLE static QUrl toastIcon(ToastType type);

    // Runs `action`, under the loading indicator unless `withLoading` is false; the action's failure
    // passes to the caller.
    template <class T>
    static QCoro::Task<T> perform(std::function<QCoro::Task<T>()> action, bool withLoading = true);
    static QCoro::Task<> perform(std::function<QCoro::Task<>()> action, bool withLoading = true);

    bool loadingVisible() const { return loadingCount_ > 0; }
    int loadingCount() const { return loadingCount_; }

Q_SIGNALS:
    void toastRequested(const QString& message, ToastType type);
    void loadingVisibleChanged();

private:
    explicit ToastLoadingUtil(QObject* parent = nullptr);
    void setLoadingCount(int count);
    int loadingCount_ = 0;
};

template <class T>
QCoro::Task<T> ToastLoadingUtil::perform(std::function<QCoro::Task<T>()> action, bool withLoading) {
    if (!withLoading)
        co_return co_await action();
    showLoading();
    try {
        T result = co_await action();
        removeAllLoading();
        co_return result;
    } catch (...) {
        removeAllLoading();
        throw;
    }
}
