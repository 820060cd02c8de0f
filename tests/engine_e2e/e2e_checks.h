#pragma once

#include "e2e_topology.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

class EngineClient;

// What one command in a namespace did, and how long it took from start to end.
struct Outcome {
    int exitCode = -1;
    QString output;
    qint64 elapsedMs = 0;
};

Outcome runIn(E2eTopology& net, E2eTopology::Namespace where, const QStringList& command,
              int timeoutMs = 30000);
// curl in cli, as an application of the user's machine; the output is the body (and curl's error).
Outcome curlFromClient(E2eTopology& net, const QString& url, const QStringList& options = {});
// getent ahostsv4 in cli: the first address the system resolver gives for the name, or empty.
QString resolveInClient(E2eTopology& net, const QString& name);
// "startProxy" with the client's configuration file for this password; the engine's answer.
QJsonValue startTunnel(E2eTopology& net, EngineClient& client,
                       const QString& password = QString::fromLatin1(E2eTopology::linePassword));
// The engine's fake range, 198.18.0.0/15.
bool isFakeAddress(const QString& address);
// cli's links whose name the engine gives its adapter.
QString adapterLinks(E2eTopology& net);
// The engine's, the line's and dnsmasq's output as warnings, for a test that failed.
void warnWithLogs(E2eTopology& net);
// The lines only one of two network states has ("- " before, "+ " after); empty when they are equal.
QString stateDifference(const QString& before, const QString& after);
