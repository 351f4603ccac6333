#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>

namespace app {

// Opens once; a coroutine waiting on it goes on from the event loop, never
// from inside `open`, so whoever opens it is not re-entered.
class Latch {
public:
    Latch() = default;
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void open();
    bool isOpen() const { return open_; }

    // What `co_await latch.opened()` waits on. It refers to the latch, since
    // the task's promise may copy an awaitable before it is awaited.
    struct Opened {
        Latch& latch;
        bool await_ready() const noexcept { return latch.open_; }
        void await_suspend(std::coroutine_handle<> waiter) { latch.waiter_ = waiter; }
        void await_resume() const noexcept {}
    };
    Opened opened() { return Opened{*this}; }

private:
    bool open_ = false;
    std::coroutine_handle<> waiter_;
};

template <typename T>
QCoro::Task<> openWhenDone(QCoro::Task<T> task, std::shared_ptr<Latch> latch)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // A failure ends the wait just as an answer does.
    }
    latch->open();
}

// Resolves as soon as either task has finished; the other one runs on by
// itself and its outcome is dropped.
template <typename A, typename B>
QCoro::Task<> firstOf(QCoro::Task<A> first, QCoro::Task<B> second)
{
    auto latch = std::make_shared<Latch>();
    openWhenDone(std::move(first), latch);
    openWhenDone(std::move(second), latch);
    co_await latch->opened();
}

}  // namespace app
