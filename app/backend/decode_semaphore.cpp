#include "backend/decode_semaphore.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace app {

// One queued acquire: settled once, either granted a permit or timed out.
class DecodeSemaphore::Waiter final : public QObject {
    Q_OBJECT

public:
    enum class State { waiting, granted, timedOut };

    void settle(State state)
    {
        if (state_ != State::waiting)
            return;
        state_ = state;
        timer_.stop();
        // Resuming the waiting coroutine from inside release() would run it
        // in the middle of another exchange's code; the event loop does it.
        QMetaObject::invokeMethod(this, &Waiter::settled, Qt::QueuedConnection);
    }
    State state() const { return state_; }
    QTimer& timer() { return timer_; }

Q_SIGNALS:
    void settled();

private:
    State state_ = State::waiting;
    QTimer timer_;
};

bool DecodeSemaphore::tryAcquire()
{
    if (inUse_ >= permits)
        return false;
    ++inUse_;
    return true;
}

QCoro::Task<> DecodeSemaphore::acquire(std::optional<std::chrono::milliseconds> timeout)
{
    if (tryAcquire())
        co_return;
    auto waiter = std::make_shared<Waiter>();
    waiters_.push_back(waiter);
    if (timeout) {
        waiter->timer().setSingleShot(true);
        QObject::connect(&waiter->timer(), &QTimer::timeout, waiter.get(), [this, raw = waiter.get()] {
            std::erase_if(waiters_, [raw](const auto& queued) { return queued.get() == raw; });
            raw->settle(Waiter::State::timedOut);
        });
        waiter->timer().start(*timeout);
    }
    co_await qCoro(waiter.get(), &Waiter::settled);
    if (waiter->state() != Waiter::State::granted)
        throw DecodeSemaphoreTimeout();
}

void DecodeSemaphore::release()
{
    if (waiters_.empty()) {
        inUse_ = std::max(inUse_ - 1, 0);
        return;
    }
    // The permit passes to the waiter as it is: the count stays the same.
    const std::shared_ptr<Waiter> next = waiters_.front();
    waiters_.pop_front();
    next->settle(Waiter::State::granted);
}

}  // namespace app

#include "decode_semaphore.moc"
