#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

// `co_await nextEmission(sender, &Sender::signal)` resumes after the signal's next emission, on a later
// turn of the event loop, and gives true; with a time-out it gives false once the time has run out, and
// it gives false at once or later when the sender is or becomes gone.
//
// In place of QCoro 0.8's qCoro(sender, signal): that one queues every emission to a lambda holding the
// awaiter, so a second emission queued before the first one resumed the coroutine reaches an awaiter
// that no longer exists. Here the connection holds only a shared state that outlives the awaiter, and
// an emission that arrives late finds nobody waiting.
template <typename Sender, typename Signal> class NextEmission {
public:
    NextEmission(Sender* sender, Signal signal, std::chrono::milliseconds timeout)
        : sender_(sender), signal_(signal), timeout_(timeout) {}
    ~NextEmission() {
        if (!state_)
            return;
        QObject::disconnect(state_->emission);
        QObject::disconnect(state_->destroyed);
    }
    // Movable only before it is awaited: a coroutine's promise may take the awaiter over.
    NextEmission(NextEmission&&) noexcept = default;
    NextEmission& operator=(NextEmission&&) = delete;
    NextEmission(const NextEmission&) = delete;
    NextEmission& operator=(const NextEmission&) = delete;

    bool await_ready() const noexcept { return sender_.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting) {
        state_->waiting = waiting;
        // Weak: the connections never keep the state alive, so nothing outlives the awaiter but inert
        // functors, and a late call finds nobody.
        const std::weak_ptr<State> weak = state_;
        state_->emission = QObject::connect(
            sender_, signal_, sender_, [weak] { finish(weak, true); }, Qt::QueuedConnection);
        // Not from inside the sender's destructor: the waiting code goes on on a later turn.
        state_->destroyed = QObject::connect(
            sender_, &QObject::destroyed, [weak] { QTimer::singleShot(0, [weak] { finish(weak, false); }); });
        if (timeout_ >= std::chrono::milliseconds::zero()) {
            state_->timer = new QTimer;
            state_->timer->setSingleShot(true);
            // Never before its time: a coarse timer may fire 5 % early.
            state_->timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(state_->timer, &QTimer::timeout, [weak] { finish(weak, false); });
            state_->timer->start(timeout_);
        }
    }

    bool await_resume() const noexcept { return state_->emitted; }

private:
    struct State {
        std::coroutine_handle<> waiting;
        bool emitted = false;
        QMetaObject::Connection emission;
        QMetaObject::Connection destroyed;
        // Deleted later: the state may end inside the timer's own time-out.
        QTimer* timer = nullptr;

        ~State() {
            if (timer)
                timer->deleteLater();
        }
    };

    static void finish(const std::weak_ptr<State>& weak, bool emitted) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || !state->waiting)
            return;
        state->emitted = emitted;
        QObject::disconnect(state->emission);
        QObject::disconnect(state->destroyed);
        if (state->timer)
            state->timer->stop();
        std::exchange(state->waiting, {}).resume();
    }

    QPointer<Sender> sender_;
    Signal signal_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <typename Sender, typename Signal>
NextEmission<Sender, Signal> nextEmission(Sender* sender, Signal signal,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) {
    return NextEmission<Sender, Signal>(sender, signal, timeout);
}
