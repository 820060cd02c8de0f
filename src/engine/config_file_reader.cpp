/*
 * Runs the blocking read of a handed-over descriptor on a detached thread and brings the result
 * back to the waiting coroutine. The coroutine marks the user as reading, starts the thread, then
 * awaits a signal or the time limit. Both sides hold the Shared block, so it outlives whichever
 * ends first, and its waiter pointer tells the thread whether an answer is still wanted.
 */
#include "config_file_reader.h"

#include <QCoroSignal>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSet>

#include <memory>
#include <thread>
#include <unistd.h>

namespace {

QMutex readersLock;
QSet<uid_t> usersReading; // guarded by readersLock

// Where the reading thread leaves its answer for the thread that waits, if it still waits.
class ReadDone : public QObject {
    Q_OBJECT

public:
    ConfigFileRead result;

signals:
    void done();
};

struct Shared {
    QMutex lock;
    ReadDone* waiter = nullptr; // guarded by lock; cleared once nobody waits any more
};

} // namespace

QCoro::Task<ConfigFileRead> readConfigFileOffThread(int configFd, uid_t ownerUid,
                                                    std::chrono::milliseconds limit) {
    if (configFd < 0)
        co_return ConfigFileRead{{}, QStringLiteral("no configuration file was handed over")};
    {
        const QMutexLocker locker(&readersLock);
        if (usersReading.contains(ownerUid)) {
            ::close(configFd);
            co_return ConfigFileRead{
                {}, QStringLiteral("an earlier configuration file of this user is still being read")};
        }
        usersReading.insert(ownerUid);
    }
    auto waiter = std::make_unique<ReadDone>();
    auto shared = std::make_shared<Shared>();
    shared->waiter = waiter.get();
    std::thread([shared, ownerUid, configFd] {
        ConfigFileRead read = readConfigDescriptor(configFd, ownerUid);
        ::close(configFd);
        {
            const QMutexLocker locker(&readersLock);
            // The thread lifts the mark, not the coroutine: after a timeout the user's next
            // request is refused until the stuck read has ended.
            usersReading.remove(ownerUid);
        }
        // Held across the check and the post, so the coroutine cannot destroy the waiter between
        // the two.
        const QMutexLocker locker(&shared->lock);
        if (!shared->waiter)
            return;
        // Queued to the waiter's thread; deleting the waiter (under the same lock) drops the event.
        QMetaObject::invokeMethod(
            shared->waiter,
            [waiter = shared->waiter, read = std::move(read)] {
                waiter->result = read;
                emit waiter->done();
            },
            Qt::QueuedConnection);
    }).detach();

    // The queued event runs only once this thread is back in its event loop, so a read that
    // finishes before the wait begins is not missed.
    const auto finished = co_await qCoro(waiter.get(), &ReadDone::done, limit);
    {
        const QMutexLocker locker(&shared->lock);
        shared->waiter = nullptr;
        if (!finished)
            co_return ConfigFileRead{
                {},
                QStringLiteral("the configuration file could not be read within %1 s")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())};
    }
    co_return waiter->result;
}

#include "config_file_reader.moc"
