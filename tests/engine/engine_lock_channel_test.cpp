#include "client_config_text.h"
#include "engine_sandbox.h"
#include "foreign_call.h"
#include "tunnel_controller.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <unistd.h>

// Who may do what with the network lock over the channel: the lock belongs to the user who turned it
// on, and only that user or root takes it away, with or without a tunnel running. Everyone may ask
// whether it holds. The engine runs in a namespace of the test's own, serving root and nobody.

namespace {

const QString lineUser = QStringLiteral("velmoline");
const QString linePassword = QStringLiteral("line secret");
constexpr uid_t nobody = 65534;
const QStringList asNobody = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")};

QString configText(bool locked, const QString& password) {
    ClientConfig c;
    c.port = EngineSandbox::linePort;
    c.username = lineUser;
    c.password = password;
    c.networkLock = locked;
    return clientConfigText(c);
}

QString resultLine(const QJsonValue& result) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", 1}, {"result", result}}).toJson(QJsonDocument::Compact));
}

QString errorLine(const QString& error) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", 1}, {"error", error}}).toJson(QJsonDocument::Compact));
}

} // namespace

class EngineLockChannelTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        sandbox_ = std::make_unique<EngineSandbox>();
        if (!sandbox_->unavailable().isEmpty())
            QSKIP(qPrintable(sandbox_->unavailable()));
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        const QString line = sandbox_->startLine(lineUser, linePassword);
        if (line.contains(QStringLiteral("not installed")))
            QSKIP(qPrintable(line));
        QCOMPARE(line, QString());
        // Root in the test process comes in as a member of group 0.
        QCOMPARE(sandbox_->startEngine({QStringLiteral("--allow-uid"), QStringLiteral("65534"),
                                        QStringLiteral("--allow-gid"), QStringLiteral("0")}),
                 QString());
    }

    void cleanup() {
        if (QTest::currentTestFailed() && sandbox_)
            qWarning().noquote() << "engine output:\n" << sandbox_->engineLog();
        sandbox_.reset();
    }

    void onlyTheOwnerOrRootReleasesTheLock_data() {
        QTest::addColumn<bool>("startedByNobody");
        QTest::addColumn<bool>("loginSucceeds"); // otherwise the lock holds with no tunnel
        QTest::addColumn<bool>("stoppedByNobody");
        QTest::addColumn<bool>("released");
        QTest::newRow("root's lock, no tunnel, stopped by nobody") << false << false << true << false;
        QTest::newRow("nobody's lock, tunnel up, stopped by nobody") << true << true << true << true;
        QTest::newRow("nobody's lock, no tunnel, stopped by nobody") << true << false << true << true;
        QTest::newRow("nobody's lock, tunnel up, stopped by root") << true << true << false << true;
        QTest::newRow("root's lock, tunnel up, stopped by root") << false << true << false << true;
    }

    void onlyTheOwnerOrRootReleasesTheLock() {
        QFETCH(bool, startedByNobody);
        QFETCH(bool, loginSucceeds);
        QFETCH(bool, stoppedByNobody);
        QFETCH(bool, released);
        QCOMPARE(isLocked(true), QJsonValue(false));

        const QString started =
            start(startedByNobody, configText(true, loginSucceeds ? linePassword : QStringLiteral("wrong")));
        QCOMPARE(started == resultLine(QStringLiteral("OK")), loginSucceeds);
        // Whether the line took the login or not, the lock holds from the start on, for everyone.
        QCOMPARE(isLocked(true), QJsonValue(true));
        QCOMPARE(isLocked(false), QJsonValue(true));
        QVERIFY(hasLockTable());

        const QString stopped = call(stoppedByNobody, QStringLiteral("stopProxy"));
        QCOMPARE(stopped, released ? resultLine(true)
                                   : errorLine(QString::fromLatin1(TunnelController::foreignLockRefusal)));
        QCOMPARE(isLocked(true), QJsonValue(!released));
        QCOMPARE(hasLockTable(), !released);
        QCOMPARE(QFile::exists(sandbox_->filePath(QStringLiteral("engine-state/network-lock"))), !released);
        if (!released) {
            QCOMPARE(call(false, QStringLiteral("stopProxy")), resultLine(true));
            QVERIFY(!hasLockTable());
        }
    }

    // Another user's start with the lock off runs its tunnel under the lock, which stays: it was not
    // theirs to turn off. The owner's start with the lock off does release it.
    void aStartWithTheLockOffReleasesOnlyTheOwnersLock() {
        QVERIFY(start(false, configText(true, QStringLiteral("wrong"))) != resultLine(QStringLiteral("OK")));
        QCOMPARE(isLocked(true), QJsonValue(true));
        QCOMPARE(start(true, configText(false, linePassword)), resultLine(QStringLiteral("OK")));
        QCOMPARE(isLocked(true), QJsonValue(true));
        QVERIFY(hasLockTable());
        // The stop closes nobody's own tunnel but leaves root's lock.
        QCOMPARE(call(true, QStringLiteral("stopProxy")),
                 errorLine(QString::fromLatin1(TunnelController::foreignLockRefusal)));
        QCOMPARE(call(true, QStringLiteral("isRunning"), QStringLiteral("{\"name\":\"VelmoProxy Manager\"}")),
                 resultLine(false));
        QVERIFY(hasLockTable());

        QCOMPARE(start(false, configText(false, linePassword)), resultLine(QStringLiteral("OK")));
        QCOMPARE(isLocked(false), QJsonValue(false));
        QVERIFY(!hasLockTable());
        QCOMPARE(
            call(false, QStringLiteral("isRunning"), QStringLiteral("{\"name\":\"VelmoProxy Manager\"}")),
            resultLine(true));
    }

    void isNetworkLockedTakesNoArguments() {
        QCOMPARE(call(false, QStringLiteral("isNetworkLocked"), QStringLiteral("{\"a\":\"b\"}")),
                 errorLine(QStringLiteral("isNetworkLocked takes no arguments")));
    }

