/*
 * Builds a small network out of three namespaces and runs the engine in it: a client, a wan that
 * routes and carries the HTTP, UDP echo and DNS targets, and a line with a dante SOCKS server.
 * build() sets up namespaces, targets and line in that order, since each step relies on the one
 * before; startEngine() comes after it. The setup steps report failure as text, where empty means
 * success. Logs, socket and engine state live in one temporary folder, and tearDown() stops the
 * processes before it removes the namespaces.
 */
#include "e2e_topology.h"

#include "client_config_text.h"
#include "dante_line.h"
#include "network_namespace.h"
#include "process_helpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

using test_process::stopProcess;
using test_process::waitForFileText;
using test_process::waitForOutput;

namespace {

// Named velmo-e2e-<role>-<pid>-<random>.
const QString namespacePrefix = QStringLiteral("velmo-e2e-");
// "ip netns exec NAME" mounts the files found in /etc/netns/NAME over those in /etc, which gives a
// namespace its own resolv.conf.
const QString netnsConfigRoot = QStringLiteral("/etc/netns/");

// The resolver folder lies on the machine's own file system, so it outlives the namespace and has
// to be deleted separately.
void removeNamespace(const QString& name) {
    network_namespace::remove(name);
    QDir(netnsConfigRoot + name).removeRecursively();
}

// What the process has written so far: its output reaches QProcess only while someone waits for it.
void collect(QProcess* process, QByteArray& collected) {
    // A process that was not started yet leaves the collected text as it is.
    if (!process)
        return;
    collected += process->readAll();
    // Each round waits up to 100 ms for more output, so the loop ends at the first such pause or
    // when the process exits. The read after it takes what came with the exit.
    while (process->state() == QProcess::Running && process->waitForReadyRead(100))
        collected += process->readAll();
    collected += process->readAll();
}

bool writeText(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

// Looks in PATH first and then in the system folders, because an ordinary user's PATH often lacks
// the sbin ones. Returns the first program found in neither, or an empty string when all are
// there.
QString missingProgram() {
    const QStringList sbin = {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                              QStringLiteral("/sbin"), QStringLiteral("/bin")};
    for (const char* program : {"danted", "dnsmasq", "socat", "curl", "getent", "unshare", "nft"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(program), sbin).isEmpty())
            return QString::fromLatin1(program);
    }
    return {};
}

} // namespace

// Only finds out whether the topology can be built and creates no namespace. The first obstacle is
// kept in unavailable_, and build() returns it before doing anything else.
E2eTopology::E2eTopology() {
    if (const QString why = network_namespace::unavailable(); !why.isEmpty())
        unavailable_ = why;
    else if (const QString missing = missingProgram(); !missing.isEmpty())
        unavailable_ = QStringLiteral("%1 is not installed").arg(missing);
    else if (!folder_.isValid())
        unavailable_ = QStringLiteral("cannot create a temporary folder");
}

E2eTopology::~E2eTopology() {
    tearDown();
}

// The names are empty until setUpNamespaces() has chosen them, so run() and start() make sense
// only after that.
QString E2eTopology::name(Namespace where) const {
    switch (where) {
    case Namespace::Client:
        return cli_;
    case Namespace::Wan:
        return wan_;
    case Namespace::Line:
        return prx_;
    }
    return {};
}

QString E2eTopology::targetsTool() const {
    return QStringLiteral(VELMO_E2E_TARGETS);
}

int E2eTopology::run(Namespace where, const QStringList& command, QString* output, int timeoutMs) {
    return network_namespace::runIn(name(where), command, output, timeoutMs);
}

// Returns the process even when it did not start within 10 seconds; startTargets() finds that out
// by waiting for a sign of life. With an output file the standard output goes there alone, and
// readAll() on the process no longer returns it.
std::unique_ptr<QProcess> E2eTopology::start(Namespace where, const QStringList& command,
                                             const QString& outputFile) {
    auto process = std::make_unique<QProcess>();
    if (!outputFile.isEmpty())
        process->setStandardOutputFile(outputFile);
    const QStringList inside = network_namespace::inNamespace(name(where), command);
    process->start(inside.first(), inside.mid(1));
    process->waitForStarted(10000);
    return process;
}

