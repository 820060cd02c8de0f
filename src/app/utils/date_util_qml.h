#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// DateUtil for the screens. A value DateUtil refuses becomes a JavaScript error of the calling
// binding, which the engine reports to the unhandled-error handler.
class DateUtilQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(DateUtil)
    QML_SINGLETON

public:
    explicit DateUtilQml(QObject* parent = nullptr);

    Q_INVOKABLE QString secondToTime(qint64 seconds);
    Q_INVOKABLE QString timestampToDate(qint64 milliseconds);
};
