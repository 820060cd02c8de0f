// velmoproxy-demo-socks: the demo's SOCKS5 lines, one listener per sample line on its own loopback
// address and port with its own login, so that ./run can connect through a line end to end.
#include "demo_catalog.h"
#include "demo_socks_session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int listening = 0;
    for (const DemoLine& line : demo_catalog::sampleLines(QDateTime::currentMSecsSinceEpoch())) {
        const DemoLogin& unit = line.unit;
        auto* server = new QTcpServer(&app);
        QObject::connect(server, &QTcpServer::newConnection, server, [server, unit] {
            while (QTcpSocket* client = server->nextPendingConnection())
                new DemoSocksSession(client, unit.username, unit.password, server);
        });
        if (!server->listen(QHostAddress(unit.ip), quint16(unit.port))) {
            std::fprintf(stderr, "velmoproxy-demo-socks: cannot listen on %s:%lld: %s\n",
                         unit.ip.toUtf8().constData(), static_cast<long long>(unit.port),
                         server->errorString().toUtf8().constData());
            continue;
        }
        ++listening;
    }
    std::printf("%d demo lines listening\n", listening);
    std::fflush(stdout);
    return listening > 0 ? app.exec() : 1;
}
