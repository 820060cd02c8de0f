#include "webview/web_controller.h"

#include "platform/url_opener.h"

QCoro::Task<AppBarBackOption> openWebPage(UrlOpener& opener, QUrl url) {
    // A page the system cannot open is not the caller's concern: nothing happens.
    opener.open(url);
    co_return AppBarBackOption::close;
}
