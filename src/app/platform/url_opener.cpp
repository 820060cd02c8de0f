#include "platform/url_opener.h"

#include <QDesktopServices>

namespace {

UrlOpener*& installed() {
    static UrlOpener* opener = nullptr;
    return opener;
}

} // namespace

UrlOpener& UrlOpener::current() {
    static DesktopUrlOpener desktop;
    return installed() ? *installed() : desktop;
}

void UrlOpener::install(UrlOpener* opener) {
    installed() = opener;
}

bool DesktopUrlOpener::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

RecordingUrlOpener::RecordingUrlOpener() : previous_(installed()) {
    install(this);
}

RecordingUrlOpener::~RecordingUrlOpener() {
    install(previous_);
}

bool RecordingUrlOpener::open(const QUrl& url) {
    opened.append(url);
    return succeeds;
}
