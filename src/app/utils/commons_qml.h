#pragma once

#include "binding/registry.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

class UrlOpener;

// The website operations of commons for the screens, through the opener it was built with. Each
// starts the operation and returns at once. Registered by GlobalBinding.
class CommonsQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Commons)
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(CommonsQml)

public:
    CommonsQml(UrlOpener& opener, QObject* parent);

    Q_INVOKABLE void openUserAgreement();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openFaqPage();
    Q_INVOKABLE void contactService();
    Q_INVOKABLE void gotoBuy();
    Q_INVOKABLE void gotoLogin();

private:
    UrlOpener& opener_;
};
