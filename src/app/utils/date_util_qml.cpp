#include "utils/date_util_qml.h"

#include "utils/date_util.h"
#include "utils/unhandled_error.h"

#include <QJSEngine>

#include <stdexcept>

namespace {

template <class Format> QString formatted(QObject* owner, Format format) {
    try {
        return format();
    } catch (const std::exception& error) {
        // An exception must not unwind through the QML engine. The script error it becomes reaches the
        // unhandled-error handler through the engine's warnings.
        const QString message = QString::fromUtf8(error.what());
        if (QJSEngine* engine = qjsEngine(owner))
            engine->throwError(QJSValue::RangeError, message);
        else
            unhandled_error::report(message);
        return {};
    }
}

} // namespace

DateUtilQml::DateUtilQml(QObject* parent) : QObject(parent) {}

QString DateUtilQml::secondToTime(qint64 seconds) {
    return formatted(this, [seconds] { return DateUtil::secondToTime(seconds); });
}

QString DateUtilQml::timestampToDate(qint64 milliseconds) {
    return formatted(this, [milliseconds] { return DateUtil::timestampToDate(milliseconds); });
}
