#pragma once

#include "models/line/db/line_store_error.h"
#include "models/line/db/line_store_transaction.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

class QObject;
class QThread;

// The line store "line_manage": one SQLite file in a folder of the user, with the stored lines, the
// groups and the links between them.
//
// All SQL runs on one worker thread of the store that owns the connection, so the UI thread never
// waits for the disk. The steps of a transaction run there as one job; jobs run one at a time in
// the order they were submitted, so transactions never interleave. A failed step rolls its whole
// transaction back and its exception reaches the caller (LineStoreError for the store's own
// failures).
//
// g++ 12 destroys a temporary argument of a call inside a co_await expression twice, so callers
// start the task in a statement of its own and then await it:
//     QCoro::Task<> task = store.write(std::move(steps));
//     co_await std::move(task);
class LineStore {
public:
    // The name of the database; the file is this name plus ".sqlite".
    static const QString kName;

    // Opens the store in folder, creating the folder, the file and the tables when missing.
    // Throws LineStoreError.
    static QCoro::Task<std::unique_ptr<LineStore>> open(QString folder);

    // Runs the jobs already submitted, then closes the connection.
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    QString filePath() const { return filePath_; }

    // Runs steps (callable with LineStoreTransaction&) atomically on the worker and gives back
    // what they return. Calling a transaction from inside the steps of another is a programming
    // error and throws std::logic_error.
    template <class Steps>
    auto write(Steps steps) -> QCoro::Task<std::invoke_result_t<Steps, LineStoreTransaction&>> {
        using Result = std::invoke_result_t<Steps, LineStoreTransaction&>;
        QFuture<Result> future = submit<Result>(std::move(steps), Mode::Write);
        co_return co_await future;
    }

    // The synchronous form: blocks the calling thread until the transaction has run.
    template <class Steps> auto writeSync(Steps steps) -> std::invoke_result_t<Steps, LineStoreTransaction&> {
        using Result = std::invoke_result_t<Steps, LineStoreTransaction&>;
        QFuture<Result> future = submit<Result>(std::move(steps), Mode::Write);
        if constexpr (std::is_void_v<Result>)
            future.waitForFinished(); // rethrows the steps' exception
        else
            return future.result();
    }

    // Like write, for steps that only read: they see one consistent state of the store.
    template <class Steps>
    auto read(Steps steps) -> QCoro::Task<std::invoke_result_t<Steps, LineStoreTransaction&>> {
        using Result = std::invoke_result_t<Steps, LineStoreTransaction&>;
        QFuture<Result> future = submit<Result>(std::move(steps), Mode::Read);
        co_return co_await future;
    }

private:
    enum class Mode { Open, Read, Write };
    struct Worker;

    explicit LineStore(QString filePath);

    template <class Result, class Steps> QFuture<Result> submit(Steps steps, Mode mode) {
        auto promise = std::make_shared<QPromise<Result>>();
        promise->start();
        QFuture<Result> future = promise->future();
        post(
            [promise, steps = std::move(steps)](LineStoreTransaction& transaction) mutable {
                if constexpr (std::is_void_v<Result>)
                    steps(transaction);
                else
                    promise->addResult(steps(transaction));
            },
            [promise](std::exception_ptr error) {
                if (error)
                    promise->setException(error);
                promise->finish();
            },
            mode);
        return future;
    }

    // Queues the job; finished is called on the worker with the job's exception (or null) once the
    // transaction has been committed or rolled back.
    void post(std::function<void(LineStoreTransaction&)> steps,
              std::function<void(std::exception_ptr)> finished, Mode mode);

    QString filePath_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
    std::shared_ptr<Worker> worker_;
};
