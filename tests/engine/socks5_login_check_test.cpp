/*
 * Checks checkSocks5Login against a scripted server on a loopback port, comparing the verdict, the
 * error text and the bytes the client sent. A test builds the server from two steps, one played
 * after the greeting and one after the login, then awaits the check with the server's port. The
 * server works through Qt signals and timers, so it makes progress only while the event loop of
 * its thread runs. What it received stays in one buffer, greeting first and login from offset 3,
 * which the tests read once the check has ended.
 */
#include "await_task.h"
#include "socks5_login_check.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// A stand-in line on a loopback port that answers the greeting and the login as the test scripts it,
// and keeps what the client sent.
class ScriptedSocksServer : public QObject {
public:
    enum class Answer { Bytes, Silence, Close };
    // The bytes count only for Answer::Bytes. A default Step writes nothing, so the rows use it
    // for a login step they do not expect to reach.
    struct Step {
        Answer answer = Answer::Bytes;
        QByteArray bytes;
        bool byteByByte = false;
    };

    ScriptedSocksServer(Step greetingAnswer, Step loginAnswer)
        : greetingAnswer_(std::move(greetingAnswer)), loginAnswer_(std::move(loginAnswer)) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* client = server_.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, this, [this, client] { onBytes(client); });
        });
        // With no port given, the system picks a free one. A failed listen leaves port() at 0.
        server_.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return server_.serverPort(); }
    const QByteArray& received() const { return received_; }

private:
    // TCP may deliver a message in pieces, so each read is added to received_ and the whole is
    // judged again. The greeting is taken as three bytes: version, method count and one method.
    // The early return relies on a client that waits for the answer to its greeting before it
    // sends the login.
    void onBytes(QTcpSocket* client) {
        received_ += client->readAll();
        if (!greeted_ && received_.size() >= 3) {
            greeted_ = true;
            play(client, greetingAnswer_);
            return;
        }
        // The login: version, user name length and bytes, password length and bytes.
        const QByteArray login = received_.mid(3);
        if (greeted_ && !loggedIn_ && login.size() >= 2) {
            const int userLength = quint8(login[1]);
            // The first test makes sure the password length byte is there before the second one
            // reads it. With a 10-byte user name and an 11-byte password, login[12] is read once
            // 13 bytes are in, and the login is complete at 24. quint8 keeps lengths above 127
            // from turning negative.
            if (login.size() >= 2 + userLength + 1 &&
                login.size() >= 2 + userLength + 1 + quint8(login[2 + userLength])) {
                loggedIn_ = true;
                play(client, loginAnswer_);
            }
        }
    }

    void play(QTcpSocket* client, const Step& step) {
        if (step.answer == Answer::Close) {
            client->disconnectFromHost();
            return;
        }
        // The connection stays open without an answer, so only the client's own time limit can end
        // the wait.
        if (step.answer == Answer::Silence)
            return;
        if (!step.byteByByte) {
            client->write(step.bytes);
            return;
        }
        // A two-byte answer goes out at 20 and 40 ms, each byte flushed by itself, so the client
        // has to cope with a partial answer. Two such answers take about 80 ms, well within the
        // 300 ms limit of the rows that use them. The socket is the timers' context, so none fires
        // after it is destroyed.
        for (qsizetype i = 0; i < step.bytes.size(); ++i) {
            QTimer::singleShot(int(20 * (i + 1)), client, [client, byte = step.bytes.mid(i, 1)] {
                client->write(byte);
                client->flush();
            });
        }
    }

    QTcpServer server_;
    Step greetingAnswer_;
    Step loginAnswer_;
    QByteArray received_;
    // These two flags let each step play once, however many reads follow.
    bool greeted_ = false;
    bool loggedIn_ = false;
};

using Step = ScriptedSocksServer::Step;
using Answer = ScriptedSocksServer::Answer;

// The lengths are given because a QByteArray made from a plain C string would stop at the zero
// byte in loginAccepted.
const QByteArray chooseLogin("\x05\x02", 2);
const QByteArray loginAccepted("\x01\x00", 2);

SocksSettings settingsFor(quint16 port) {
    // The comma, the blank and the two-byte ö would show up any splitting, trimming or counting of
    // characters instead of bytes.
    return {QStringLiteral("127.0.0.1"), port, QStringLiteral("velmo,line"), QStringLiteral("pa,ss wörd"),
            false};
}

} // namespace

Q_DECLARE_METATYPE(ScriptedSocksServer::Step)

