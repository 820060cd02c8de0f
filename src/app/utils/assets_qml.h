#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The asset folder for the screens: picture paths as the screens name them become file URLs beside the
// executable, and a line's location code becomes its flag (or the neutral picture).
class AssetsQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Assets)
    QML_SINGLETON

public:
    explicit AssetsQml(QObject* parent = nullptr);

    Q_INVOKABLE QUrl url(const QString& relativePath) const;
    Q_INVOKABLE QUrl flagUrl(const QString& locationCode) const;
};
