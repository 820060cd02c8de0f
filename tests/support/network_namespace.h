#pragma once

#include <QString>
#include <QStringList>

// The network namespaces tests create for themselves with `ip netns`, so that the engine's adapters,
// routes and servers never touch this machine's own network. Each test names its namespaces with a
// prefix of its own followed, somewhere after it, by its process id: that is how a later run knows a
// namespace whose test was killed before it could remove it.
namespace network_namespace {

// Why this machine cannot host namespaces with a TUN adapter in them (not root, no /dev/net/tun, no
// `ip`), for the test to skip; empty when it can.
QString unavailable();

// `ip netns exec name command...`.
QStringList inNamespace(const QString& name, const QStringList& command);
// Runs the command inside the namespace: its exit code, or -1 (see test_process::runCommand).
int runIn(const QString& name, const QStringList& command, QString* output = nullptr, int timeoutMs = 30000);

// What the engine may change in the namespace, as text to compare before and after: the rules, routes,
// links and addresses of both families, the nft ruleset and these sysctls.
QString networkState(const QString& name, const QStringList& sysctls);

// Creates the namespace. Empty on success, otherwise why not.
QString add(const QString& name);
// Kills (SIGKILL) every process in the namespace: only processes the tests started there.
void killAll(const QString& name);
// Kills what still runs in the namespace and deletes it.
void remove(const QString& name);
// Removes the namespaces named prefix...<pid>... whose process no longer exists, and names them. The
// pid is the first field after the prefix, between dashes, that is a number.
QStringList removeAbandoned(const QString& prefix);

// Moves the calling thread into the namespace: the sockets and adapters it then opens live there. The
// descriptor of the namespace it left, to come back with returnHome(), or -1 when it could not enter.
int enter(const QString& name);
// Back into the namespace enter() left; home is closed and set to -1. Nothing when home is -1.
void returnHome(int& home);

} // namespace network_namespace
