/*
 * Runs a task inside a wrapper coroutine that owns it until it ends and catches what it throws.
 */
#include "utils/async.h"

#include "utils/unhandled_error.h"

namespace {

QCoro::Task<> guarded(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        unhandled_error::report(std::current_exception());
    }
}

} // namespace

void startDetached(QCoro::Task<> task) {
    guarded(std::move(task));
}
