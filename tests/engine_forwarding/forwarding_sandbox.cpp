/*
 * Builds the isolated network that the forwarding tests run in, and the echo server they connect
 * to. The constructor runs setUp() once, which works strictly in order: the engine sandbox, the
 * veth pair, the helper processes, the client side's routing, then the move of the calling thread
 * into the client namespace and the creation of the adapter there. A failing step ends the
 * sequence with a message, and the destructor undoes whatever had been reached. EchoTarget is
 * separate but needs a running sandbox, because it enters the line's namespace to make its socket
 * and then serves its clients from one polling thread.
 */
#include "forwarding_sandbox.h"

#include "network_namespace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace {

// Has to match the name under which EngineSandbox makes its namespace, because socat, dnsmasq and
// EchoTarget all enter that namespace by this name.
QString prxName() {
    return QStringLiteral("velmo-eng-%1").arg(QCoreApplication::applicationPid());
}

} // namespace

// Construction does not report failure itself; callers have to check unavailable() before they use
// the adapter or the settings.
ForwardingSandbox::ForwardingSandbox() {
    unavailable_ = setUp();
}

// Returns an empty string on success, otherwise the reason for stopping. An early return leaves
// later members at their defaults, which the destructor allows for.
QString ForwardingSandbox::setUp() {
    prx_ = std::make_unique<EngineSandbox>();
    if (!prx_->unavailable().isEmpty())
        return prx_->unavailable();
    if (QString error = prx_->startLine(QLatin1StringView(kLineUser), QLatin1StringView(kLinePassword));
        !error.isEmpty())
        return error;
    // Many connections at once: the test's client sockets, the targets' and the data plane's.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // An unprivileged process may raise its soft limit as far as the hard one. A failure here
        // is ignored and would show up later as connections that cannot be opened.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    // The random part, below 2^30, keeps the name distinct even when a process id is reused while
    // an old namespace is still registered.
    cliName_ = QStringLiteral("velmo-fwd-%1-%2")
                   .arg(QCoreApplication::applicationPid())
                   .arg(QRandomGenerator::global()->bounded(1u << 30));
    if (const QString error = network_namespace::add(cliName_); !error.isEmpty())
        return error;
    // Set only after the namespace was added, so the destructor never removes one that this object
    // did not make.
    cliCreated_ = true;
    QString output;
    // Run inside the line's namespace: the pair is created there and its peer is placed straight
    // into the client namespace. The /30 has just two host addresses, .1 for the client and .2 for
    // the line. The two targets are extra addresses on loopback, so one listener on any address
    // serves both.
    const QList<QStringList> prxCommands = {
        {"ip", "link", "add", "vprx", "type", "veth", "peer", "name", "vcli", "netns", cliName_},
        {"ip", "addr", "add", "172.31.0.2/30", "dev", "vprx"},
        {"ip", "link", "set", "vprx", "up"},
        {"ip", "addr", "add", "198.51.100.10/32", "dev", "lo"},
        {"ip", "addr", "add", "198.51.100.20/32", "dev", "lo"},
    };
    for (const QStringList& command : prxCommands)
        if (prx_->runInside(command, &output) != 0)
            return QStringLiteral("cannot set up the line's namespace: %1: %2")
                .arg(command.join(' '), output);
    // dante serves its loopback only; the veth side reaches it through this forwarder.
    lineForwarder_ = std::make_unique<QProcess>();
    // fork gives each connection its own socat child, so a slow connection does not hold up the
    // next one.
    lineForwarder_->start(
        "ip", {"netns", "exec", prxName(), "socat",
               QStringLiteral("TCP-LISTEN:%1,bind=172.31.0.2,reuseaddr,fork,backlog=4096").arg(kLinePort),
               QStringLiteral("TCP:127.0.0.1:%1").arg(EngineSandbox::linePort)});
    if (!lineForwarder_->waitForStarted(10000))
        return QStringLiteral("socat did not start");
    // A missing resolver is not fatal: only the reason is stored, and the test that needs dnsmasq
    // skips itself while the others still run.
    if (QStandardPaths::findExecutable("dnsmasq", {"/usr/sbin", "/usr/bin"}).isEmpty()) {
        resolverUnavailable_ = QStringLiteral("dnsmasq is not installed");
    } else {
        resolver_ = std::make_unique<QProcess>();
        resolver_->setProcessChannelMode(QProcess::MergedChannels);
        resolver_->start("ip",
                         {"netns", "exec", prxName(), "dnsmasq", "--keep-in-foreground", "--no-resolv",
                          "--no-hosts", "--conf-file=/dev/null", "--user=root", "--listen-address=172.31.0.2",
                          "--bind-interfaces", "--pid-file", "--address=/direct.test/198.51.100.20"});
        if (!resolver_->waitForStarted(10000))
            resolverUnavailable_ = QStringLiteral("dnsmasq did not start");
    }

    const QList<QStringList> cliCommands = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "addr", "add", "172.31.0.1/30", "dev", "vcli"},
        {"ip", "link", "set", "vcli", "up"},
        {"ip", "route", "add", "198.51.100.0/24", "via", "172.31.0.2"},
        {"ip", "rule", "add", "pref", "100", "fwmark", "0x564d", "lookup", "main"},
        {"ip", "rule", "add", "pref", "200", "lookup", "100"},
    };
    for (const QStringList& command : cliCommands)
        if (runInCli(command, &output) != 0)
            return QStringLiteral("cannot set up the client's namespace: %1: %2")
                .arg(command.join(' '), output);

    // Has to come before the adapter is created, since a TUN device belongs to the namespace of
    // the thread that opens it. The returned handle is kept for the way back.
    homeNamespace_ = network_namespace::enter(cliName_);
    if (homeNamespace_ < 0)
        return QStringLiteral("cannot enter the client's namespace");
    TunAdapter::Created created =
        TunAdapter::create(TunSettings{"velmo fwd", "10.0.0.1", "255.255.255.0", "10.0.0.2", 1500});
    if (!created.adapter)
        return QStringLiteral("cannot create the adapter: %1").arg(created.error);
    adapter_ = std::move(created.adapter);
    // Table 100 can be filled only now, because the routes need the interface name of the finished
    // adapter.
    for (const char* range : {"198.51.100.0/24", "198.18.0.0/15"})
        if (runInCli({"ip", "route", "add", range, "dev", adapter_->interfaceName(), "table", "100"},
                     &output) != 0)
            return QStringLiteral("cannot route into the adapter: %1").arg(output);

    // The line is up once it answers through the forwarder.
    const QDeadlineTimer deadline(10000);
    // waitForStarted() only shows that socat was launched, not that it listens, so connecting is
    // retried every 50 ms for up to ten seconds. A fresh socket is used for each attempt.
    while (true) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in line{};
        line.sin_family = AF_INET;
        line.sin_port = htons(kLinePort);
        line.sin_addr.s_addr = htonl(0xac1f0002);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&line), sizeof line) == 0;
        ::close(fd);
        if (connected)
            break;
        if (deadline.hasExpired())
            return QStringLiteral("the line is not reachable over the veth");
        QThread::msleep(50);
    }
    return {};
}

