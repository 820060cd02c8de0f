#pragma once

#include <QList>
#include <QUrl>

// Hands a web address to the system, which opens it in the default browser as an application of its
// own. The objects that open addresses are given one when they are built, so tests never start a
// browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the system could not open the address.
    virtual bool open(const QUrl& url) = 0;
};

class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

// For tests: keeps every address it was asked to open.
class RecordingUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;

    QList<QUrl> opened;
    // What open() answers, to act out a system that cannot open the address.
    bool succeeds = true;
};
