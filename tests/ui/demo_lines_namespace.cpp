#include "demo_lines_namespace.h"

#include "network_namespace.h"
#include "process_helpers.h"

#include <QCoreApplication>

#include <unistd.h>

using test_process::stopProcess;
using test_process::waitForOutput;

namespace {

// Starts the command inside the namespace, its output merged into one channel.
std::unique_ptr<QProcess> startIn(const QString& name, const QStringList& command) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    const QStringList inside = network_namespace::inNamespace(name, command);
    process->start(inside.first(), inside.mid(1));
    return process;
}

} // namespace

DemoLinesNamespace::DemoLinesNamespace()
    : name_(QStringLiteral("velmo-road-%1").arg(QCoreApplication::applicationPid())) {}

DemoLinesNamespace::~DemoLinesNamespace() {
    stopProcess(engine_);
    stopProcess(lines_);
    if (created_)
        network_namespace::remove(name_);
}

QString DemoLinesNamespace::unavailable() const {
    if (const QString why = network_namespace::unavailable(); !why.isEmpty())
        return why;
    if (!folder_.isValid())
        return QStringLiteral("no temporary folder");
    return {};
}

QString DemoLinesNamespace::start() {
    // A namespace left by a killed run of this same pid number would make the add fail.
    network_namespace::remove(name_);
    if (const QString error = network_namespace::add(name_); !error.isEmpty())
        return error;
    created_ = true;
    network_namespace::runIn(name_, {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                                     QStringLiteral("lo"), QStringLiteral("up")});

    lines_ = startIn(name_, {QStringLiteral(VELMO_DEMO_SOCKS_BINARY)});
    QByteArray linesOutput;
    if (!waitForOutput(*lines_, linesOutput, "demo lines listening", 15000))
        return QStringLiteral("the demo lines did not start: ") + QString::fromLocal8Bit(linesOutput);

    // Its routing record and its lock on the routing stay in the test's folder, not in the machine's /run.
    engine_ = startIn(name_, {QStringLiteral(VELMO_ENGINE_BINARY), QStringLiteral("--socket"), engineSocket(),
                              QStringLiteral("--allow-uid"), QString::number(geteuid()),
                              QStringLiteral("--state-dir"), folder_.filePath(QStringLiteral("engine-state")),
                              QStringLiteral("--lock-dir"), folder_.filePath(QStringLiteral("engine-lock"))});
    if (!waitForOutput(*engine_, engineOutput_, "serving the channel on", 15000))
        return QStringLiteral("the engine did not come up: ") + QString::fromLocal8Bit(engineOutput_);
    return {};
}

QString DemoLinesNamespace::engineOutput() {
    if (engine_)
        engineOutput_ += engine_->readAll();
    return QString::fromLocal8Bit(engineOutput_);
}
