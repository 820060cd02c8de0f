#pragma once

#include <QList>
#include <QUrl>

// Hands a web address to the system, which opens it in the default browser as an application of its
// own. All of the client's address opening goes through the installed opener, so tests never start a
// browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the system could not open the address.
    virtual bool open(const QUrl& url) = 0;

    // The opener in use: the desktop's unless a test installed another.
    static UrlOpener& current();
    // nullptr goes back to the desktop's.
    static void install(UrlOpener* opener);
};

class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

// For tests: installs itself for its lifetime and keeps every address it was asked to open.
class RecordingUrlOpener : public UrlOpener {
public:
    RecordingUrlOpener();
    ~RecordingUrlOpener() override;
    bool open(const QUrl& url) override;

    QList<QUrl> opened;
    // What open() answers, to act out a system that cannot open the address.
    bool succeeds = true;

private:
    UrlOpener* previous_;
};
