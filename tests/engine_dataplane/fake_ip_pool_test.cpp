#include "packet_fixture.h"

#include "fake_ip_pool.h"

#include <QtTest>

using namespace dataplane;

class FakeIpPoolTest : public QObject {
    Q_OBJECT

private slots:
    void normalizesNames_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("normalized");

        QTest::newRow("mixed case, trailing dot") << QByteArray("Example.COM.") << QByteArray("example.com");
        QTest::newRow("already normal") << QByteArray("a-b_c.example") << QByteArray("a-b_c.example");
        QTest::newRow("only the last dot goes") << QByteArray("example..") << QByteArray("example.");
        QTest::newRow("the root") << QByteArray(".") << QByteArray("");
        QTest::newRow("other bytes unchanged") << QByteArray("\xc3\x84Z\x7f") << QByteArray("\xc3\x84z\x7f");
    }
    void normalizesNames() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, normalized);
        QCOMPARE(QByteArray::fromStdString(normalizeHostName(name.toStdString())), normalized);
    }

    void keepsTheSameAddressForAName() {
        FakeIpPool pool;
        const std::optional<Ipv4Address> first = pool.addressFor("Example.COM.");
        QCOMPARE(first, std::optional<Ipv4Address>(makeIpv4(198, 18, 0, 1)));
        QCOMPARE(pool.addressFor("example.com"), first);
        QCOMPARE(pool.addressFor("other.example"), std::optional<Ipv4Address>(makeIpv4(198, 18, 0, 2)));
        QCOMPARE(pool.addressFor("EXAMPLE.com."), first);
        QCOMPARE(pool.mappedCount(), 2u);

        QCOMPARE(pool.nameFor(*first), std::optional<std::string>("example.com"));
        QCOMPARE(pool.nameFor(makeIpv4(198, 18, 0, 3)), std::nullopt);
        QCOMPARE(pool.nameFor(makeIpv4(8, 8, 8, 8)), std::nullopt);
        QCOMPARE(pool.addressFor(""), std::nullopt);
        QCOMPARE(pool.addressFor("."), std::nullopt);
    }

    // When every address is taken, the mapping used least recently (looked up by name or by address)
    // gives its address to the new name and is forgotten.
    void recyclesTheLeastRecentlyUsed() {
        FakeIpPool pool(3);
        const Ipv4Address a = *pool.addressFor("a.example");
        const Ipv4Address b = *pool.addressFor("b.example");
        const Ipv4Address c = *pool.addressFor("c.example");
        QCOMPARE(c, makeIpv4(198, 18, 0, 3));

        pool.addressFor("a.example"); // order of use now: b, c, a
        pool.nameFor(b);              // c, a, b
        QCOMPARE(pool.addressFor("d.example"), std::optional<Ipv4Address>(c));
        QCOMPARE(pool.nameFor(c), std::optional<std::string>("d.example"));
        QCOMPARE(pool.mappedCount(), 3u);

        // "c.example" comes back as a new name and takes the oldest address, a's.
        QCOMPARE(pool.addressFor("c.example"), std::optional<Ipv4Address>(a));
        QCOMPARE(pool.nameFor(a), std::optional<std::string>("c.example"));
        QCOMPARE(pool.nameFor(b), std::optional<std::string>("b.example"));
    }

    void fullPoolStaysInTheRange() {
        FakeIpPool pool;
        QCOMPARE(pool.size(), FakeIpPool::kMaximumSize);
        std::optional<Ipv4Address> last;
        for (std::size_t i = 0; i < FakeIpPool::kMaximumSize; ++i)
            last = pool.addressFor("host" + std::to_string(i));
        QCOMPARE(last, std::optional<Ipv4Address>(makeIpv4(198, 19, 255, 254)));
        QCOMPARE(pool.addressFor("one.more"), std::optional<Ipv4Address>(makeIpv4(198, 18, 0, 1)));
        QCOMPARE(pool.nameFor(makeIpv4(198, 18, 0, 1)), std::optional<std::string>("one.more"));
        QCOMPARE(pool.mappedCount(), FakeIpPool::kMaximumSize);

        QCOMPARE(FakeIpPool(0).size(), 1u);
        QCOMPARE(FakeIpPool(std::size_t(1) << 20).size(), FakeIpPool::kMaximumSize);
    }

    void knowsTheFakeRange_data() {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<bool>("fake");

        QTest::newRow("below") << makeIpv4(198, 17, 255, 255).value << false;
        QTest::newRow("first") << makeIpv4(198, 18, 0, 0).value << true;
        QTest::newRow("upper half") << makeIpv4(198, 19, 7, 7).value << true;
        QTest::newRow("last") << makeIpv4(198, 19, 255, 255).value << true;
        QTest::newRow("above") << makeIpv4(198, 20, 0, 0).value << false;
        QTest::newRow("adapter") << makeIpv4(10, 0, 0, 1).value << false;
    }
    void knowsTheFakeRange() {
        QFETCH(quint32, address);
        QFETCH(bool, fake);
        QCOMPARE(isFakeAddress({address}), fake);
    }
};

QTEST_APPLESS_MAIN(FakeIpPoolTest)
#include "fake_ip_pool_test.moc"