class Socks5LoginCheckTest : public QObject {
    Q_OBJECT

private slots:
    void answersAsTheServerDecides_data() {
        QTest::addColumn<Step>("greetingAnswer");
        QTest::addColumn<Step>("loginAnswer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("error");

        QTest::newRow("accepted") << Step{Answer::Bytes, chooseLogin} << Step{Answer::Bytes, loginAccepted}
                                  << true << "";
        QTest::newRow("accepted, one byte at a time")
            << Step{Answer::Bytes, chooseLogin, true} << Step{Answer::Bytes, loginAccepted, true} << true
            << "";
        // The first byte of a login answer may be 5 instead of 1; the zero status after it
        // decides.
        QTest::newRow("accepted with the SOCKS version in the login answer")
            << Step{Answer::Bytes, chooseLogin} << Step{Answer::Bytes, QByteArray("\x05\x00", 2)} << true
            << "";
        QTest::newRow("wrong credentials")
            << Step{Answer::Bytes, chooseLogin} << Step{Answer::Bytes, QByteArray("\x01\x01", 2)} << false
            << "SOCKS5 authentication failed";
        QTest::newRow("no acceptable method")
            << Step{Answer::Bytes, QByteArray("\x05\xff", 2)} << Step{} << false
            << "SOCKS5 server refuses username/password authentication";
        QTest::newRow("picks no authentication")
            << Step{Answer::Bytes, QByteArray("\x05\x00", 2)} << Step{} << false
            << "SOCKS5 server chose a method that was not offered";
        QTest::newRow("not SOCKS5") << Step{Answer::Bytes, QByteArray("HTTP/1.1 400")} << Step{} << false
                                    << "the line does not speak SOCKS5";
        QTest::newRow("closes after the greeting") << Step{Answer::Close, {}} << Step{} << false
                                                   << "SOCKS5 server closed the connection during the login";
        QTest::newRow("closes after the login")
            << Step{Answer::Bytes, chooseLogin} << Step{Answer::Close, {}} << false
            << "SOCKS5 server closed the connection during the login";
        QTest::newRow("never answers the greeting")
            << Step{Answer::Silence, {}} << Step{} << false << "SOCKS5 server gave no answer within 300 ms";
        QTest::newRow("never answers the login")
            << Step{Answer::Bytes, chooseLogin} << Step{Answer::Silence, {}} << false
            << "SOCKS5 server gave no answer within 300 ms";
        // One byte of the two arrives and the connection stays open, so this must end as a timeout
        // and not as a wrong answer.
        QTest::newRow("half an answer") << Step{Answer::Bytes, QByteArray("\x05", 1)} << Step{} << false
                                        << "SOCKS5 server gave no answer within 300 ms";
    }

    void answersAsTheServerDecides() {
        QFETCH(Step, greetingAnswer);
        QFETCH(Step, loginAnswer);
        QFETCH(bool, accepted);
        QFETCH(QString, error);
        ScriptedSocksServer server(greetingAnswer, loginAnswer);
        QVERIFY(server.port() != 0);

        // The limit of 300 ms also appears in the expected error texts, so the two have to change
        // together.
        const Socks5LoginResult result = awaitTask(checkSocks5Login(settingsFor(server.port()), 300ms));
        QCOMPARE(result.error, error);
        QCOMPARE(result.accepted, accepted);
        // Offers only username/password: a server may not let the client in without the login.
        QCOMPARE(server.received().left(3), QByteArray("\x05\x01\x02", 3));
    }

    // RFC 1929: version 1, then each field behind its length in bytes, in UTF-8, commas and all.
    void sendsTheCredentialsExactly() {
        ScriptedSocksServer server(Step{Answer::Bytes, chooseLogin}, Step{Answer::Bytes, loginAccepted});
        const Socks5LoginResult result = awaitTask(checkSocks5Login(settingsFor(server.port()), 2s));
        QVERIFY2(result.accepted, qPrintable(result.error));
        const QByteArray user = "velmo,line";
        // Ten characters become 11 bytes in UTF-8, so a length counted in characters would fail
        // the comparison below.
        const QByteArray password = QStringLiteral("pa,ss wörd").toUtf8();
        QByteArray login;
        login.append('\x01')
            .append(char(user.size()))
            .append(user)
            .append(char(password.size()))
            .append(password);
        QCOMPARE(server.received().mid(3), login);
    }

    void nobodyListening() {
        quint16 port;
        {
            // The probe borrows a free port and gives it up at the end of the block, so that the
            // check then meets a port with no listener.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        const Socks5LoginResult result = awaitTask(checkSocks5Login(settingsFor(port), 2s));
        QVERIFY(!result.accepted);
        QCOMPARE(result.error, QStringLiteral("SOCKS5 server unreachable: Connection refused"));
    }

    // Lengths travel in one byte; a longer field is refused before anything is sent.
    void fieldsTooLongForTheProtocol() {
        // This server would accept the login, so a refusal can only come from the client's own
        // length check.
        ScriptedSocksServer server(Step{Answer::Bytes, chooseLogin}, Step{Answer::Bytes, loginAccepted});
        SocksSettings settings = settingsFor(server.port());
        settings.password = QString(128, QChar(0x00e9)); // 256 bytes in UTF-8
        const Socks5LoginResult result = awaitTask(checkSocks5Login(settings, 2s));
        QVERIFY(!result.accepted);
        QCOMPARE(result.error, QStringLiteral("SOCKS5 user name and password must be 1 to 255 bytes"));
        QVERIFY(server.received().isEmpty());
    }
};

// Sockets and timers need an event loop, so this main creates a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(Socks5LoginCheckTest)
#include "socks5_login_check_test.moc"