private:
    // The reply line to one call, made by nobody in a process of its own or by root from this one.
    QString call(bool asNobodyUser, const QString& method, const QString& args = QStringLiteral("{}"),
                 const QString& handedOver = {}) {
        if (asNobodyUser) {
            const QString request =
                QStringLiteral("{\"id\":1,\"method\":\"%1\",\"args\":%2}").arg(method, args);
            return callAs(asNobody, sandbox_->socketPath(), request, handedOver).reply;
        }
        QMap<QString, QString> arguments;
        const QJsonObject object = QJsonDocument::fromJson(args.toUtf8()).object();
        for (auto it = object.begin(); it != object.end(); ++it)
            arguments.insert(it.key(), it.value().toString());
        EngineClient client(sandbox_->socketPath());
        const QJsonValue result = client.call(method, arguments, 30000);
        if (result.isObject() && result.toObject().contains(QLatin1StringView("error")))
            return errorLine(result.toObject().value(QLatin1StringView("error")).toString());
        return resultLine(result);
    }

    QJsonValue isLocked(bool asNobodyUser) {
        return QJsonDocument::fromJson(call(asNobodyUser, QStringLiteral("isNetworkLocked")).toUtf8())
            .object()
            .value(QLatin1StringView("result"));
    }

    QString start(bool asNobodyUser, const QString& text) {
        // A file of its own each time: one given to nobody stays nobody's when written again.
        const QString path = sandbox_->writeFile(QStringLiteral("config-%1.conf").arg(++starts_), text);
        if (asNobodyUser && ::chown(QFile::encodeName(path).constData(), nobody, nobody) != 0)
            return QStringLiteral("cannot give the configuration to nobody");
        return call(asNobodyUser, QStringLiteral("startProxy"),
                    QStringLiteral("{\"configPath\":\"%1\"}").arg(path), path);
    }

    bool hasLockTable() {
        QString tables;
        sandbox_->runInside({QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("tables")},
                            &tables);
        return tables.contains(QStringLiteral("inet velmoproxy_lock"));
    }

    std::unique_ptr<EngineSandbox> sandbox_;
    int starts_ = 0;
};

QTEST_GUILESS_MAIN(EngineLockChannelTest)
#include "engine_lock_channel_test.moc"
