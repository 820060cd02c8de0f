#include "packet_fixture.h"

#include "nat_table.h"

#include <QtTest>

using namespace dataplane;
using namespace std::chrono_literals;

namespace {

using Clock = NatTable::Clock;

// The table never reads a clock; the tests walk time forward by hand from an arbitrary start.
const Clock::time_point kStart = Clock::time_point{} + 1000h;
constexpr auto kGrace = 120s;

NatFlow flow(std::uint8_t host, std::uint16_t sourcePort) {
    return {{makeIpv4(10, 0, 0, host), sourcePort}, {makeIpv4(198, 18, 0, 9), 443}};
}

NatLimits limits(std::uint16_t firstPort, std::uint16_t lastPort, std::size_t capacity = 100000) {
    NatLimits result;
    result.firstPort = firstPort;
    result.lastPort = lastPort;
    result.capacity = capacity;
    result.gracePeriod = kGrace;
    result.busyCreationsPerSecond = 0; // tables of a few ports are "busy" at once; throttled cases set it
    return result;
}

} // namespace

namespace dataplane {
char* toString(const NatFlow& flow) {
    return qstrdup((formatEndpoint(flow.application) + " -> " + formatEndpoint(flow.destination)).c_str());
}
} // namespace dataplane

class NatTableTest : public QObject {
    Q_OBJECT

private slots:
    void mapsBothWays() {
        NatTable table(limits(2000, 2999));
        const std::optional<std::uint16_t> first = table.portForSyn(flow(1, 50000), kStart);
        const std::optional<std::uint16_t> second = table.portForSyn(flow(1, 50001), kStart);
        QVERIFY(first && second);
        QVERIFY(*first != *second);
        QVERIFY(*first >= 2000 && *first <= 2999);

        QCOMPARE(table.flowFor(*first), std::optional<NatFlow>(flow(1, 50000)));
        QCOMPARE(table.flowFor(*second), std::optional<NatFlow>(flow(1, 50001)));
        QCOMPARE(table.portFor(flow(1, 50000)), first);
        QCOMPARE(table.portFor(flow(2, 50000)), std::nullopt);
        QCOMPARE(table.flowFor(3000), std::nullopt);
        // A retransmitted SYN keeps its port.
        QCOMPARE(table.portForSyn(flow(1, 50000), kStart + 1s), first);
        QCOMPARE(table.size(), 2u);
    }

    // An accepted connection keeps its entry however long it lasts; after close the entry stays for
    // the grace period, so the closing handshake is still translated, then it is gone.
    void entryLivesAsLongAsTheSocketPlusGrace() {
        NatTable table(limits(2000, 2999));
        const std::uint16_t port = *table.portForSyn(flow(1, 50000), kStart);
        QCOMPARE(table.accept(port), std::optional<NatFlow>(flow(1, 50000)));

        table.expire(kStart + 30 * 24h);
        QCOMPARE(table.flowFor(port), std::optional<NatFlow>(flow(1, 50000)));

        const Clock::time_point closed = kStart + 30 * 24h + 5s;
        table.close(port, closed);
        table.expire(closed + kGrace - 1ns);
        QCOMPARE(table.portFor(flow(1, 50000)), std::optional<std::uint16_t>(port));
        QCOMPARE(table.flowFor(port), std::optional<NatFlow>(flow(1, 50000)));
        // Closing again (a second notice) does not extend it.
        table.close(port, closed + 60s);
        table.expire(closed + kGrace);
        QCOMPARE(table.flowFor(port), std::nullopt);
        QCOMPARE(table.portFor(flow(1, 50000)), std::nullopt);
        QCOMPARE(table.size(), 0u);
    }

    // A SYN that is never accepted (the application gave up) frees its port after the grace period,
    // counted from the last retransmission.
    void unacceptedEntryExpires() {
        NatTable table(limits(2000, 2999));
        const std::uint16_t port = *table.portForSyn(flow(1, 50000), kStart);
        QCOMPARE(table.portForSyn(flow(1, 50000), kStart + 60s), std::optional<std::uint16_t>(port));
        table.expire(kStart + 60s + kGrace - 1ns);
        QCOMPARE(table.flowFor(port), std::optional<NatFlow>(flow(1, 50000)));
        table.expire(kStart + 60s + kGrace);
        QCOMPARE(table.flowFor(port), std::nullopt);
        // Too late: the listener's peer is unknown now and is refused.
        QCOMPARE(table.accept(port), std::nullopt);
    }

