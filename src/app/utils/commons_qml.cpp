/*
 * Lets QML open the website pages: each method passes the shared opener to its counterpart in
 * commons and detaches the task. The opener is held by reference, so it must outlive this object.
 */
#include "utils/commons_qml.h"

#include "utils/async.h"
#include "utils/commons.h"

CommonsQml::CommonsQml(UrlOpener& opener, QObject* parent) : QObject(parent), opener_(opener) {}

void CommonsQml::openUserAgreement() {
    startDetached(commons::openUserAgreement(opener_));
}

void CommonsQml::openPrivacyPolicy() {
    startDetached(commons::openPrivacyPolicy(opener_));
}

void CommonsQml::openFaqPage() {
    startDetached(commons::openFaqPage(opener_));
}

void CommonsQml::contactService() {
    startDetached(commons::contactService(opener_));
}

void CommonsQml::gotoBuy() {
    startDetached(commons::gotoBuy(opener_));
}

void CommonsQml::gotoLogin() {
    startDetached(commons::gotoLogin(opener_));
}
