/*
 * Checks that a coroutine waiting in nextEmission gets true for an emission and false for a
 * time-out or a sender that is gone. A small helper coroutine counts how often it was resumed,
 * which shows that the waiting code runs once and not from inside the emit or the destructor.
 * awaitTask turns the event loop until the helper ends.
 */
#include "await_task.h"
#include "next_emission.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <memory>

namespace {

class Emitter : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void happened(int value);
};

// Runs up to its await before the caller gets the task, so an emission right after the call is
// caught. The tests pass -1 for a wait without a time limit.
QCoro::Task<bool> awaitOnce(Emitter* emitter, std::chrono::milliseconds timeout, int* resumed) {
    const bool emitted = co_await nextEmission(emitter, &Emitter::happened, timeout);
    ++*resumed;
    co_return emitted;
}

} // namespace

class NextEmissionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Several emissions queued before the waiting code runs: it resumes once, and the emissions that
    // arrive after its awaiter is gone find nobody (an awaiter that kept them would be used after free).
    void emissionsQueuedTogetherResumeOnce() {
        for (int round = 0; round < 50; ++round) {
            Emitter emitter;
            int resumed = 0;
            QCoro::Task<bool> waiting = awaitOnce(&emitter, std::chrono::milliseconds(-1), &resumed);
            for (int i = 0; i < 5; ++i)
                Q_EMIT emitter.happened(i);
            QVERIFY(awaitTask(std::move(waiting)));
            // Further turns deliver whatever the other four emissions left queued; a second
            // resumption would show in the count.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            QCOMPARE(resumed, 1);
        }
    }

    void resumesOnlyOnALaterTurn() {
        Emitter emitter;
        int resumed = 0;
        QCoro::Task<bool> waiting = awaitOnce(&emitter, std::chrono::milliseconds(-1), &resumed);
        Q_EMIT emitter.happened(1);
        QCOMPARE(resumed, 0);
        QVERIFY(awaitTask(std::move(waiting)));
        QCOMPARE(resumed, 1);
    }

    void timeOutGivesFalse() {
        Emitter emitter;
        int resumed = 0;
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!awaitTask(awaitOnce(&emitter, std::chrono::milliseconds(50), &resumed)));
        QVERIFY(waited.elapsed() >= 50);
        QCOMPARE(resumed, 1);
        // An emission after the time-out reaches nobody.
        Q_EMIT emitter.happened(2);
        QCoreApplication::processEvents();
        QCOMPARE(resumed, 1);
    }

    void senderGoneGivesFalse() {
        auto* emitter = new Emitter;
        int resumed = 0;
        QCoro::Task<bool> waiting = awaitOnce(emitter, std::chrono::milliseconds(-1), &resumed);
        delete emitter;
        QCOMPARE(resumed, 0); // never from inside the sender's destructor
        QVERIFY(!awaitTask(std::move(waiting)));
        QCOMPARE(resumed, 1);

        // Holds null from the start: a sender gone before the wait begins also gives false,
        // raising the count from 1 to 2.
        QPointer<Emitter> none;
        QVERIFY(!awaitTask(awaitOnce(none.data(), std::chrono::milliseconds(-1), &resumed)));
        QCOMPARE(resumed, 2);
    }
};

VELMO_TEST_MAIN(NextEmissionTest, QCoreApplication)

#include "next_emission_test.moc"
