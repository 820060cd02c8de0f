/*
 * Turns each operation into one call on the engine channel and reads the JSON answer strictly by
 * type. Starting a proxy is the one operation with steps before the call: the configuration is
 * rendered, written to disk, and only its path is sent. Exceptions from any step pass through the
 * coroutine to whoever awaits it.
 */
#include "s5_plugin/s5_plugin.h"

#include "engine_wire.h"
#include "platform/engine_channel.h"
#include "platform/known_folders.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QSaveFile>

#include <stdexcept>

namespace {

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

} // namespace

S5Plugin::S5Plugin(std::unique_ptr<EngineChannel> channel) : channel_(std::move(channel)) {}

S5Plugin::~S5Plugin() = default;

QCoro::Task<bool> S5Plugin::loadLibrary() {
    auto call = channel_->call(QString::fromLatin1(engine_wire::methodLoadLibrary));
    const QJsonValue answer = co_await std::move(call);
    // Only a JSON true counts: a null, a number or the string "true" reads as no.
    co_return answer.isBool() && answer.toBool();
}

QCoro::Task<std::optional<QString>> S5Plugin::startProxy(S5ProxyConfig config) {
    // Rendered first, so a configuration that s5ConfigText() rejects throws before the folder or
    // the file is touched.
    const QString text = s5ConfigText(config);
    const QString path = createFile();
    // Must finish before the call, since the engine is given the path and not the content.
    writeOwnerOnlyFile(path, text.toUtf8());
    const QMap<QString, QString> args{{QStringLiteral("configPath"), path}};
    auto call = channel_->call(QString::fromLatin1(engine_wire::methodStartProxy), args);
    const QJsonValue answer = co_await std::move(call);
    co_return answer.isString() ? std::optional<QString>(answer.toString()) : std::nullopt;
}

QCoro::Task<bool> S5Plugin::stopProxy() {
    auto call = channel_->call(QString::fromLatin1(engine_wire::methodStopProxy));
    // The answer's value is ignored; a failed call throws here, so true is reached only when the
    // call completed.
    co_await std::move(call);
    co_return true;
}

QCoro::Task<bool> S5Plugin::isRunning(QString tunName) {
    const QMap<QString, QString> args{{QStringLiteral("name"), tunName}};
    auto call = channel_->call(QString::fromLatin1(engine_wire::methodIsRunning), args);
    const QJsonValue answer = co_await std::move(call);
    co_return answer.isBool() && answer.toBool();
}

QCoro::Task<bool> S5Plugin::isNetworkLocked() {
    auto call = channel_->call(QString::fromLatin1(engine_wire::methodIsNetworkLocked));
    const QJsonValue answer = co_await std::move(call);
    co_return answer.isBool() && answer.toBool();
}

QString S5Plugin::createFile() {
    const QDir folder(known_folders::appDataDir());
    // mkpath() also succeeds when the folder already exists. The file itself is left to
    // writeOwnerOnlyFile().
    if (!folder.mkpath(QStringLiteral(".")))
        fail(QStringLiteral("The folder %1 cannot be created")
                 .arg(QDir::toNativeSeparators(folder.absolutePath())));
    return QDir::toNativeSeparators(folder.absoluteFilePath(QStringLiteral("config.conf")));
}

void writeOwnerOnlyFile(const QString& path, const QByteArray& content) {
    // QSaveFile gives its temporary file the permissions of the file it replaces, so that file is made
    // owner-only (or created so, still empty) before the temporary file exists.
    QFile target(path);
    if (target.exists()) {
        if (!target.setPermissions(kOwnerOnly))
            fail(QStringLiteral("%1 cannot be made private: %2").arg(path, target.errorString()));
    } else {
        // NewOnly makes the open fail if the file has appeared since the exists() check, instead
        // of truncating it.
        if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly))
            fail(QStringLiteral("%1 cannot be created: %2").arg(path, target.errorString()));
        target.close();
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    // Applied to the temporary file too, while it is still empty, because that file is what
    // commit() puts in the target's place.
    if (!file.setPermissions(kOwnerOnly)) {
        file.cancelWriting();
        fail(QStringLiteral("%1 cannot be made private: %2").arg(path, file.errorString()));
    }
    // A short write skips commit(); the QSaveFile then discards its temporary file and the target
    // keeps its earlier content.
    if (file.write(content) != content.size() || !file.commit())
        fail(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
}
