#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>

namespace app {

// Raised by `DecodeSemaphore::acquire` when no permit came in time.
class DecodeSemaphoreTimeout : public std::runtime_error {
public:
    DecodeSemaphoreTimeout() : std::runtime_error("Decrypt semaphore timeout") {}
};

// The permits for decoding message-transport replies on background workers:
// at most two at once among the transports that share one, waiters served
// first in, first out. Touched only on the UI thread's event loop, so it
// needs no lock.
class DecodeSemaphore {
public:
    static constexpr int permits = 2;

    // Takes a permit when one is free; never waits.
    bool tryAcquire();
    // Completes once a permit is taken: at once when one is free, else when a
    // holder hands its permit over. Raises DecodeSemaphoreTimeout when
    // `timeout` runs out first; the waiter then leaves the queue.
    QCoro::Task<> acquire(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Hands the permit to the first waiter, or returns it when none waits.
    void release();

    int inUse() const { return inUse_; }
    int waiting() const { return int(waiters_.size()); }

private:
    class Waiter;

    int inUse_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace app