// Stops at the first step that fails and returns its message. What was built by then stays in
// place until tearDown().
QString E2eTopology::build() {
    if (!unavailable_.isEmpty())
        return unavailable_;
    // Goes before the new namespaces are made; for each name returned here the resolver folder is
    // deleted as well, as it is not part of the namespace.
    for (const QString& abandoned : network_namespace::removeAbandoned(namespacePrefix))
        QDir(netnsConfigRoot + abandoned).removeRecursively();
    if (const QString error = setUpNamespaces(); !error.isEmpty())
        return error;
    if (const QString error = startTargets(); !error.isEmpty())
        return error;
    return startLine();
}

QString E2eTopology::setUpNamespaces() {
    // The process id and 16 random bits as four hex digits keep topologies apart, also several in
    // one process: id 1234 and 0x2f give velmo-e2e-cli-1234-002f.
    const QString suffix = QStringLiteral("%1-%2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(QRandomGenerator::global()->generate() & 0xffff, 4, 16, QLatin1Char('0'));
    cli_ = namespacePrefix + QStringLiteral("cli-") + suffix;
    wan_ = namespacePrefix + QStringLiteral("wan-") + suffix;
    prx_ = namespacePrefix + QStringLiteral("prx-") + suffix;
    for (const QString& name : {cli_, wan_, prx_}) {
        if (const QString error = network_namespace::add(name); !error.isEmpty())
            return error;
        // Noted only once the namespace exists, so that tearDown() removes exactly those that were
        // made, even when a later one fails.
        created_ << name;
    }
    // The resolver the client and the line use: dnsmasq on wan.
    for (const QString& name : {cli_, prx_}) {
        // One second per try and three tries: a lost question is repeated soon and does not hold
        // up a command for long.
        if (!QDir().mkpath(netnsConfigRoot + name) ||
            !writeText(netnsConfigRoot + name + QStringLiteral("/resolv.conf"),
                       QStringLiteral("nameserver %1\noptions timeout:1 attempts:3\n").arg(dnsAddress)))
            return QStringLiteral("cannot write %1").arg(netnsConfigRoot + name);
    }

    const QString c = cli_, w = wan_, p = prx_;
    // The order counts: addresses need their links, and the default routes come last because the
    // kernel refuses a gateway it cannot reach over an interface that is up. Each wan0 is one end
    // of a veth pair whose other end, to-cli or to-prx, lies in wan, so client and line reach each
    // other only through the router. The service addresses sit on wan's loopback as single hosts,
    // so traffic to them takes the same routed path. The line gets no IPv6 address or route here.
    const QList<QStringList> steps = {
        // rp_filter=1 before the links exist, so that every interface of cli starts strict.
        // Without duplicate address detection the link-local addresses are final at once, so that the
        // snapshots compare what the engine did, not what the kernel finished meanwhile.
        {"ip", "netns", "exec", c, "sysctl", "-qw", "net.ipv4.conf.all.rp_filter=1",
         "net.ipv4.conf.default.rp_filter=1", "net.ipv6.conf.all.accept_dad=0",
         "net.ipv6.conf.default.accept_dad=0"},
        {"ip", "netns", "exec", w, "sysctl", "-qw", "net.ipv6.conf.all.accept_dad=0",
         "net.ipv6.conf.default.accept_dad=0"},
        {"ip", "netns", "exec", w, "sysctl", "-qw", "net.ipv4.ip_forward=1",
         "net.ipv6.conf.all.forwarding=1"},
        {"ip", "-n", c, "link", "set", "lo", "up"},
        {"ip", "-n", w, "link", "set", "lo", "up"},
        {"ip", "-n", p, "link", "set", "lo", "up"},
        {"ip", "-n", c, "link", "add", "wan0", "type", "veth", "peer", "name", "to-cli", "netns", w},
        {"ip", "-n", p, "link", "add", "wan0", "type", "veth", "peer", "name", "to-prx", "netns", w},
        {"ip", "-n", c, "addr", "add", QStringLiteral("%1/24").arg(clientAddress), "dev", "wan0"},
        {"ip", "-n", c, "addr", "add", QStringLiteral("%1/64").arg(clientAddress6), "dev", "wan0", "nodad"},
        {"ip", "-n", w, "addr", "add", "172.31.1.1/24", "dev", "to-cli"},
        {"ip", "-n", w, "addr", "add", "2001:db8:c1::1/64", "dev", "to-cli", "nodad"},
        {"ip", "-n", p, "addr", "add", QStringLiteral("%1/24").arg(lineAddress), "dev", "wan0"},
        {"ip", "-n", w, "addr", "add", "172.31.2.1/24", "dev", "to-prx"},
        {"ip", "-n", w, "addr", "add", QStringLiteral("%1/32").arg(dnsAddress), "dev", "lo"},
        {"ip", "-n", w, "addr", "add", QStringLiteral("%1/32").arg(directHostAddress), "dev", "lo"},
        {"ip", "-n", w, "addr", "add", QStringLiteral("%1/32").arg(proxiedHostAddress), "dev", "lo"},
        {"ip", "-n", w, "addr", "add", QStringLiteral("%1/32").arg(directRangeAddress), "dev", "lo"},
        {"ip", "-n", w, "addr", "add", QStringLiteral("%1/128").arg(targetAddress6), "dev", "lo", "nodad"},
        {"ip", "-n", c, "link", "set", "wan0", "up"},
        {"ip", "-n", p, "link", "set", "wan0", "up"},
        {"ip", "-n", w, "link", "set", "to-cli", "up"},
        {"ip", "-n", w, "link", "set", "to-prx", "up"},
        {"ip", "-n", c, "route", "add", "default", "via", "172.31.1.1"},
        {"ip", "-n", c, "-6", "route", "add", "default", "via", "2001:db8:c1::1"},
        {"ip", "-n", p, "route", "add", "default", "via", "172.31.2.1"},
    };
    // The first failing command ends the setup, and its full text is in the message so that it can
    // be repeated by hand.
    for (const QStringList& step : steps) {
        QString output;
        if (test_process::runCommand(step, &output) != 0)
            return QStringLiteral("`%1` failed: %2").arg(step.join(u' '), output.trimmed());
    }
    return {};
}

// The HTTP server listens on every address of wan, so the direct, the proxied and the IPv6 target
// all reach the same one. The UDP echo binds to the proxied host's address only.
QString E2eTopology::startTargets() {
    // It logs every request: to a file, because a pipe that nobody drains while a bench runs thousands
    // of requests would fill up and stall it.
    http_ = start(Namespace::Wan,
                  {targetsTool(), QStringLiteral("serve-http"), QStringLiteral("0.0.0.0:80"),
                   QStringLiteral("[::]:80")},
                  httpLogPath());
    if (!waitForFileText(httpLogPath(), "listening", 10000))
        return QStringLiteral("the HTTP target did not start: %1").arg(httpLog());
    udpEcho_ = start(Namespace::Wan, {targetsTool(), QStringLiteral("serve-udp-echo"),
                                      QStringLiteral("%1:%2").arg(proxiedHostAddress).arg(udpEchoPort)});
    QByteArray echoOutput;
    if (!waitForOutput(*udpEcho_, echoOutput, "listening", 10000))
        return QStringLiteral("the UDP echo did not start: %1").arg(QString::fromUtf8(echoOutput));

    // In the foreground but not in debug mode (--no-daemon), which would serve one TCP connection at a
    // time: a resolver serves the engine's DNS-over-TCP connections side by side.
    dns_ = start(Namespace::Wan,
                 {QStringLiteral("dnsmasq"), QStringLiteral("--keep-in-foreground"),
                  QStringLiteral("--conf-file=/dev/null"), QStringLiteral("--log-queries"),
                  QStringLiteral("--log-facility=") + folder_.filePath(QStringLiteral("dnsmasq.log")),
                  QStringLiteral("--pid-file=") + folder_.filePath(QStringLiteral("dnsmasq.pid")),
                  QStringLiteral("--user=root"), QStringLiteral("--listen-address=%1").arg(dnsAddress),
                  QStringLiteral("--bind-interfaces"), QStringLiteral("--no-resolv"),
                  QStringLiteral("--no-hosts"),
                  QStringLiteral("--host-record=%1,%2").arg(directHost, directHostAddress),
                  QStringLiteral("--host-record=%1,%2").arg(proxiedHost, proxiedHostAddress)});
    const QDeadlineTimer deadline(10000);
    // A lookup that fails or gives another address is tried again after 50 ms, until the 10
    // seconds are over or dnsmasq has ended.
    while (!deadline.hasExpired()) {
        QString answer;
        // Asked from cli, through its own resolv.conf and the router: the path the tests rely on.
        if (run(Namespace::Client,
                {QStringLiteral("getent"), QStringLiteral("ahostsv4"), QString::fromLatin1(directHost)},
                &answer) == 0 &&
            answer.startsWith(QLatin1StringView(directHostAddress)))
            return {};
        if (dns_->state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    return QStringLiteral("dnsmasq did not answer: %1").arg(QString::fromUtf8(dns_->readAll()));
}

// Also restarts a line that is running or was killed, with or without UDP. Without it neither
// "socks pass" rule names udpassociate or udpreply, so the SOCKS server carries TCP connections
// only. Internal and external address are the same, so targets see proxied traffic come from
// lineAddress.
QString E2eTopology::startLine(bool udp) {
    stopProcess(line_);
    // A restarted line appends to the log of the one before: wait for a new "running".
    QFile log(folder_.filePath(QStringLiteral("danted.log")));
    // Opens the file anew each time and counts the word in all of it; a log that does not exist
    // yet counts as 0.
    const auto startsLogged = [&log] {
        const qsizetype count = log.open(QIODevice::ReadOnly) ? log.readAll().count("running") : 0;
        log.close();
        return count;
    };
    // Taken before the new process starts, or its own message could be counted as an old one. With
    // 2 in the log, the loop below waits for the third.
    const qsizetype startsBefore = startsLogged();
    line_ = std::make_unique<QProcess>();
    const QString error = startDanteLine(
        *line_, DanteLine{prx_,
                          folder_.path(),
                          QString::fromLatin1(lineUser),
                          QString::fromLatin1(linePassword),
                          // Into a file only: dante logs every connection, and a pipe that nobody
                          // drains while a long step of a test blocks fills after some 380 of them
                          // and stalls dante.
                          QStringLiteral("logoutput: %3\n"
                                         "internal: %1 port = %2\n"
                                         "external: %1\n"
                                         "clientmethod: none\n"
                                         "socksmethod: username\n"
                                         "user.privileged: root\n"
                                         "user.unprivileged: nobody\n"
                                         "client pass {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n log: error\n}\n"
                                         "socks pass {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n"
                                         " command: %4\n log: connect error\n}\n"
                                         "socks pass {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n command: %5\n"
                                         " log: connect error\n}\n")
                              .arg(lineAddress)
                              .arg(linePort)
                              .arg(folder_.filePath(QStringLiteral("danted.log")))
                              .arg(udp ? QStringLiteral("connect udpassociate") : QStringLiteral("connect"))
                              .arg(udp ? QStringLiteral("udpreply") : QStringLiteral("bindreply")),
                          {}});
    if (!error.isEmpty())
        return error;
    const QDeadlineTimer deadline(15000);
    while (startsLogged() <= startsBefore) {
        if (line_->state() == QProcess::NotRunning || deadline.hasExpired())
            return QStringLiteral("dante did not start: %1").arg(QString::fromUtf8(line_->readAll()));
        // Serves as the pause between two looks at the log, and returns early when dante exits, so
        // that the next round reports it at once.
        line_->waitForFinished(50);
    }
    // Saved now, because the next startLine() replaces the process and with it whatever was not
    // read.
    lineOutput_ += line_->readAll();
    return {};
}

// Kills everything in the line's namespace rather than line_ alone, since dante's workers are
// processes of their own. The namespace and its addresses stay, so startLine() can bring the line
// back.
void E2eTopology::killLine() {
    network_namespace::killAll(prx_);
    if (line_)
        line_->waitForFinished(5000);
    // Called for its side effect: it moves the dead process's last output into lineOutput_.
    lineLog();
}

QString E2eTopology::lineLog() {
    // Dante's workers write to the file; its main process to both.
    collect(line_.get(), lineOutput_);
    QFile file(folder_.filePath(QStringLiteral("danted.log")));
    // The collected output is the fallback for a log file that cannot be opened, for instance when
    // dante ended before creating it.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                          : QString::fromUtf8(lineOutput_);
}

QString E2eTopology::dnsLog() {
    QFile file(folder_.filePath(QStringLiteral("dnsmasq.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString E2eTopology::httpLogPath() const {
    return folder_.filePath(QStringLiteral("http.log"));
}

QString E2eTopology::httpLog() {
    QFile file(httpLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Stops an engine that still runs, then starts a new one in the client's namespace and waits until
// it reports its channel. The output is cleared so that engineLog() covers this run only. The
// state and lock folders are not cleared, so the new engine finds what the previous one left
// there.
QString E2eTopology::startEngine() {
    stopProcess(engine_);
    engineOutput_.clear();
    engine_ = std::make_unique<QProcess>();
    // Errors and normal output share one stream, so the wait below and engineLog() see both in one
    // text.
    engine_->setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command = network_namespace::inNamespace(
        cli_, {QStringLiteral(VELMO_ENGINE_BINARY), QStringLiteral("--socket"), socketPath(),
               QStringLiteral("--state-dir"), stateDir(), QStringLiteral("--lock-dir"), lockDir()});
    engine_->start(command.first(), command.mid(1));
    if (!engine_->waitForStarted(10000) ||
        !waitForOutput(*engine_, engineOutput_, "serving the channel on", 15000))
        return QStringLiteral("the engine did not start: %1").arg(QString::fromUtf8(engineOutput_));
    return {};
}

// Returns the exit code of an engine that ended by itself after SIGTERM. -1 stands for the rest:
// none was running, it did not end within 15 seconds, or a signal ended it. With kill set the
// result is therefore -1 even when all went as intended.
int E2eTopology::stopEngine(bool kill) {
    if (!engine_ || engine_->state() == QProcess::NotRunning)
        return -1;
    kill ? engine_->kill() : engine_->terminate();
    if (!engine_->waitForFinished(15000))
        return -1;
    engineOutput_ += engine_->readAll();
    return engine_->exitStatus() == QProcess::NormalExit ? engine_->exitCode() : -1;
}

bool E2eTopology::engineRunning() const {
    return engine_ && engine_->state() == QProcess::Running;
}

// 0 when there is no engine or it has ended.
qint64 E2eTopology::enginePid() const {
    return engine_ ? engine_->processId() : 0;
}

QString E2eTopology::engineLog() {
    collect(engine_.get(), engineOutput_);
    return QString::fromUtf8(engineOutput_);
}

QString E2eTopology::stateDir() const {
    // The topology's own record of the engine's routing, never the machine's /run.
    return folder_.filePath(QStringLiteral("engine-state"));
}

QString E2eTopology::lockDir() const {
    // Every engine and cleanup of the topology meets at this lock, never at the machine's.
    return folder_.filePath(QStringLiteral("engine-lock"));
}

QString E2eTopology::engineBinary() {
    return QStringLiteral(VELMO_ENGINE_BINARY);
}

QString E2eTopology::socketPath() const {
    return folder_.filePath(QStringLiteral("engine.sock"));
}

// Uses the same state and lock folders as startEngine(), because the record of the routing to undo
// lies there, and runs in the client's namespace, where that routing was made.
int E2eTopology::runEngineCleanup(QString* output) {
    return run(Namespace::Client,
               {QStringLiteral(VELMO_ENGINE_BINARY), QStringLiteral("--cleanup"),
                QStringLiteral("--state-dir"), stateDir(), QStringLiteral("--lock-dir"), lockDir()},
               output);
}

// Each call overwrites the same file, so a path returned earlier then leads to the newest
// settings. An empty directRanges means the default range, not "no ranges".
QString E2eTopology::writeConfig(const QString& password, const QStringList& directRanges) {
    ClientConfig c;
    c.ip = QString::fromLatin1(lineAddress);
    c.port = linePort;
    c.username = QString::fromLatin1(lineUser);
    c.password = password;
    c.dnsServers = {QString::fromLatin1(dnsAddress)};
    c.directRanges = directRanges.isEmpty() ? QStringList{QString::fromLatin1(directRange)} : directRanges;
    c.directKeywords = {QString::fromLatin1(directKeyword)};
    const QString path = folder_.filePath(QStringLiteral("config.conf"));
    writeText(path, clientConfigText(c));
    return path;
}

// A snapshot to take before and after a run and compare. The kernel applies the higher rp_filter
// of "all" and the interface, so both are listed, along with the default that new interfaces start
// from.
QString E2eTopology::clientNetworkState() {
    return network_namespace::networkState(
        cli_, {"net.ipv4.conf.all.rp_filter", "net.ipv4.conf.default.rp_filter",
               "net.ipv4.conf.wan0.rp_filter", "net.ipv4.conf.all.src_valid_mark",
               "net.ipv4.conf.default.src_valid_mark", "net.ipv4.conf.wan0.src_valid_mark",
               "net.ipv4.ip_forward", "net.ipv6.conf.all.disable_ipv6", "net.ipv6.conf.all.forwarding"});
}

// The engine stops first, while its line and resolver still answer. The processes go before the
// namespaces, since a running process keeps its namespace alive after the name is gone.
void E2eTopology::tearDown() {
    stopProcess(engine_);
    stopProcess(line_);
    stopProcess(dns_);
    stopProcess(udpEcho_);
    stopProcess(http_);
    for (const QString& name : std::as_const(created_))
        removeNamespace(name);
    // An explicit call followed by the destructor's then finds no namespace left to remove.
    created_.clear();
    // A namespace that could not be created may still have its resolver folder.
    for (const QString& name : {cli_, prx_})
        if (!name.isEmpty())
            QDir(netnsConfigRoot + name).removeRecursively();
}
