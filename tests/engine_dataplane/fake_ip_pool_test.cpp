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
    //   "@2>b" nameFor(198.18.0.2) gives "b" ("@2>-": no mapping): what the data plane asks for every
    //          connection and datagram to the address, and so a use
    //   "+9m"  the clock moves on nine minutes ("+5s": five seconds)
    // A used address goes to no other name within kHoldTime of its last use; one that was only
    // answered, within kUnusedHoldTime of its first answer. Once every address is held, a new name
    // gets nothing (and its query SERVFAIL) instead of someone else's address.
    void recyclesOnlyAddressesNoLongerHeld_data() {
        QTest::addColumn<QStringList>("steps");

        QTest::newRow("fresh addresses first") << QStringList{"a>1", "b>2", "a>1", "@1>a", "@2>b", "@3>-"};
        QTest::newRow("used within the hold time: nothing for a new name")
            << QStringList{"a>1", "b>2", "@1>a", "@2>b", "+9m", "c>-", "c>-", "@1>a", "@2>b"};
        QTest::newRow("known names still answered while full")
            << QStringList{"a>1", "b>2", "c>-", "b>2", "a>1", "c>-"};
        QTest::newRow("an unused name gives way after seconds, a used one does not")
            << QStringList{"a>1", "b>2", "@2>b", "+9s", "c>-", "+1s", "c>1", "@1>c", "@2>b", "d>-"};
        QTest::newRow("asking again does not hold a name nobody used")
            << QStringList{"a>1", "b>2", "@2>b", "+5s", "a>1", "+5s", "a>1", "c>1", "a>-"};
        QTest::newRow("unused names go before used ones")
            << QStringList{"a>1", "b>2", "@1>a", "+11m", "c>2", "@1>a", "@2>c"};
        QTest::newRow("the least recently used, once the hold time has passed")
            << QStringList{"a>1", "b>2", "@1>a", "@2>b", "+10m", "c>1", "@1>c", "@2>b", "d>-"};
        QTest::newRow("a use by address keeps the address")
            << QStringList{"a>1", "b>2", "@1>a", "@2>b", "+6m", "@2>b", "+5m", "c>1", "@1>c", "@2>b"};
        QTest::newRow("a recycled name comes back as a new one") << QStringList{
            "a>1", "b>2", "@1>a", "@2>b", "+11m", "c>1", "@1>c", "+11m", "a>2", "@2>a", "b>1", "@1>b"};
        QTest::newRow("with room, a late first use still finds its name")
            << QStringList{"a>1", "+1h", "@1>a", "b>2", "+11m", "c>2"};
    }
    void recyclesOnlyAddressesNoLongerHeld() {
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
                const int amount = step.mid(1).chopped(1).toInt();
                if (step.endsWith(u'h'))
                    now += std::chrono::hours(amount);
                else if (step.endsWith(u'm'))
                    now += std::chrono::minutes(amount);
                else
                    now += std::chrono::seconds(amount);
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

    // How fast one asking address brings in new names: its burst, then its rate; names it already has
    // are answered whatever the rate, and another asker has a rate of its own. The steps run in order
    // against one pool (3 at once, then 10 a second).
    void newNamesAreLimitedPerAsker() {
        struct Step {
            int afterMs;        // from the start
            std::uint8_t asker; // 10.0.0.x
            const char* name;
            bool answered;
            const char* what;
        };
        const Step steps[] = {
            {0, 1, "n1", true, "burst"},
            {0, 1, "n2", true, "burst"},
            {0, 1, "n3", true, "burst"},
            {0, 1, "n4", false, "beyond the burst"},
            {0, 1, "n2", true, "a known name all the same"},
            {0, 2, "m1", true, "another asker's own burst"},
            {0, 2, "n1", true, "a name another asker brought in"},
            {90, 1, "n4", false, "too soon for the next"},
            {110, 1, "n4", true, "one more a tenth of a second later"},
            {110, 1, "n5", false, "and not two"},
            {60000, 1, "p1", true, "a long pause refills the burst"},
            {60000, 1, "p2", true, "a long pause refills the burst"},
            {60000, 1, "p3", true, "a long pause refills the burst"},
            {60000, 1, "p4", false, "but no more than the burst"},
        };
        const FakeIpPool::Clock::time_point start = FakeIpPool::Clock::time_point{} + std::chrono::hours(1);
        FakeIpPool::Clock::time_point now = start;
        FakeIpPool pool(
            FakeIpPool::kMaximumSize, [&now] { return now; }, NewNameRate{10, 3});
        for (const Step& step : steps) {
            now = start + std::chrono::milliseconds(step.afterMs);
            QVERIFY2(pool.addressFor(step.name, makeIpv4(10, 0, 0, step.asker)).has_value() == step.answered,
                     step.what);
        }
    }

    // The flood that used to take the pool from everyone for ten minutes: 140,000 fresh names in two
    // seconds from one asker, some of them used. The flood gets its rate and no more, the pool keeps
    // room, and a fresh name resolves during and right after the flood, for another asker and for
    // the flooder's own address alike.
    void aFloodOfNewNamesLeavesRoomForOthers() {
        FakeIpPool::Clock::time_point now = FakeIpPool::Clock::time_point{} + std::chrono::hours(1);
        FakeIpPool pool(FakeIpPool::kMaximumSize, [&now] { return now; });
        const Ipv4Address flooder = makeIpv4(10, 0, 0, 1);
        const Ipv4Address other = makeIpv4(10, 0, 0, 9);
        constexpr int kNames = 140000;
        std::size_t answered = 0;
        for (int i = 0; i < kNames; ++i) {
            now += std::chrono::microseconds(2000000 / kNames);
            const auto address = pool.addressFor("flood" + std::to_string(i) + ".example", flooder);
            if (!address)
                continue;
            ++answered;
            if (i % 2 == 0)
                pool.nameFor(*address); // a packet to it: held for long
            if (i == kNames / 2)
                QVERIFY(pool.addressFor("during.example", other));
        }
        const NewNameRate rate;
        QVERIFY2(answered <= std::size_t(rate.burst + 2.5 * rate.perSecond),
                 qPrintable(QString::number(answered)));
        QVERIFY(answered >= std::size_t(rate.burst));
        QCOMPARE(pool.mappedCount(), answered + 1);
        QVERIFY(!pool.exhausted());
        QVERIFY(pool.addressFor("fresh.example", other));
        now += std::chrono::milliseconds(10);
        QVERIFY(pool.addressFor("fresh2.example", flooder));
    }

    void fullPoolStaysInTheRange() {
        FakeIpPool::Clock::time_point now{};
        const NewNameRate unlimited{1e9, 1e9};
        FakeIpPool pool(
            FakeIpPool::kMaximumSize, [&now] { return now; }, unlimited);
        QCOMPARE(pool.size(), FakeIpPool::kMaximumSize);
        std::optional<Ipv4Address> last;
        for (std::size_t i = 0; i < FakeIpPool::kMaximumSize; ++i)
            last = pool.addressFor("host" + std::to_string(i));
        QCOMPARE(last, std::optional<Ipv4Address>(makeIpv4(198, 19, 255, 254)));
        QVERIFY(pool.exhausted());
        QCOMPARE(pool.addressFor("one.more"), std::nullopt);
        now += FakeIpPool::kUnusedHoldTime;
        QVERIFY(!pool.exhausted());
        QCOMPARE(pool.addressFor("one.more"), std::optional<Ipv4Address>(makeIpv4(198, 18, 0, 1)));
        QCOMPARE(pool.nameFor(makeIpv4(198, 18, 0, 1)), std::optional<std::string>("one.more"));
        QCOMPARE(pool.mappedCount(), FakeIpPool::kMaximumSize);
        QCOMPARE(pool.usedCount(), 1u);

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