    void acceptRefusesStrangers_data() {
        QTest::addColumn<int>("closeFirst"); // 0: accept once before, 1: close before, -1: unknown port
        QTest::newRow("unknown port") << -1;
        QTest::newRow("port accepted before") << 0;
        QTest::newRow("port already closing") << 1;
    }
    void acceptRefusesStrangers() {
        QFETCH(int, closeFirst);
        NatTable table(limits(2000, 2999));
        const std::uint16_t port = *table.portForSyn(flow(1, 50000), kStart);
        if (closeFirst == -1) {
            QCOMPARE(table.accept(port + 1), std::nullopt);
            return;
        }
        if (closeFirst == 0)
            QVERIFY(table.accept(port));
        else
            table.close(port, kStart);
        QCOMPARE(table.accept(port), std::nullopt);
    }

    // With every port taken a SYN is refused; a port comes back only once its grace period is over,
    // and the port freed first is handed out first.
    void reusesPortsOnlyAfterGrace() {
        NatTable table(limits(2000, 2002));
        std::vector<std::uint16_t> ports;
        for (std::uint8_t host = 1; host <= 3; ++host) {
            const std::optional<std::uint16_t> port = table.portForSyn(flow(host, 50000), kStart);
            QVERIFY(port);
            QVERIFY(table.accept(*port));
            ports.push_back(*port);
        }
        QCOMPARE(table.portForSyn(flow(9, 50000), kStart), std::nullopt);

        table.close(ports[2], kStart + 1s);
        table.close(ports[0], kStart + 2s);
        QCOMPARE(table.portForSyn(flow(9, 50000), kStart + 1s + kGrace - 1ns), std::nullopt);
        QCOMPARE(table.portForSyn(flow(9, 50000), kStart + 1s + kGrace),
                 std::optional<std::uint16_t>(ports[2]));
        QCOMPARE(table.flowFor(ports[2]), std::optional<NatFlow>(flow(9, 50000)));
        QCOMPARE(table.portFor(flow(3, 50000)), std::nullopt);
        QCOMPARE(table.portForSyn(flow(8, 50000), kStart + 2s + kGrace),
                 std::optional<std::uint16_t>(ports[0]));
    }

    // How long a closed connection keeps its port depends on who closed first: the side that closes
    // first keeps TIME_WAIT. When that is the listener's end, or nothing tells, the port waits the
    // full grace; when the application closed first or either side reset, a few seconds suffice.
    void keepsClosedPortsAsLongAsTheKernelMay_data() {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("lingers");

        QTest::newRow("listener closes first")
            << QStringList{"listener FIN", "application FIN", "close"} << true;
        QTest::newRow("application closes first")
            << QStringList{"application FIN", "listener FIN", "close"} << false;
        QTest::newRow("listener FIN, then closed, then the application's")
            << QStringList{"listener FIN", "close", "application FIN"} << true;
        QTest::newRow("closed before any FIN passed") << QStringList{"close"} << true;
        QTest::newRow("reset, then closed") << QStringList{"RST", "close"} << false;
        QTest::newRow("closed, then reset") << QStringList{"listener FIN", "close", "RST"} << false;
    }
    void keepsClosedPortsAsLongAsTheKernelMay() {
        QFETCH(QStringList, events);
        QFETCH(bool, lingers);
        NatTable table(limits(2000, 2000));
        const std::uint16_t port = *table.portForSyn(flow(1, 50000), kStart);
        QVERIFY(table.accept(port));
        const Clock::time_point closed = kStart + 1s;
        for (const QString& event : events) {
            if (event == u"listener FIN")
                table.listenerFinished(port);
            else if (event == u"application FIN")
                table.applicationFinished(port);
            else if (event == u"RST")
                table.reset(port, closed);
            else
                table.close(port, closed);
        }
        const auto grace = lingers ? kGrace : NatLimits{}.shortGracePeriod;
        QCOMPARE(table.portForSyn(flow(2, 50000), closed + grace - 1ns), std::nullopt);
        QCOMPARE(table.portForSyn(flow(2, 50000), closed + grace), std::optional<std::uint16_t>(port));
    }

