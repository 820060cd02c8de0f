#pragma once

#include "pages/widgets/app_bar_back_option.h"

#include <QCoroTask>
#include <QUrl>

class UrlOpener;

// Opens a web page for a screen of the client through the screen's opener. On the desktop the page
// opens in the default browser, so the screen that asked has nothing left to show and closes.
QCoro::Task<AppBarBackOption> openWebPage(UrlOpener& opener, QUrl url);
