#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>

namespace app {

// Resumes `waiter` on a later turn of the UI event loop, outside the stack
// of whoever lets it go on.
void resumeFromEventLoop(std::coroutine_handle<> waiter);

// A lock for asynchronous sequences on the UI thread: whoever asks first
// holds it first, and each later request waits its turn in request order. It
// is not re-entrant: a sequence that holds it and asks again waits for
// itself forever, so callers never nest requests of the same lock.
//
// A request is queued when `lock()` is called, not when its task is first
// awaited, so a sequence started without being awaited still keeps its place
// ahead of requests made after it.
class AsyncLock {
public:
    // Holds the lock until it is destroyed; the next waiter then gets it on
    // a later turn of the event loop.
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        void release();

    private:
        AsyncLock* lock_ = nullptr;
    };

    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    QCoro::Task<Guard> lock();

    bool isLocked() const { return locked_; }
    int waiting() const { return int(waiters_.size()); }

private:
    struct Turn {
        AsyncLock& lock;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { lock.waiters_.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    void unlock();

    bool locked_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace app
