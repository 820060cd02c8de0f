#include "demo_lines_namespace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

int runCommand(const QStringList& command, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void stopProcess(std::unique_ptr<QProcess>& process) {
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

QStringList insideNamespace(const QString& name, const QStringList& command) {
    return QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), name} + command;
}

} // namespace

DemoLinesNamespace::DemoLinesNamespace()
    : name_(QStringLiteral("velmo-road-%1").arg(QCoreApplication::applicationPid())) {}

DemoLinesNamespace::~DemoLinesNamespace() {
    stopProcess(engine_);
    stopProcess(lines_);
    if (created_)
        runCommand({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), name_});
}

QString DemoLinesNamespace::unavailable() const {
    if (geteuid() != 0)
        return QStringLiteral("needs root to make a network namespace for the engine");
    if (!QFileInfo::exists(QStringLiteral("/dev/net/tun")))
        return QStringLiteral("this machine has no /dev/net/tun");
    if (!folder_.isValid())
        return QStringLiteral("no temporary folder");
    return {};
}

QString DemoLinesNamespace::start() {
    QString output;
    // A namespace left by a killed run of this same pid number would make the add fail.
    runCommand({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), name_});
    if (runCommand({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), name_}, &output) !=
        0)
        return QStringLiteral("ip netns add: ") + output;
    created_ = true;
    runCommand(insideNamespace(name_, {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                                       QStringLiteral("lo"), QStringLiteral("up")}));

    lines_ = std::make_unique<QProcess>();
    lines_->setProcessChannelMode(QProcess::MergedChannels);
    const QStringList linesCommand = insideNamespace(name_, {QStringLiteral(VELMO_DEMO_SOCKS_BINARY)});
    lines_->start(linesCommand.first(), linesCommand.mid(1));
    QByteArray linesOutput;
    const QDeadlineTimer linesDeadline(15000);
    while (!linesOutput.contains("demo lines listening")) {
        if (lines_->state() == QProcess::NotRunning || linesDeadline.hasExpired())
            return QStringLiteral("the demo lines did not start: ") + QString::fromLocal8Bit(linesOutput);
        lines_->waitForReadyRead(50);
        linesOutput += lines_->readAll();
    }

    engine_ = std::make_unique<QProcess>();
    engine_->setProcessChannelMode(QProcess::MergedChannels);
    const QStringList engineCommand =
        insideNamespace(name_, {QStringLiteral(VELMO_ENGINE_BINARY), QStringLiteral("--socket"),
                                engineSocket(), QStringLiteral("--allow-uid"), QString::number(geteuid())});
    engine_->start(engineCommand.first(), engineCommand.mid(1));
    const QDeadlineTimer deadline(15000);
    while (!engineOutput_.contains("serving the channel on")) {
        if (engine_->state() == QProcess::NotRunning || deadline.hasExpired())
            return QStringLiteral("the engine did not come up: ") + QString::fromLocal8Bit(engineOutput_);
        engine_->waitForReadyRead(50);
        engineOutput_ += engine_->readAll();
    }
    return {};
}

QString DemoLinesNamespace::engineOutput() {
    if (engine_)
        engineOutput_ += engine_->readAll();
    return QString::fromLocal8Bit(engineOutput_);
}
