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

    // A pool of two addresses driven by a script of steps, with a clock of the test's own:
    //   "a>1"  addressFor("a") gives 198.18.0.1 ("a>-": no address)
    //   "@2>b" nameFor(198.18.0.2) gives "b" ("@2>-": no mapping)
    //   "+9m"  the clock moves on nine minutes
    // No address is handed to another name while it was used within the hold time; once every address
    // was, a new name gets nothing (and its query SERVFAIL) instead of someone else's address.
    void recyclesOnlyAddressesUnusedForTheHoldTime_data() {
        QTest::addColumn<QStringList>("steps");

        QTest::newRow("fresh addresses first") << QStringList{"a>1", "b>2", "a>1", "@1>a", "@2>b", "@3>-"};
        QTest::newRow("full within the hold time: nothing for a new name")
            << QStringList{"a>1", "b>2", "+9m", "c>-", "c>-", "@1>a", "@2>b"};
        QTest::newRow("known names still answered while full")
            << QStringList{"a>1", "b>2", "c>-", "b>2", "a>1", "c>-"};
        QTest::newRow("the least recently used, once the hold time has passed")
            << QStringList{"a>1", "b>2", "+10m", "c>1", "@1>c", "@2>b", "d>-"};
        QTest::newRow("a use by name keeps the address")
            << QStringList{"a>1", "b>2", "+6m", "a>1", "+5m", "c>2", "@2>c", "@1>a", "d>-"};
        QTest::newRow("a use by address keeps the address")
            << QStringList{"a>1", "b>2", "+6m", "@2>b", "+5m", "c>1", "@1>c", "@2>b"};
        QTest::newRow("a recycled name comes back as a new one")
            << QStringList{"a>1", "b>2", "+11m", "c>1", "+11m", "a>2", "@2>a", "b>1", "@1>b"};
    }
    void recyclesOnlyAddressesUnusedForTheHoldTime() {
        QFETCH(QStringList, steps);
        FakeIpPool::Clock::time_point now{};
        FakeIpPool pool(2, [&now] { return now; });
        const auto addressNumbered = [](const QString& number) -> std::optional<Ipv4Address> {
            if (number == QLatin1String("-"))
                return std::nullopt;
            return Ipv4Address{FakeIpPool::kFirstAddress.value + number.toUInt() - 1};
        };
        for (const QString& step : steps) {
            if (step.startsWith(u'+')) {
                now += std::chrono::minutes(step.mid(1).chopped(1).toInt());
                continue;
            }
            const QStringList parts = step.split(u'>');
            QCOMPARE(parts.size(), 2);
            if (parts[0].startsWith(u'@')) {
                const std::optional<std::string> expected =
                    parts[1] == QLatin1String("-") ? std::nullopt : std::optional(parts[1].toStdString());
                QVERIFY2(pool.nameFor(*addressNumbered(parts[0].mid(1))) == expected, qPrintable(step));
            } else {
                const std::optional<Ipv4Address> expected = addressNumbered(parts[1]);
                QVERIFY2(pool.addressFor(parts[0].toStdString()) == expected, qPrintable(step));
                if (!expected)
                    QVERIFY2(pool.exhausted(), qPrintable(step));
            }
        }
    }

    void fullPoolStaysInTheRange() {
        FakeIpPool::Clock::time_point now{};
        FakeIpPool pool(FakeIpPool::kMaximumSize, [&now] { return now; });
        QCOMPARE(pool.size(), FakeIpPool::kMaximumSize);
        std::optional<Ipv4Address> last;
        for (std::size_t i = 0; i < FakeIpPool::kMaximumSize; ++i)
            last = pool.addressFor("host" + std::to_string(i));
        QCOMPARE(last, std::optional<Ipv4Address>(makeIpv4(198, 19, 255, 254)));
        QVERIFY(pool.exhausted());
        QCOMPARE(pool.addressFor("one.more"), std::nullopt);
        now += FakeIpPool::kHoldTime;
        QVERIFY(!pool.exhausted());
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