    // Once the table is half full, new entries come at the set rate after a burst of a sixteenth of
    // the capacity; a throttled SYN is told apart from a full table, and an entry already there (a
    // retransmitted SYN) is never throttled.
    void throttlesNewEntriesWhileBusy() {
        NatLimits busy = limits(2000, 2063); // 64 ports: busy from 32, a burst of 4
        busy.busyCreationsPerSecond = 2;
        NatTable table(busy);
        bool throttled = true;
        std::optional<std::uint16_t> first;
        for (std::uint16_t i = 0; i < 36; ++i) {
            const std::optional<std::uint16_t> port =
                table.portForSyn(flow(1, 40000 + i), kStart, &throttled);
            QVERIFY2(port && !throttled, qPrintable(QString::number(i)));
            if (i == 0)
                first = port;
        }
        QCOMPARE(table.portForSyn(flow(1, 40036), kStart, &throttled), std::nullopt);
        QVERIFY(throttled);
        QCOMPARE(table.portForSyn(flow(1, 40000), kStart, &throttled), first);
        QVERIFY(!throttled);

        QVERIFY(table.portForSyn(flow(1, 40036), kStart + 500ms, &throttled));
        QCOMPARE(table.portForSyn(flow(1, 40037), kStart + 500ms, &throttled), std::nullopt);
        QVERIFY(throttled);
        QCOMPARE(table.size(), 37u);

        // A full table is no throttling: the SYN is refused.
        NatLimits full = limits(2000, 2000);
        full.busyCreationsPerSecond = 2;
        NatTable one(full);
        QVERIFY(one.portForSyn(flow(1, 1), kStart));
        QCOMPARE(one.portForSyn(flow(1, 2), kStart, &throttled), std::nullopt);
        QVERIFY(!throttled);
    }

    void capacityBelowThePortRange() {
        NatTable table(limits(2000, 65535, 3));
        QCOMPARE(table.capacity(), 3u);
        for (std::uint8_t host = 1; host <= 3; ++host)
            QVERIFY(table.portForSyn(flow(host, 50000), kStart));
        QCOMPARE(table.portForSyn(flow(4, 50000), kStart), std::nullopt);
        // The refusal changes nothing for the flows already there.
        QCOMPARE(table.size(), 3u);
        QVERIFY(table.portFor(flow(1, 50000)));
    }

    // A new SYN on a flow whose socket is closed is a new connection: it gets a port of its own
    // while the old one finishes its grace period, and the old entry's end leaves the new one alone.
    void newConnectionOnAClosingFlow() {
        NatTable table(limits(2000, 2999));
        const std::uint16_t old = *table.portForSyn(flow(1, 50000), kStart);
        QVERIFY(table.accept(old));
        table.close(old, kStart + 10s);

        const std::optional<std::uint16_t> fresh = table.portForSyn(flow(1, 50000), kStart + 20s);
        QVERIFY(fresh && *fresh != old);
        QCOMPARE(table.portFor(flow(1, 50000)), fresh);
        QCOMPARE(table.flowFor(old), std::optional<NatFlow>(flow(1, 50000)));

        QVERIFY(table.accept(*fresh));
        table.expire(kStart + 10s + kGrace);
        QCOMPARE(table.flowFor(old), std::nullopt);
        QCOMPARE(table.portFor(flow(1, 50000)), fresh);
    }

    void portZeroIsNeverHandedOut() {
        NatTable table(limits(0, 1));
        QCOMPARE(table.capacity(), 1u);
        QCOMPARE(table.portForSyn(flow(1, 50000), kStart), std::optional<std::uint16_t>(1));
        QCOMPARE(table.portForSyn(flow(2, 50000), kStart), std::nullopt);
    }
};

QTEST_APPLESS_MAIN(NatTableTest)
#include "nat_table_test.moc"
