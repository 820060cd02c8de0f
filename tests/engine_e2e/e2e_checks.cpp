/*
 * Helpers the end-to-end tests share for acting inside the topology's namespaces and judging the
 * result. Commands go through runIn, which times them and fills an Outcome; the curl and getent
 * helpers build on it. The rest starts the proxy over the engine's channel, or reads and compares
 * network state as text. The functions hold no state of their own.
 */
#include "e2e_checks.h"

#include "engine_sandbox.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHostAddress>

Outcome runIn(E2eTopology& net, E2eTopology::Namespace where, const QStringList& command, int timeoutMs) {
    Outcome outcome;
    QElapsedTimer timer;
    timer.start();
    outcome.exitCode = net.run(where, command, &outcome.output, timeoutMs);
    outcome.elapsedMs = timer.elapsed();
    return outcome;
}

// The caller's options follow the defaults, so a later --max-time replaces the 15 seconds; -g lets
// an IPv6 address in brackets through, and --noproxy keeps proxy variables of the environment out.
Outcome curlFromClient(E2eTopology& net, const QString& url, const QStringList& options) {
    return runIn(net, E2eTopology::Namespace::Client,
                 QStringList{QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-g"),
                             QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("--max-time"),
                             QStringLiteral("15")} +
                     options + QStringList{url});
}

QString resolveInClient(E2eTopology& net, const QString& name) {
    const Outcome outcome = runIn(net, E2eTopology::Namespace::Client,
                                  {QStringLiteral("getent"), QStringLiteral("ahostsv4"), name});
    return outcome.exitCode == 0 ? outcome.output.section(u' ', 0, 0).trimmed() : QString();
}

QJsonValue startTunnel(E2eTopology& net, EngineClient& client, const QString& password) {
    return client.call(QStringLiteral("startProxy"),
                       {{QStringLiteral("configPath"), net.writeConfig(password)}}, 30000);
}

void warnWithLogs(E2eTopology& net) {
    qWarning().noquote() << "engine output:\n" << net.engineLog();
    qWarning().noquote() << "line output:\n" << net.lineLog();
    qWarning().noquote() << "dnsmasq log:\n" << net.dnsLog();
}

bool isFakeAddress(const QString& address) {
    return QHostAddress(address).isInSubnet(QHostAddress(QStringLiteral("198.18.0.0")), 15);
}

QString adapterLinks(E2eTopology& net) {
    QString links;
    net.run(E2eTopology::Namespace::Client,
            {QStringLiteral("ip"), QStringLiteral("-o"), QStringLiteral("link")}, &links);
    QStringList ours;
    for (const QString& line : links.split(u'\n', Qt::SkipEmptyParts))
        if (line.contains(QStringLiteral(": velmo-")))
            ours << line;
    return ours.join(u'\n');
}

QString stateDifference(const QString& before, const QString& after) {
    QStringList beforeLines = before.split(u'\n');
    QStringList afterLines = after.split(u'\n');
    QStringList difference;
    // Each match uses up one line, so order is ignored and duplicates count: a, a, b against a, b,
    // c gives "- a" and "+ c".
    for (const QString& line : std::as_const(beforeLines))
        if (!afterLines.removeOne(line))
            difference << QStringLiteral("- ") + line;
    for (const QString& line : std::as_const(afterLines))
        difference << QStringLiteral("+ ") + line;
    return difference.join(u'\n');
}
