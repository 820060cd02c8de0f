#pragma once

#include "binding/registry.h"

#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class UrlOpener;

// openWebPage of the web controller for the screens, through the opener it was built with: the privacy
// dialog's agreement links, which have no use for its result. Registered by GlobalBinding.
class WebControllerQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(WebController)
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(WebControllerQml)

public:
    WebControllerQml(UrlOpener& opener, QObject* parent);

    Q_INVOKABLE void openWebPage(const QUrl& url);

private:
    UrlOpener& opener_;
};
