#include "connection/async_lock.h"

#include "harness/app_test_fixture.h"

#include <qcoro/qcorotimer.h>

namespace app::testing {
namespace {

class AsyncLockTest : public AppTestFixture {};

// Holds the lock across `turns` turns of the event loop, noting its start
// and end in `trace`.
QCoro::Task<> hold(AsyncLock& lock, QStringList& trace, QString name, int turns)
{
    auto guard = co_await lock.lock();
    trace.append(name + QStringLiteral("+"));
    for (int turn = 0; turn < turns; ++turn)
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    trace.append(name + QStringLiteral("-"));
}

TEST_F(AsyncLockTest, HoldersRunOneAtATimeInRequestOrder)
{
    AsyncLock lock;
    QStringList trace;
    // The first requester holds longest; the later ones still wait for it
    // and then follow in the order they asked.
    QCoro::Task<> first = hold(lock, trace, QStringLiteral("a"), 3);
    QCoro::Task<> second = hold(lock, trace, QStringLiteral("b"), 0);
    QCoro::Task<> third = hold(lock, trace, QStringLiteral("c"), 1);
    EXPECT_EQ(lock.waiting(), 2);
    run(std::move(third));
    run(std::move(first));
    run(std::move(second));
    EXPECT_EQ(trace, (QStringList{"a+", "a-", "b+", "b-", "c+", "c-"}));
    EXPECT_FALSE(lock.isLocked());
}

TEST_F(AsyncLockTest, ARequestAfterAReleaseWaitsBehindTheHandedOverWaiter)
{
    AsyncLock lock;
    QStringList trace;
    auto guard = run(lock.lock());
    QCoro::Task<> waiting = hold(lock, trace, QStringLiteral("w"), 0);
    guard.release();
    // The lock went to the waiter, so a newcomer cannot slip in before it.
    EXPECT_TRUE(lock.isLocked());
    QCoro::Task<> late = hold(lock, trace, QStringLiteral("n"), 0);
    run(std::move(late));
    run(std::move(waiting));
    EXPECT_EQ(trace, (QStringList{"w+", "w-", "n+", "n-"}));
}

}  // namespace
}  // namespace app::testing
