#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The website operations of commons for the screens. Each starts the operation and returns at once.
class CommonsQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Commons)
    QML_SINGLETON

public:
    explicit CommonsQml(QObject* parent = nullptr);

    Q_INVOKABLE void openUserAgreement();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openFaqPage();
    Q_INVOKABLE void contactService();
    Q_INVOKABLE void gotoBuy();
    Q_INVOKABLE void gotoLogin();
    // openWebPage of the web controller, for a screen that has no use for its result.
    Q_INVOKABLE void openWebPage(const QUrl& url);
};
