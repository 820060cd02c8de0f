/*
 * Runs a dante server that knows one extra login, leaving the machine's own account files alone.
 * The password is hashed, copies of the account files and the configuration are written to the
 * line's folder, and a shell script bind-mounts the copies over those in /etc before it turns into
 * dante. The files must therefore exist before the process starts. Each failed step returns its
 * reason as text.
 */
#include "dante_line.h"

#include "network_namespace.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <crypt.h>

namespace {

// The "$6$" prefix selects SHA-512 crypt, and the null random bytes let the library draw the salt
// itself. crypt_r reports failure as null or as a string starting with '*'; both become an empty
// string.
QString sha512Crypt(const QString& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof(salt)))
        return {};
    crypt_data data{};
    const char* hash = crypt_r(password.toUtf8().constData(), salt, &data);
    return hash && hash[0] != '*' ? QString::fromLatin1(hash) : QString();
}

bool writeText(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

} // namespace

QString startDanteLine(QProcess& process, const DanteLine& line) {
    const QString danted = QStandardPaths::findExecutable(
        QStringLiteral("danted"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (danted.isEmpty())
        return QStringLiteral("danted (dante-server) is not installed");
    const QString hash = sha512Crypt(line.password);
    if (hash.isEmpty())
        return QStringLiteral("cannot hash the line's password");
    QFile systemUsers(QStringLiteral("/etc/passwd"));
    if (!systemUsers.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read /etc/passwd");
    QString users = QString::fromUtf8(systemUsers.readAll());
    // Without a final newline the added entry would run on into the last existing one.
    if (!users.endsWith(u'\n'))
        users += u'\n';
    // The x in the password field sends the lookup to shadow, where the hash goes.
    users += QStringLiteral("%1:x:64999:64999::/nonexistent:/usr/sbin/nologin\n").arg(line.username);

    const QDir folder(line.folder);
    const QString passwd = folder.filePath(QStringLiteral("passwd"));
    const QString shadow = folder.filePath(QStringLiteral("shadow"));
    const QString config = folder.filePath(QStringLiteral("danted.conf"));
    const QString hosts = folder.filePath(QStringLiteral("hosts"));
    if (!writeText(passwd, users) ||
        !writeText(shadow, QStringLiteral("root:*:19000:0:99999:7:::\n%1:%2:19000:0:99999:7:::\n")
                               .arg(line.username, hash)) ||
        !QFile::setPermissions(shadow, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        !writeText(config, line.config) || (!line.hosts.isEmpty() && !writeText(hosts, line.hosts)))
        return QStringLiteral("cannot write dante's files in %1").arg(line.folder);

    // The paths travel as positional parameters, never as part of the script.
    QString script = QStringLiteral("mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/shadow && ");
    if (!line.hosts.isEmpty())
        script += QStringLiteral("mount --bind \"$6\" /etc/hosts && ");
    // exec puts dante in the shell's place, so stopping the process does not leave dante behind a
    // killed shell.
    script += QStringLiteral("exec \"$3\" -f \"$4\" -N 1 -p \"$5\"");
    // The second sh becomes $0, so passwd is $1, shadow $2, danted $3, config $4, the pid file $5
    // and hosts $6. Private propagation keeps the mounts from showing outside.
    const QStringList command = network_namespace::inNamespace(
        line.networkNamespace,
        {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
         QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
         passwd, shadow, danted, config, folder.filePath(QStringLiteral("danted.pid")), hosts});
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    // This only waits for ip to launch; a mount that fails later shows in the exit code and the
    // merged output.
    if (!process.waitForStarted(10000))
        return QStringLiteral("dante did not start: %1").arg(process.errorString());
    return {};
}
