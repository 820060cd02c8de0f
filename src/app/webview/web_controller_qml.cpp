/*
 * Lets QML start the web controller's coroutine as a detached task.
 */
#include "webview/web_controller_qml.h"

#include "utils/async.h"
#include "webview/web_controller.h"

WebControllerQml::WebControllerQml(UrlOpener& opener, QObject* parent) : QObject(parent), opener_(opener) {}

void WebControllerQml::openWebPage(const QUrl& url) {
    // The opener and the address are parameters because a coroutine keeps those in its frame;
    // captures would vanish with the temporary lambda.
    startDetached([](UrlOpener& opener, QUrl page) -> QCoro::Task<> {
        co_await ::openWebPage(opener, std::move(page));
    }(opener_, url));
}
