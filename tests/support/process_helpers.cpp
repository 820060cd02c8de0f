/*
 * Runs child processes for tests and waits on them, blocking the calling thread. A one-off command
 * goes through runCommand from start to exit code; a long-lived one is watched through its output
 * or a file, then ended with stopProcess.
 */
#include "process_helpers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace test_process {

int runCommand(const QStringList& command, QString* output, int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The list must hold at least the program name, since first() is taken without a check.
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(10000))
        return -1;
    // A program that reads stdin sees its end at once instead of waiting for input.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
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

bool waitForOutput(QProcess& process, QByteArray& collected, const QByteArray& marker, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!collected.contains(marker)) {
        // Looked at after the marker, so text already collected counts even when the process has
        // ended.
        if (process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        process.waitForReadyRead(50);
        collected += process.readAll();
    }
    return true;
}

bool waitForFileText(const QString& path, const QByteArray& marker, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Opened anew each round, so a file that doesn't exist yet is simply tried again.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(marker))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

} // namespace test_process
