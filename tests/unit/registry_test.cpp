/*
 * Checks when the registry creates, initialises, announces and deletes the objects it holds. Small
 * recorder objects append each step of their life to one shared list, which the tests compare with
 * the expected order. The registry is shared by the whole process, so the list is emptied before
 * each test and the registry cleared after it; deletions logged by that clearing are gone when the
 * next test starts. The tests call frameSwapped themselves to stand for a drawn frame.
 */
#include "binding/registry.h"
#include "test_support.h"

#include <QCoroTimer>
#include <QTimer>

namespace {

QStringList events;

class Recorder : public QObject, public Lifecycle {
public:
    explicit Recorder(QString name) : name_(std::move(name)) { events << name_ + ".created"; }
    ~Recorder() override { events << name_ + ".deleted"; }
    void onInit() override { events << name_ + ".onInit"; }
    void onReady() override { events << name_ + ".onReady"; }

private:
    QString name_;
};

class ServiceA : public Recorder {
    Q_OBJECT
public:
    ServiceA() : Recorder("A") {}
};

class ServiceB : public Recorder {
    Q_OBJECT
public:
    ServiceB() : Recorder("B") {}
    // A service that needs another one at creation finds it through the registry.
    void onInit() override {
        // Logged before the lookup, so that the nested creation of A appears after "B.onInit" in
        // the list.
        Recorder::onInit();
        Registry::global().find<ServiceA>();
        // B must already be held while its own onInit runs, so the lookup returns this object and
        // does not create a second one.
        events << (Registry::global().find<ServiceB>() == this ? "B.findsItself" : "B.findsAnother");
    }
};

class Controller : public Recorder {
    Q_OBJECT
public:
    Controller() : Recorder("C") {}
};

// Has no Lifecycle base, so the registry has to hold it without any hook to call.
class Plain : public QObject {
    Q_OBJECT
};

} // namespace

class RegistryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { events.clear(); }
    // Takes out permanent entries as well, which remove() would leave behind for the next test.
    void cleanup() { Registry::global().clear(); }

    void lazyEntriesAreCreatedAtTheirFirstLookup() {
        Registry& registry = Registry::global();
        int factoryRuns = 0;
        registry.lazyPut<ServiceA>([&] {
            ++factoryRuns;
            return new ServiceA;
        });
        registry.lazyPut<ServiceB>([] { return new ServiceB; });
        QVERIFY(registry.isRegistered<ServiceA>());
        QVERIFY(!registry.isCreated<ServiceA>());
        QVERIFY(events.isEmpty());

        ServiceB* b = registry.find<ServiceB>();
        QCOMPARE(registry.find<ServiceB>(), b);
        // A is created and initialised inside B's onInit, hence between "B.onInit" and
        // "B.findsItself". The second lookup of B adds nothing.
        QCOMPARE(events, (QStringList{"B.created", "B.onInit", "A.created", "A.onInit", "B.findsItself"}));
        registry.find<ServiceA>();
        // A was looked up twice, once by B's onInit and once here, for one factory run.
        QCOMPARE(factoryRuns, 1);
    }

    void onReadyRunsOnceAfterTheNextFrame() {
        Registry& registry = Registry::global();
        registry.lazyPut<ServiceA>([] { return new ServiceA; });
        registry.put(new Controller, true);
        registry.find<ServiceA>();
        QCOMPARE(events, (QStringList{"C.created", "C.onInit", "A.created", "A.onInit"}));

        registry.frameSwapped();
        // The first four entries are creation and onInit; the frame adds two more in the order of
        // creation.
        QCOMPARE(events.mid(4), (QStringList{"C.onReady", "A.onReady"}));
        registry.frameSwapped();
        QCOMPARE(events.size(), 6);

        // Something created later waits for the frame after its creation.
        registry.put(new ServiceB);
        // A exists already, so B's onInit creates nothing and its own lookup is the last entry;
        // onReady is still to come.
        QCOMPARE(events.last(), QString("B.findsItself"));
        registry.frameSwapped();
        QCOMPARE(events.last(), QString("B.onReady"));
        QCOMPARE(events.count("A.onReady"), 1);
    }

    void objectsWithoutHooksAreHeldToo() {
        Registry& registry = Registry::global();
        Plain* plain = registry.put(new Plain);
        QCOMPARE(registry.find<Plain>(), plain);
        registry.frameSwapped();
    }

    void permanentEntriesSurviveRemoval() {
        Registry& registry = Registry::global();
        registry.put(new Controller, true);
        registry.put(new ServiceA, false);
        QVERIFY(!registry.remove<Controller>());
        QVERIFY(registry.remove<ServiceA>());
        QVERIFY(events.contains("A.deleted"));
        QVERIFY(!events.contains("C.deleted"));
        QVERIFY(!registry.isRegistered<ServiceA>());
        QVERIFY(registry.isRegistered<Controller>());
    }

    void asynchronousRegistrationCompletesAfterItsFactory() {
        Registry& registry = Registry::global();
        // Starts as true, so the check below passes only on the value read while the factory
        // waits.
        bool registeredWhileWaiting = true;
        bool done = false;
        auto task = registry.putAsync<ServiceA>([]() -> QCoro::Task<ServiceA*> {
            auto* service = new ServiceA;
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(20);
            co_await timer;
            events << "A.initDone";
            co_return service;
        });
        // The event loop has not run since the call, so the timer cannot have fired and the
        // factory cannot have finished.
        registeredWhileWaiting = registry.isRegistered<ServiceA>();
        QCoro::connect(std::move(task), this,
                       [&](ServiceA* a) { done = a == Registry::global().find<ServiceA>(); });
        QTRY_VERIFY(done);
        QVERIFY(!registeredWhileWaiting);
        QCOMPARE(events, (QStringList{"A.created", "A.initDone", "A.onInit"}));
    }

    void clearDeletesNewestFirst() {
        Registry& registry = Registry::global();
        registry.put(new ServiceA);
        registry.put(new Controller, true);
        registry.put(new ServiceB);
        // Drops the creation entries; only deletions remain to compare. C goes too, although it is
        // permanent.
        events.clear();
        registry.clear();
        QCOMPARE(events, (QStringList{"B.deleted", "C.deleted", "A.deleted"}));
    }
};

VELMO_TEST_MAIN(RegistryTest, QCoreApplication)
#include "registry_test.moc"
