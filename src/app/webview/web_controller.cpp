#include "webview/web_controller.h"

#include "platform/url_opener.h"

QCoro::Task<AppBarBackOption> openWebPage(QUrl url) {
    // A page the system cannot open is not the caller's concern: nothing happens.
    UrlOpener::current().open(url);
    co_return AppBarBackOption::close;
}
