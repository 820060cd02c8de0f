#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The three network namespaces of an end-to-end run, created with unique names for this process and
// removed with the object whatever happened (namespaces of a test process that was killed are removed
// by the next one):
//   cli  the user's machine: the engine, curl and socat; its own resolv.conf pointing at the DNS target;
//        rp_filter=1; IPv4 and IPv6 default routes towards wan
//   wan  a router with the targets on its loopback: an HTTP server that answers with the client's address
//        (or a body of any size), a UDP echo on the proxied host that names the sender (bound to that
//        address, so that replies come from it), dnsmasq as the configured dns-server
//   prx  dante with username authentication as the line (connect, udpassociate, udpreply), resolving
//        names through dnsmasq as well
// Nothing outside these namespaces changes except /etc/netns/<name>, which `ip netns exec` reads and
// which is removed with the namespace.
class E2eTopology {
public:
    // Addresses of the topology.
    static constexpr char clientAddress[] = "172.31.1.2"; // cli's own address towards wan
    static constexpr char clientAddress6[] = "2001:db8:c1::2";
    static constexpr char lineAddress[] = "172.31.2.2"; // prx: the line, and what targets see through it
    static constexpr quint16 linePort = 1080;
    static constexpr char dnsAddress[] = "203.0.113.53";
    static constexpr char directHostAddress[] = "203.0.113.10";  // direct.e2e.test
    static constexpr char proxiedHostAddress[] = "203.0.113.20"; // proxied.e2e.test
    static constexpr char directRangeAddress[] = "203.0.113.30"; // inside the configured IP-CIDR range
    static constexpr char targetAddress6[] = "2001:db8:7a::10";
    static constexpr char directHost[] = "direct.e2e.test";
    static constexpr char proxiedHost[] = "proxied.e2e.test";
    static constexpr char directKeyword[] = "direct.e2e";
    static constexpr char directRange[] = "203.0.113.30/32";
    static constexpr quint16 udpEchoPort = 7;
    static constexpr char lineUser[] = "velmoline";
    static constexpr char linePassword[] = "e2e,pass word";

    E2eTopology();
    ~E2eTopology();
    E2eTopology(const E2eTopology&) = delete;
    E2eTopology& operator=(const E2eTopology&) = delete;

    // Why the topology cannot be built here (not root, no /dev/net/tun, a missing program); empty when
    // it can. Checked by the constructor, which builds nothing when it is set.
    const QString& unavailable() const { return unavailable_; }
    // Builds the namespaces, links and targets and starts the line. Empty on success, else why not.
    QString build();

    // The line (dante in prx). Stopping kills every process in prx, as a crash of the server would.
    // Without udp, the line refuses UDP ASSOCIATE, as many SOCKS5 servers that carry TCP only do.
    QString startLine(bool udp = true);
    void killLine();
    QString lineLog();
    QString dnsLog();
    QString httpLog();

    // The engine in cli, serving its channel at socketPath().
    QString startEngine();
    // SIGTERM (or SIGKILL) and wait; the exit code, or -1 when it did not end normally.
    int stopEngine(bool kill = false);
    bool engineRunning() const;
    qint64 enginePid() const;
    QString engineLog();
    QString socketPath() const;
    // Where the engine keeps the record of its routing changes, inside the topology's folder.
    QString stateDir() const;
    // Where the engines and cleanups of the topology hold their lock on the routing (--lock-dir).
    QString lockDir() const;
    static QString engineBinary();
    // `velmoproxy-engine --cleanup` in cli, as the service manager runs it after a crash.
    int runEngineCleanup(QString* output);

    // The engine's configuration file as the client writes it, with the given password and Direct
    // ranges (none given: directRange).
    QString writeConfig(const QString& password = QString::fromLatin1(linePassword),
                        const QStringList& directRanges = {});

    enum class Namespace { Client, Wan, Line };
    int run(Namespace where, const QStringList& command, QString* output = nullptr, int timeoutMs = 30000);
    // A process started in a namespace and left running; the caller owns it. With outputFile, what it
    // writes goes to that file instead of a pipe.
    std::unique_ptr<QProcess> start(Namespace where, const QStringList& command,
                                    const QString& outputFile = {});
    QString targetsTool() const;

    // cli's rules, routes, links, addresses, nft tables and the sysctls the engine may change, as text,
    // to compare before and after.
    QString clientNetworkState();

private:
    QString name(Namespace where) const;
    QString setUpNamespaces();
    QString startTargets();
    QString httpLogPath() const;
    void tearDown();

    QString unavailable_;
    QString cli_, wan_, prx_;
    QStringList created_;
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> http_, udpEcho_, dns_, line_, engine_;
    QByteArray lineOutput_, engineOutput_;
};
