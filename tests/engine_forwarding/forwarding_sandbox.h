#pragma once

#include "engine_sandbox.h"
#include "forwarding_settings.h"
#include "tun_adapter.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

// Two network namespaces of the test's own, joined by a veth pair:
// - "cli" holds a TUN adapter (A = 10.0.0.1, P = 10.0.0.2) that the test drives with a DataPlane of
//   its own, and routes the test ranges 198.51.100.0/24 and the fake range into it; marked sockets
//   take the main table, where 198.51.100.0/24 leads over the veth (172.31.0.1) to "prx".
// - "prx" (the engine tests' sandbox) runs dante on its loopback, reachable from "cli" at
//   172.31.0.2:1080, dnsmasq at 172.31.0.2:53, and the targets 198.51.100.10 and .20 on its loopback.
// The test thread itself enters "cli", so the sockets it opens, the adapter and the data plane's
// thread live there; it returns to its own namespace when the sandbox goes.
class ForwardingSandbox {
public:
    static constexpr char kLineUser[] = "velmo-line";
    static constexpr char kLinePassword[] = "line-pass-7";
    static constexpr quint16 kLinePort = 1080;
    static constexpr quint16 kTargetPort = 7000;

    ForwardingSandbox();
    ~ForwardingSandbox();

    // Why it cannot be used (skip); empty when ready.
    const QString& unavailable() const { return unavailable_; }

    // Settings for a data plane on this adapter, with the line at 172.31.0.2:1080.
    forwarding::ForwardingSettings settings() const;
    int adapterFd() const { return adapter_ ? adapter_->fd() : -1; }

    int runInCli(const QStringList& command, QString* output = nullptr);

    // dnsmasq at 172.31.0.2:53 (the settings' DNS server), answering "direct.test" with the Direct
    // target; empty when it runs, otherwise why not.
    const QString& resolverUnavailable() const { return resolverUnavailable_; }

private:
    QString setUp();

    QString unavailable_;
    QString cliName_;
    int homeNamespace_ = -1;
    bool cliCreated_ = false;
    std::unique_ptr<EngineSandbox> prx_;
    std::unique_ptr<QProcess> lineForwarder_;
    std::unique_ptr<QProcess> resolver_;
    QString resolverUnavailable_;
    std::unique_ptr<TunAdapter> adapter_;
};

// A TCP server in a thread of its own that sends "peer <address>\n" to every client, then echoes what
// it gets. Its socket lives in the namespace the calling thread is in when it is made.
class EchoTarget {
public:
    explicit EchoTarget(quint16 port);
    ~EchoTarget();
    bool listening() const { return fd_ >= 0; }

private:
    void run();

    int fd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};
