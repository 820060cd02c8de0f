/*
 * Brings toolkit messages and caught exceptions together in one place, which logs them as errors
 * and then calls an optional observer. takeToolkitError picks its messages out of the toolkit's
 * stream and returns false for those it leaves alone; exceptions are first reduced to their text.
 */
#include "utils/unhandled_error.h"

#include "utils/commons.h"

#include <QtGlobal>

namespace unhandled_error {
namespace {

// A function-local static is built on first use, so a report made during static initialisation
// still finds a valid, empty observer.
std::function<void(const QString&)>& observer() {
    static std::function<void(const QString&)> instance;
    return instance;
}

bool isToolkitError(QtMsgType type, const QMessageLogContext& context) {
    if (type == QtCriticalMsg)
        return true;
    // A warning with a null category is treated like one with an empty name and is not taken.
    const QLatin1String category(context.category ? context.category : "");
    // QML binding, layout and script errors arrive as warnings in these categories.
    return type == QtWarningMsg &&
           (category == QLatin1String("qml") || category == QLatin1String("js") ||
            category.startsWith(QLatin1String("qt.qml")) || category.startsWith(QLatin1String("qt.quick")));
}

bool takeToolkitError(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!isToolkitError(type, context))
        return false;
    report(message);
    return true;
}

} // namespace

void report(const QString& what) {
    commons::log.error(QStringLiteral("Unhandled error: ") + what);
    if (observer())
        observer()(what);
}

// Rethrowing gives access to the exception's type and text. A null pointer throws nothing, so
// nothing is reported.
void report(std::exception_ptr error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    } catch (...) {
        report(QStringLiteral("unknown exception"));
    }
}

void installFrameworkHook() {
    commons::setToolkitMessageHook(takeToolkitError);
    commons::installMessageHandler();
}

void setObserver(std::function<void(const QString&)> callback) {
    observer() = std::move(callback);
}

} // namespace unhandled_error
