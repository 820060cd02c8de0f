/*
 * Runs a call child under setpriv and turns its exit code and trimmed output into one result.
 */
#include "foreign_call.h"

#include <QProcess>

ForeignCall callAs(const QStringList& identity, const QString& socketPath, const QString& requestLine,
                   const QString& handedOverFile) {
    QProcess process;
    QStringList child = {QStringLiteral(VELMO_ENGINE_CALL_CHILD), socketPath, requestLine};
    if (!handedOverFile.isEmpty())
        child.append(handedOverFile);
    // The identity options must come before the child's path, because setpriv takes what follows
    // them as the program to run.
    process.start(QStringLiteral("setpriv"), identity + child);
    // A failed start or a run over 20 seconds gives the default result, exit code -1 and no reply.
    if (!process.waitForStarted(10000) || !process.waitForFinished(20000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}
