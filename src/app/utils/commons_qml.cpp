#include "utils/commons_qml.h"

#include "utils/async.h"
#include "utils/commons.h"
#include "webview/web_controller.h"

CommonsQml::CommonsQml(QObject* parent) : QObject(parent) {}

void CommonsQml::openUserAgreement() {
    startDetached(commons::openUserAgreement());
}

void CommonsQml::openPrivacyPolicy() {
    startDetached(commons::openPrivacyPolicy());
}

void CommonsQml::openFaqPage() {
    startDetached(commons::openFaqPage());
}

void CommonsQml::contactService() {
    startDetached(commons::contactService());
}

void CommonsQml::gotoBuy() {
    startDetached(commons::gotoBuy());
}

void CommonsQml::gotoLogin() {
    startDetached(commons::gotoLogin());
}

void CommonsQml::openWebPage(const QUrl& url) {
    startDetached([](QUrl page) -> QCoro::Task<> { co_await ::openWebPage(std::move(page)); }(url));
}
