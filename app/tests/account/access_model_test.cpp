// The access list against testing/backend: the two lists, the purchase
// facts it decides and the access it puts on the user record.
#include "account_fixture.h"

#include "backend/message_exception.h"
#include "foundation/settings_store.h"

namespace app {
namespace {

using testing::AccountFixture;

class AccessModelTest : public AccountFixture {};

TEST_F(AccessModelTest, SplitsTheOrdersAndMatchesTheUsersOwn)
{
    UserModel& user = makeModel();
    signInWithToken(QStringLiteral("test-token-alice-0001"));
    int userNotices = 0;
    // Connected after the sign-in, so signals from that first status refresh are not counted. The
    // single notice expected below therefore belongs to the access refresh alone.
    QObject::connect(&user, &UserModel::changed, [&userNotices] { ++userNotices; });

    run(access->refreshAccesses(user.token()));
    ASSERT_EQ(access->enabled().size(), 2) << "the order in use and a second one";
    ASSERT_EQ(access->disabled().size(), 1) << "a refunded order is in neither list";
    EXPECT_EQ(access->enabled()[0].oid, QStringLiteral("9001"));
    EXPECT_EQ(access->enabled()[0].state, QStringLiteral("enable"));
    EXPECT_EQ(access->enabled()[0].rmb, 30);
    EXPECT_EQ(user.current()->access->oid, QStringLiteral("9001"));
    EXPECT_FALSE(user.userNeverPurchased());
    EXPECT_FALSE(user.isNewUser()) << "an order paid long after the account was made";
    EXPECT_EQ(userNotices, 1) << "the current order's device count arrived";

    // The backend's data has not changed since the first refresh, so the device count that arrives
    // equals the one already held and the counter stays at 1.
    run(access->refreshAccesses(user.token()));
    EXPECT_EQ(userNotices, 1) << "an unchanged device count tells nobody";
}

TEST_F(AccessModelTest, AnOrderPaidWithTheAccountMakesANewUser)
{
    UserModel& user = makeModel();
    run(user.signIn(QStringLiteral("frank"), QStringLiteral("frank-pass-6"), std::nullopt, {}, {}));
    ASSERT_TRUE(user.isSignedIn());
    run(access->refreshAccesses(user.token()));
    EXPECT_TRUE(user.isNewUser());
    EXPECT_EQ(user.userStatus(), QStringLiteral("new"));
    EXPECT_EQ(settings->getBool(QStringLiteral("isNewUser")), true);
}

TEST_F(AccessModelTest, OneRefreshAtATimeAndADeadSessionReachesTheCaller)
{
    UserModel& user = makeModel();
    signInWithToken(QStringLiteral("test-token-carol-0001"));
    backend().server->clearRequestLog();
    // A QCoro task runs as soon as it is called, up to its first suspension. The first refresh is
    // thus already under way when the second is asked for, and the log, cleared just before, must
    // show one request for the two calls.
    auto first = access->refreshAccesses(user.token());
    auto second = access->refreshAccesses(user.token());
    run(std::move(first));
    run(std::move(second));
    EXPECT_EQ(backend().logOf("/api/v3/user/access/get").size(), 1u);

    std::optional<QString> message;
    access->handleError(std::make_exception_ptr(MessageException(QStringLiteral("invalid token"))), true,
                        [&message](std::exception_ptr error) { message = errorMessageOf(error); });
    EXPECT_EQ(message, QStringLiteral("invalid token")) << "without a page context no session end runs";

    // The one entry expected afterwards was loaded by the refresh above. The check on busy() shows
    // that a refused request also ends the busy state, without which the next refresh could not
    // start.
    run(access->refreshAccesses(QStringLiteral("no-such-token")));
    EXPECT_EQ(access->enabled().size(), 1) << "a refused request leaves the lists as they were";
    EXPECT_FALSE(access->busy());
}

}  // namespace
}  // namespace app
