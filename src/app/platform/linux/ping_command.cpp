#include "platform/linux/ping_command.h"

#include <QCoroProcess>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

namespace ping_command {
namespace {

// How long past its own time-out the command may take to end before it is killed.
constexpr std::chrono::milliseconds kGrace{1000};

QString secondsArgument(std::chrono::milliseconds timeout) {
    if (timeout.count() % 1000 == 0)
        return QString::number(timeout.count() / 1000);
    return QString::number(double(timeout.count()) / 1000.0, 'f', 3);
}

// The line after the command's "PING ..." header, where it tells its outcome; else its first line.
QString replyLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    const QByteArray line =
        (lines.size() > 1 && lines[0].startsWith("PING ") ? lines[1] : lines[0]).trimmed();
    return line.isEmpty() ? QStringLiteral("no output") : QString::fromLocal8Bit(line);
}

// The round-trip time of the first reply the command printed, if that came from address.
std::optional<double> replyTime(QByteArrayView output, const QString& address) {
    // "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.052 ms". The command also counts a reply from
    // another address (and marks it), which is no answer from the address probed.
    static const QRegularExpression reply(
        QStringLiteral("^\\d+ bytes from ([^:\\s]+):.*\\btime=(\\d+(?:\\.\\d+)?) ?ms\\b"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = reply.match(QString::fromLatin1(output));
    if (!match.hasMatch() || match.captured(1) != address)
        return std::nullopt;
    return match.captured(2).toDouble();
}

} // namespace

QCoro::Task<EchoOutcome> echo(IcmpEchoRequest request) {
    // A command that is not there fails here at once; QProcess would only tell by a late signal.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ping"));
    if (program.isEmpty())
        co_return EchoOutcome{std::nullopt, QStringLiteral("no ping command found")};
    QProcess ping;
    ping.setProgram(program);
    ping.setArguments({QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                       secondsArgument(request.timeout), QStringLiteral("-t"),
                       QString::number(request.timeToLive), QStringLiteral("--"),
                       request.address.toString()});
    // The reply line and the decimal point of the time-out in their untranslated form.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    ping.setProcessEnvironment(environment);
    ping.setProcessChannelMode(QProcess::MergedChannels);
    ping.setStandardInputFile(QProcess::nullDevice());

    auto process = qCoro(ping);
    auto started = process.start(QIODevice::ReadOnly, request.timeout);
    if (!co_await std::move(started))
        co_return EchoOutcome{std::nullopt,
                              QStringLiteral("ping command not started: ") + ping.errorString()};
    auto finished = process.waitForFinished(request.timeout + kGrace);
    if (!co_await std::move(finished)) {
        ping.kill();
        auto killed = process.waitForFinished(kGrace);
        co_await std::move(killed);
        co_return EchoOutcome{std::nullopt, QStringLiteral("ping command did not end in time")};
    }
    const QByteArray output = ping.readAll();
    // With one echo the command ends at its first outcome, and only a reply makes it end with 0.
    if (ping.exitStatus() != QProcess::NormalExit || ping.exitCode() != 0)
        co_return EchoOutcome{std::nullopt, QStringLiteral("ping command: ") + replyLine(output)};
    const std::optional<double> time = replyTime(output, request.address.toString());
    if (!time)
        co_return EchoOutcome{std::nullopt,
                              QStringLiteral("ping command printed no reply from the address: ") +
                                  replyLine(output)};
    co_return EchoOutcome{reportedMilliseconds(*time), QStringLiteral("reply")};
}

} // namespace ping_command
