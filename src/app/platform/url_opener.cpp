/*
 * Passes addresses to the desktop's handler, or records them for tests.
 */
#include "platform/url_opener.h"

#include <QDesktopServices>

bool DesktopUrlOpener::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

bool RecordingUrlOpener::open(const QUrl& url) {
    opened.append(url);
    return succeeds;
}