ForwardingSandbox::~ForwardingSandbox() {
    // The adapter goes first, while the thread is still in its namespace. The thread must then
    // leave before the namespace is removed, and the helpers are stopped before the line's
    // namespace they run in is taken down.
    adapter_.reset();
    network_namespace::returnHome(homeNamespace_);
    for (QProcess* process : {lineForwarder_.get(), resolver_.get()}) {
        if (process) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    if (cliCreated_)
        network_namespace::remove(cliName_);
    prx_.reset(); // stops dante and removes its namespace, with the veth's other end
}

forwarding::ForwardingSettings ForwardingSandbox::settings() const {
    forwarding::ForwardingSettings settings;
    settings.adapterAddress = dataplane::makeIpv4(10, 0, 0, 1);
    settings.portalAddress = dataplane::makeIpv4(10, 0, 0, 2);
    settings.socksServer = {dataplane::makeIpv4(172, 31, 0, 2), kLinePort};
    settings.socksUsername = kLineUser;
    settings.socksPassword = kLinePassword;
    settings.dnsServer = dataplane::Endpoint{dataplane::makeIpv4(172, 31, 0, 2), 53};
    dataplane::RouteRule direct;
    direct.kind = dataplane::RouteRule::Kind::IpCidr;
    direct.range = *dataplane::parseIpv4Cidr("198.51.100.20/32");
    direct.decision = dataplane::RouteDecision::Direct;
    // The rule for the single address .20 stands ahead of the default-constructed rule, which is
    // left to cover everything else, such as .10.
    settings.rules = {direct, dataplane::RouteRule{}};
    return settings;
}

int ForwardingSandbox::runInCli(const QStringList& command, QString* output) {
    return network_namespace::runIn(cliName_, command, output);
}

EchoTarget::EchoTarget(quint16 port) {
    // Made in the line's namespace, then back: the socket stays where it was made.
    int home = network_namespace::enter(prxName());
    if (home < 0)
        return;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The thread goes home before bind(), which still acts in the line's namespace because a
    // socket keeps the namespace it was created in.
    network_namespace::returnHome(home);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4096) != 0) {
        ::close(fd_);
        // listening() reads fd_, so -1 is how a failed bind or listen reaches the test. No thread
        // has been started at this point.
        fd_ = -1;
        return;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    // Started last, so that run() finds both descriptors already set.
    thread_ = std::thread([this] { run(); });
}

EchoTarget::~EchoTarget() {
    if (thread_.joinable()) {
        // Any non-zero count makes the eventfd readable, which ends the poll in run(). The
        // descriptors are closed only after the join, as the thread uses them until then.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (fd_ >= 0)
        ::close(fd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void EchoTarget::run() {
    // Slots 0 and 1 stay the wake-up and listening descriptors; clients start at index 2, and both
    // loops below depend on that.
    std::vector<pollfd> watched{{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    std::vector<char> buffer(65536);
    while (true) {
        // Waits without a time-out. A failed poll, for instance one interrupted by a signal, is
        // simply repeated.
        if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0)
            continue;
        if (watched[0].revents)
            break;
        if (watched[1].revents & POLLIN) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int client = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (client >= 0) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                const std::string greeting = std::string("peer ") + text + "\n";
                [[maybe_unused]] const ssize_t sent =
                    ::send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                // Added with revents 0, so the loop below passes over the new client until the
                // next poll has reported on it.
                watched.push_back({client, POLLIN, 0});
            }
        }
        for (std::size_t i = 2; i < watched.size();) {
            if (watched[i].revents == 0) {
                ++i;
                continue;
            }
            const ssize_t received = ::recv(watched[i].fd, buffer.data(), buffer.size(), 0);
            // Blocking writes: a test client reads its echo while it writes.
            if (received > 0 &&
                ::send(watched[i].fd, buffer.data(), std::size_t(received), MSG_NOSIGNAL) == received) {
                ++i;
                continue;
            }
            ::close(watched[i].fd);
            // Erasing moves the next client into slot i, so i is not advanced here. End of stream,
            // a receive error and an incomplete send all lead to this point.
            watched.erase(watched.begin() + std::ptrdiff_t(i));
        }
    }
    for (std::size_t i = 2; i < watched.size(); ++i)
        ::close(watched[i].fd);
}
