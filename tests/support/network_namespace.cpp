/*
 * Wraps the ip command and setns() so that tests can work in network namespaces of their own.
 * Commands enter a namespace as child processes through inNamespace() and runIn(), while enter()
 * and returnHome() move the calling thread itself and must be paired on that thread. Cleaning up
 * goes through remove(), which kills the processes inside before it deletes the name;
 * removeAbandoned() does this for namespaces whose owner is gone.
 */
#include "network_namespace.h"

#include "process_helpers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace network_namespace {

namespace {

const QString ip = QStringLiteral("ip");
const QString netns = QStringLiteral("netns");

// With prefix "test-", the name "test-nat-4321-a" leaves "nat", "4321" and "a", and gives 4321. A
// number placed before the pid would be taken as the owner instead. 0 means that no field is a
// number.
qint64 ownerOf(const QString& name, const QString& prefix) {
    for (const QString& field : name.mid(prefix.size()).split(u'-', Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 pid = field.toLongLong(&ok);
        if (ok)
            return pid;
    }
    return 0;
}

} // namespace

QString unavailable() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root to create network namespaces");
    if (!QFileInfo::exists(QStringLiteral("/dev/net/tun")))
        return QStringLiteral("this machine has no /dev/net/tun");
    if (QStandardPaths::findExecutable(ip).isEmpty())
        return QStringLiteral("the ip command (iproute2) is not installed");
    return {};
}

// Only builds the command line, so callers can also hand it to a process they manage themselves.
QStringList inNamespace(const QString& name, const QStringList& command) {
    return QStringList{ip, netns, QStringLiteral("exec"), name} + command;
}

int runIn(const QString& name, const QStringList& command, QString* output, int timeoutMs) {
    return test_process::runCommand(inNamespace(name, command), output, timeoutMs);
}

QString networkState(const QString& name, const QStringList& sysctls) {
    const QList<QStringList> views = {
        {ip, QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("show")},
        {ip, QStringLiteral("-6"), QStringLiteral("rule"), QStringLiteral("show")},
        {ip, QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"),
         QStringLiteral("all")},
        {ip, QStringLiteral("-6"), QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"),
         QStringLiteral("all")},
        {ip, QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show")},
        {ip, QStringLiteral("-o"), QStringLiteral("address"), QStringLiteral("show")},
        {QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("ruleset")},
        QStringList{QStringLiteral("sysctl")} + sysctls,
    };
    QString state;
    for (const QStringList& view : views) {
        QString output;
        const int code = runIn(name, view, &output);
        // The exit code is part of the text, so a view that fails still takes part in the
        // comparison. The output is filled in last, so a %1 inside it is not taken for a
        // placeholder.
        state += QStringLiteral("## %1 (exit %2)\n%3").arg(view.join(u' ')).arg(code).arg(output);
    }
    return state;
}

QString add(const QString& name) {
    QString output;
    if (test_process::runCommand({ip, netns, QStringLiteral("add"), name}, &output) != 0)
        return QStringLiteral("cannot create a network namespace: %1").arg(output.trimmed());
    return {};
}

void killAll(const QString& name) {
    QString pids;
    test_process::runCommand({ip, netns, QStringLiteral("pids"), name}, &pids);
    for (const QString& pid : pids.split(u'\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        // A failed conversion gives 0, and kill() treats 0 and negative values as process groups,
        // so only values above 1 pass; 1 is init.
        const pid_t value = pid_t(pid.trimmed().toInt(&ok));
        // Never this process, should a test thread still be inside.
        if (ok && value > 1 && value != ::getpid())
            ::kill(value, SIGKILL);
    }
}

void remove(const QString& name) {
    // A namespace lives on while processes use it, and once its name is deleted ip can no longer
    // list them by it.
    killAll(name);
    test_process::runCommand({ip, netns, QStringLiteral("del"), name});
}

QStringList removeAbandoned(const QString& prefix) {
    QStringList removed;
    QString list;
    if (test_process::runCommand({ip, netns, QStringLiteral("list")}, &list) != 0)
        return removed;
    for (const QString& line : list.split(u'\n', Qt::SkipEmptyParts)) {
        // ip may add an id after the name, as in "test-4321 (id: 0)"; the part before the first
        // space is the name.
        const QString name = line.section(u' ', 0, 0);
        if (!name.startsWith(prefix))
            continue;
        const qint64 owner = ownerOf(name, prefix);
        // A pid that now belongs to some other process counts as alive, so that namespace is kept.
        if (owner > 0 && owner != QCoreApplication::applicationPid() &&
            !QFileInfo::exists(QStringLiteral("/proc/%1").arg(owner))) {
            remove(name);
            removed << name;
        }
    }
    return removed;
}

int enter(const QString& name) {
    // Opened before setns(), since afterwards this path would lead to the new namespace. It goes
    // through thread-self because setns() moves only the calling thread.
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target =
        ::open(QStringLiteral("/run/netns/%1").arg(name).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    const bool entered = home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
    if (!entered && home >= 0) {
        ::close(home);
        return -1;
    }
    // If home could not be opened this is -1 too, so every failure looks the same to the caller.
    return home;
}

void returnHome(int& home) {
    if (home < 0)
        return;
    ::setns(home, CLONE_NEWNET);
    ::close(home);
    // Makes a second call do nothing rather than close a descriptor number that may since have
    // been reused.
    home = -1;
}

} // namespace network_namespace
