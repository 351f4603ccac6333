/*
 * Checks how the service locator hands out shared instances and tells when they are ready. A
 * service arrives as a finished object, from an asynchronous factory, or from a factory that waits
 * for other types; readiness, and failure as well, passes along those dependencies. The tests
 * drive the waiting coroutines with run and look at the state before and after.
 */
#include "foundation/service_locator.h"

#include "harness/app_test_fixture.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace app::testing {
namespace {

struct First {
    int value = 1;
};
struct Second {
    int seenFirst = 0;
};
struct SelfReady {};

using namespace std::chrono_literals;

class ServiceLocatorTest : public AppTestFixture {
protected:
    ServiceLocator& locator = ServiceLocator::instance();
};

TEST_F(ServiceLocatorTest, AReadyInstanceIsAvailableAtOnce)
{
    locator.registerInstance(std::make_shared<First>());
    EXPECT_TRUE(locator.isRegistered<First>());
    EXPECT_TRUE(locator.isReadyNow<First>());
    EXPECT_EQ(locator.get<First>()->value, 1);
    EXPECT_THROW(locator.get<Second>(), ServiceLocatorError);
    // For a type that was never registered, waiting fails with an error instead of suspending for
    // good.
    EXPECT_THROW(run(locator.isReady<Second>()), ServiceLocatorError);
}

TEST_F(ServiceLocatorTest, AFactoryWithDependenciesStartsOnlyOnceTheyAreReady)
{
    locator.registerAsync<First>([]() -> QCoro::Task<std::shared_ptr<First>> {
        // The delay keeps First pending while the two checks below run.
        co_await QCoro::sleepFor(5ms);
        co_return std::make_shared<First>(First{7});
    });
    // The factory fetches First itself, so it may run only after First is ready; the type list is
    // what tells the locator to wait. Second then copies the 7 into seenFirst.
    locator.registerWithDependencies<Second>(
        [this] { return std::make_shared<Second>(Second{locator.get<First>()->value}); }, {typeid(First)});
    EXPECT_FALSE(locator.isReadyNow<First>());
    EXPECT_FALSE(locator.isReadyNow<Second>());

    run(locator.allReady());
    EXPECT_EQ(locator.get<Second>()->seenFirst, 7);
}

TEST_F(ServiceLocatorTest, ASelfSignallingServiceIsReadyOnlyWhenItSaysSo)
{
    // The final true means that a finished factory does not make the service ready; signalReady
    // has to be called for that.
    locator.registerAsync<SelfReady>(
        []() -> QCoro::Task<std::shared_ptr<SelfReady>> { co_return std::make_shared<SelfReady>(); }, {}, true);
    EXPECT_FALSE(locator.isReadyNow<SelfReady>());
    EXPECT_NO_THROW(locator.get<SelfReady>()) << "the instance exists before it is ready";

    bool resolved = false;
    auto waiting = [&]() -> QCoro::Task<> {
        co_await locator.isReady<SelfReady>();
        resolved = true;
    }();
    run(QCoro::sleepFor(1ms));
    EXPECT_FALSE(resolved);
    locator.signalReady<SelfReady>();
    run(std::move(waiting));
    EXPECT_TRUE(resolved);
}

TEST_F(ServiceLocatorTest, AFailingFactoryFailsItsWaitersAndItsDependents)
{
    locator.registerAsync<First>([]() -> QCoro::Task<std::shared_ptr<First>> {
        co_await QCoro::sleepFor(1ms);
        throw std::runtime_error("first: no disk");
    });
    // This factory cannot throw First's error itself, so the runtime_error seen by Second's waiter
    // is handed on from First.
    locator.registerWithDependencies<Second>([] { return std::make_shared<Second>(); }, {typeid(First)});
    EXPECT_THROW(run(locator.isReady<First>()), std::runtime_error);
    EXPECT_THROW(run(locator.isReady<Second>()), std::runtime_error);
    EXPECT_THROW(run(locator.allReady()), std::runtime_error);
}

TEST_F(ServiceLocatorTest, ReRegistrationReplacesOnlyWhenAllowed)
{
    locator.registerInstance(std::make_shared<First>(First{1}));
    EXPECT_THROW(locator.registerInstance(std::make_shared<First>(First{2})), ServiceLocatorError);
    locator.setAllowReassignment(true);
    // Accepted now that reassignment is allowed. The refused First{2} left no trace, and get
    // returns the new instance with 3.
    locator.registerInstance(std::make_shared<First>(First{3}));
    EXPECT_EQ(locator.get<First>()->value, 3);
}

}  // namespace
}  // namespace app::testing
