/*
 * Runs one of two system programs synchronously and condenses the outcome into a success flag, its
 * output and an error text. The program is found in a fixed list of absolute paths, started with a
 * minimal environment, fed the optional input and then waited for. The calling thread is blocked
 * throughout, and no state passes from one call to the next.
 */
#include "system_command.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace routing {

namespace {

// Applies to starting and to finishing separately, so a call can block for close to 40 seconds
// before it gives up.
constexpr int timeoutMs = 20000;

QString programPath(SystemProgram program) {
    static const QStringList ipPaths = {QStringLiteral("/usr/sbin/ip"), QStringLiteral("/sbin/ip"),
                                        QStringLiteral("/usr/bin/ip"), QStringLiteral("/bin/ip")};
    static const QStringList nftPaths = {QStringLiteral("/usr/sbin/nft"), QStringLiteral("/sbin/nft")};
    // The first match wins, so the order of the lists is the order of preference.
    for (const QString& path : program == SystemProgram::Ip ? ipPaths : nftPaths) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable())
            return path;
    }
    return {};
}

// The command as it would be typed, for error texts.
QString describeCommand(SystemProgram program, const QStringList& arguments) {
    return (QStringList{programName(program)} + arguments).join(u' ');
}

} // namespace

QString programName(SystemProgram program) {
    return program == SystemProgram::Ip ? QStringLiteral("ip") : QStringLiteral("nft");
}

CommandResult runSystemCommand(SystemProgram program, const QStringList& arguments, const QByteArray& input) {
    const QString path = programPath(program);
    if (path.isEmpty()) {
        return {false,
                {},
                program == SystemProgram::Ip ? QStringLiteral("the ip command (iproute2) is not installed")
                                             : QStringLiteral("the nft command (nftables) is not installed")};
    }
    QProcess process;
    // Untranslated messages, and nothing of the caller's environment.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.start(path, arguments);
    if (!process.waitForStarted(timeoutMs))
        return {false, {}, QStringLiteral("cannot run %1: %2").arg(path, process.errorString())};
    if (!input.isEmpty())
        process.write(input);
    // Done even without input: a program that reads standard input would otherwise wait for its
    // end until the time-out. Qt closes the channel only after the pending data is written.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Collects the killed child, so that the QProcess is not destroyed while it still runs.
        process.waitForFinished();
        return {false, {}, QStringLiteral("%1 did not finish").arg(describeCommand(program, arguments))};
    }
    CommandResult result;
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    // The exit code means something only after a normal exit, so a crash has to be ruled out as
    // well.
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!result.ok) {
        QString message = QString::fromUtf8(process.readAllStandardError()).trimmed();
        if (message.isEmpty())
            message = QStringLiteral("exit code %1").arg(process.exitCode());
        result.error = QStringLiteral("%1: %2").arg(describeCommand(program, arguments), message);
    }
    return result;
}

} // namespace routing
