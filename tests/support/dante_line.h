#pragma once

#include <QProcess>
#include <QString>

// dante (danted) as a line: a real SOCKS5 server with one username login, in a network namespace of
// the test's own. The login exists only in dante's private view of /etc/passwd and /etc/shadow (bind
// mounts in a mount namespace of its own), so no user is added to this machine.
struct DanteLine {
    QString networkNamespace;
    // Where passwd, shadow, danted.conf and danted.pid are written.
    QString folder;
    QString username;
    QString password;
    // danted.conf as it is written.
    QString config;
    // When not empty, dante's /etc/hosts, for names it resolves itself.
    QString hosts;
};

// Writes the files and starts dante in the foreground, its output merged into one channel. Empty once
// the process has started (whether it serves is for the caller to wait for), otherwise why not; a
// missing danted says "is not installed", for the caller to skip.
QString startDanteLine(QProcess& process, const DanteLine& line);
