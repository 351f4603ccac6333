#include "connection/async_lock.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace app {

void resumeFromEventLoop(std::coroutine_handle<> waiter)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other) {
        release();
        lock_ = other.lock_;
        other.lock_ = nullptr;
    }
    return *this;
}

void AsyncLock::Guard::release()
{
    if (lock_)
        lock_->unlock();
    lock_ = nullptr;
}

QCoro::Task<AsyncLock::Guard> AsyncLock::lock()
{
    if (locked_)
        co_await Turn{*this};
    locked_ = true;
    co_return Guard(this);
}

void AsyncLock::unlock()
{
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // The lock passes straight to the first waiter (it stays taken, so no
    // newcomer can slip in), and the waiter resumes from the event loop
    // rather than inside the releasing sequence's stack.
    const std::coroutine_handle<> next = waiters_.front();
    waiters_.pop_front();
    resumeFromEventLoop(next);
}

}  // namespace app
