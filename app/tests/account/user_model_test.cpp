// The user model against testing/backend over real HTTPS: status words, the
// record's hand-over, throttling, the order of "user_status" work and the
// sign-out's server delete.
#include "account_fixture.h"

#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/secure_settings.h"
#include "foundation/settings_store.h"

namespace app {
namespace {

using testing::AccountFixture;

// The two tokens belong to different accounts, so signing in with one after the other is a change
// of user, while repeating the same one is a refresh.
const QString aliceToken = QStringLiteral("test-token-alice-0001");
const QString bobToken = QStringLiteral("test-token-bob-0002");

// The reason is added only when one is given, so an accepted answer has no such key at all instead
// of a null value.
Json answer(const char* status, const char* reason, Json user)
{
    Json data{{"status", status}, {"token", {{"token", "tok"}, {"id", 1}}}, {"user", std::move(user)}};
    if (reason)
        data["reason"] = reason;
    return data;
}

class UserModelTest : public AccountFixture {};

// The rows fix which condition wins. Having no record at all is "anonymous"; a record with uid 0,
// without a name or with a refused session is "guest". A used-up plan or traffic allowance then
// gives "free" or "free_purchased", depending on the never-purchased flag, and the new-user flag
// hides a running "vip" plan.
TEST_F(UserModelTest, StatusWords)
{
    const QString later = clock_->now().addDays(30).toString(Qt::ISODate);
    // Written with milliseconds, since plain ISODate would cut the half second off. The plan still
    // ends in the future, yet less than one whole second remains, so the last row expects "free"
    // and not "vip".
    const QString soon = clock_->now().addMSecs(500).toString(Qt::ISODateWithMs);
    const Json account{{"uid", "7"}, {"name", "n"}, {"endtime", later.toStdString()}, {"access", {{"type", "vip"}}}};
    struct Case {
        const char* name;
        std::optional<Json> data;
        bool neverPurchased;
        bool newUser;
        const char* word;
    } cases[] = {
        {"no record", std::nullopt, false, false, "anonymous"},
        {"uid 0 is never signed in", answer("ok", nullptr, {{"uid", "0"}, {"name", "n"}}), false, false, "guest"},
        {"no name (a guest)", answer("ok", nullptr, {{"uid", "7"}}), false, false, "guest"},
        {"refused session", answer("fail", "invalid token", account), false, false, "guest"},
        {"paid plan", answer("ok", nullptr, account), false, false, "vip"},
        {"new account", answer("ok", nullptr, account), false, true, "new"},
        {"traffic used up", answer("fail", "not flow", account), false, false, "free_purchased"},
        {"traffic used up, never paid", answer("fail", "not flow", account), true, false, "free"},
        {"plan time used up", answer("fail", "not time", account), true, false, "free"},
        {"half a second left",
         answer("ok", nullptr,
                {{"uid", "7"}, {"name", "n"}, {"endtime", soon.toStdString()}, {"access", {{"type", "vip"}}}}),
         true, false, "free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->remove(QStringLiteral("isNewUser"));
        settings->setBool(QStringLiteral("userNeverPurchased"), c.neverPurchased);
        settings->setBool(QStringLiteral("isNewUser"), c.newUser);
        // Made anew for each row and after the flags are written, so that the model starts with
        // this row's settings and with no user from the row before.
        UserModel& user = makeModel();
        if (c.data)
            user.setUser(User::fromSignIn(*c.data));
        EXPECT_EQ(user.userStatus(), QString::fromLatin1(c.word));
    }
}

// Without a user the word is "anonymous" whatever the flag says, so setting it changes nothing.
// The setting has to stay absent, which nullopt proves; a stored false would fail here too.
TEST_F(UserModelTest, AFlagChangeThatLeavesTheWordAloneStoresNothing)
{
    UserModel& user = makeModel();
    user.setNewUser(true);
    EXPECT_EQ(user.userStatus(), QStringLiteral("anonymous"));
    EXPECT_EQ(settings->getBool(QStringLiteral("isNewUser")), std::nullopt);
}

TEST_F(UserModelTest, TheSameOrderKeepsItsAccessAndANewUserStartsWithEmptyLists)
{
    UserModel& user = makeModel();
    signInWithToken(aliceToken);
    // The sign-in alone does not bring the access details this test needs; this call loads them
    // onto the current user, and the device limit is read from them.
    run(access->refreshAccesses(aliceToken));
    ASSERT_TRUE(user.current()->access);
    EXPECT_EQ(user.current()->access->link, 2);
    EXPECT_EQ(user.deviceLimit(), 2);

    // A marker entry and a fetch mark for the same kind of list. Both have to survive the second
    // sign-in with the same token and both have to go when the user changes.
    user.lists().pointsHistory.push_back(Json{{"date", "2026-12-01"}});
    client->markFetched(QStringLiteral("share_history"));
    signInWithToken(aliceToken);
    EXPECT_TRUE(user.current()->access) << "a refresh of the same order keeps its access";
    EXPECT_EQ(user.lists().pointsHistory.size(), 1u);

    // A different user resets three things together: the access, the lists in memory and the
    // client's fetch marks. If only the lists were emptied, a mark left behind would keep the new
    // user's lists from loading.
    signInWithToken(bobToken);
    EXPECT_FALSE(user.current()->access);
    EXPECT_TRUE(user.lists().pointsHistory.empty());
    // The server's stamp is left out of the question, so the answer rests on the client's own mark
    // set above.
    RefreshQuery anyAge;
    anyAge.useServerStamp = false;
    EXPECT_TRUE(client->needsRefresh(QStringLiteral("share_history"), anyAge)) << "another user's lists load again";
}

// The sign-in has already stamped "en", so a refresh within 60 seconds sends nothing. Switching to
// "zh_hans" finds no stamp and sends one request. After 61 seconds the "en" stamp is too old as
// well, which makes two requests in total.
TEST_F(UserModelTest, AThrottledRefreshSkipsPerLanguage)
{
    UserModel& user = makeModel();
    signInWithToken(aliceToken);
    // Empties the log after the sign-in, so that the paths counted below come from the refreshes
    // alone.
    backend().server->clearRequestLog();
    RefreshUserOptions throttled;
    throttled.minInterval = std::chrono::seconds(60);
    run(user.refreshUser(throttled));
    EXPECT_TRUE(accountPaths().isEmpty()) << "just refreshed";

    AppContext::instance().setLanguageCode(QStringLiteral("zh_hans"));
    run(user.refreshUser(throttled));
    EXPECT_EQ(accountPaths(), QStringList{QStringLiteral("/api/v3/user/get")}) << "stamps are per language";

    clock_->advance(61'000);
    AppContext::instance().setLanguageCode(QStringLiteral("en"));
    run(user.refreshUser(throttled));
    EXPECT_EQ(accountPaths().size(), 2);
}

TEST_F(UserModelTest, ASignOutDuringARefreshStaysOutAndDeletesTheSessionAfterIt)
{
    UserModel& user = makeModel();
    signInWithToken(aliceToken);
    backend().server->clearRequestLog();
    // Holds the answer back so that the sign-out can overtake the refresh while its request is
    // still open.
    backend().server->pushOverride("/api/v3/user/get", testing::overrideWith(0, std::nullopt, 300));

    bool superseded = false;
    RefreshUserOptions late;
    // The failure arrives as an exception pointer, so it is rethrown to learn its type. Any other
    // exception leaves the flag false and fails the expectation below.
    late.onError = [&superseded](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const SupersededAnswer&) {
            superseded = true;
        } catch (...) {}
    };
    auto refresh = user.refreshUser(late);
    // The sign-out must not start before the refresh has taken its turn in the status work;
    // otherwise nothing would be overtaken.
    ASSERT_TRUE(waitUntil([&] { return user.statusBusy(); }));
    // The user is gone as soon as this returns, although the refresh is still running. The
    // server's delete is not part of what is awaited here.
    run(user.signOut(false, {}));
    EXPECT_FALSE(user.current());

    run(std::move(refresh));
    EXPECT_TRUE(superseded) << "the overtaken answer reaches the failure callback";
    EXPECT_FALSE(user.current()) << "a late answer cannot bring the user back";
    EXPECT_EQ(secure_->read(QStringLiteral("user")), std::nullopt);
    // The delete follows the refresh on its own, so the test waits for the second request and for
    // the model to become idle before it reads the server's ledger.
    ASSERT_TRUE(waitUntil([&] { return accountPaths().size() == 2 && !user.statusBusy(); }));
    EXPECT_EQ(accountPaths(),
              (QStringList{QStringLiteral("/api/v3/user/get"), QStringLiteral("/api/v3/user/token/delete")}));
    const Json ledger = Json::parse(backend().server->ledgerSnapshot());
    for (const Json& session : ledger["users"][0]["sessions"])
        EXPECT_NE(session["token"], aliceToken.toStdString()) << "the server's session is gone";
}

// The refresh is held back and already busy when the sign-in is called, so the sign-in has to
// queue. The request order shows that the sign-in is sent only after the refresh's request, and
// that it then loads the user with a further request.
TEST_F(UserModelTest, ASignInBehindARefreshWaitsItsTurnAndBothEndInCallbacks)
{
    UserModel& user = makeModel();
    signInWithToken(aliceToken);
    backend().server->clearRequestLog();
    backend().server->pushOverride("/api/v3/user/get", testing::overrideWith(0, std::nullopt, 300));

    QStringList ended;
    RefreshUserOptions refresh;
    refresh.onSuccess = [&ended](const User&) { ended.append(QStringLiteral("refresh")); };
    auto running = user.refreshUser(refresh);
    ASSERT_TRUE(waitUntil([&] { return user.statusBusy(); }));
    auto signIn = user.signIn(
        QStringLiteral("frank"), QStringLiteral("frank-pass-6"), std::nullopt,
        [&ended](const User&) { ended.append(QStringLiteral("sign-in")); },
        [](std::exception_ptr) { ADD_FAILURE() << "sign-in failed"; });
    run(std::move(running));
    run(std::move(signIn));

    EXPECT_EQ(ended, (QStringList{QStringLiteral("refresh"), QStringLiteral("sign-in")}));
    EXPECT_EQ(accountPaths(),
              (QStringList{QStringLiteral("/api/v3/user/get"), QStringLiteral("/api/v3/user/signin"),
                           QStringLiteral("/api/v3/user/get")}));
    EXPECT_EQ(user.name(), QStringLiteral("frank"));
    EXPECT_TRUE(user.isSignedIn());
    EXPECT_FALSE(user.statusBusy());
    // Looks at the last user request, the one made by the sign-in, which asks for the device list
    // too.
    EXPECT_EQ(backend().logOf("/api/v3/user/get").back()["params"].value("devices", false), true);
}

// This overload takes a time limit and returns the failure as a value instead of calling back, and
// no value means success. The answer held back for 2,000 ms misses the 200 ms limit. The generous
// 5,000 ms in the second half lets the server's own refusal arrive.
TEST_F(UserModelTest, TheLaunchRefreshReportsATimeOutAndADeadSessionAlike)
{
    UserModel& user = makeModel();
    signInWithToken(aliceToken);
    backend().server->pushOverride("/api/v3/user/get", testing::overrideWith(0, std::nullopt, 2'000));
    const std::optional<UserRefreshFailure> slow = run(user.refreshUser(std::chrono::milliseconds(200)));
    ASSERT_TRUE(slow);
    EXPECT_NE(slow->message, QStringLiteral("invalid token"));
    EXPECT_TRUE(user.isSignedIn()) << "a time-out keeps the user";

    // Swaps only the token in a copy of the current record, so the server refuses a session that
    // the model still takes for signed in.
    User stale = *user.current();
    stale.token = QStringLiteral("no-such-token");
    user.setUser(stale);
    const std::optional<UserRefreshFailure> dead = run(user.refreshUser(std::chrono::milliseconds(5'000)));
    ASSERT_TRUE(dead);
    EXPECT_EQ(dead->message, QStringLiteral("invalid token"));
}

// The tunnel is marked as up before the sign-in so that there is something to turn off. Turning it
// off is not awaited by the sign-in, hence the wait for exactly one call.
TEST_F(UserModelTest, ARunOutPlanStaysSignedInAndTurnsTheTunnelOff)
{
    UserModel& user = makeModel();
    vpn->tunneled = true;
    signInWithToken(QStringLiteral("test-token-dave-0001"));
    EXPECT_TRUE(user.isSignedIn());
    EXPECT_EQ(user.userStatus(), QStringLiteral("free_purchased"));
    ASSERT_TRUE(waitUntil([&] { return vpn->turnOffs == 1; }));
}

TEST_F(UserModelTest, AnAdministratorKeepsTheRolesButNoSession)
{
    UserModel& user = makeModel();
    signInWithToken(bobToken);
    ASSERT_TRUE(user.hasRole(QStringLiteral("admin")));
    // With true as the first argument the sign-out keeps a stripped record: the roles stay, the
    // token, the session list and the answer's data go. With false, as in the tests above, the
    // session is also deleted on the server.
    run(user.signOut(true, {}));
    const std::optional<Json> stored = secure_->readJson(QStringLiteral("user"));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->contains("token"));
    EXPECT_FALSE(stored->contains("tokens"));
    EXPECT_TRUE((*stored)["data"].empty());
    // Searches the whole stored text, so a token left under any other key would be found too.
    EXPECT_EQ(stored->dump().find(bobToken.toStdString()), std::string::npos);

    // A second model reads the same secure storage, as at the next start. It has roles but no
    // current user.
    UserModel& next = makeModel();
    EXPECT_FALSE(next.current());
    EXPECT_TRUE(next.storedRoles().contains(QStringLiteral("admin")));
    EXPECT_TRUE(accountPaths().filter(QStringLiteral("token/delete")).isEmpty()) << "kept server session";
}

// With no healthy host the sign-out ends without effect, and the user stays signed in instead of
// being dropped locally.
TEST_F(UserModelTest, SignOutWithoutAHostKeepsTheUser)
{
    UserModel& user = makeModel();
    signInWithToken(aliceToken);
    hosts->setHostHealthy(false);
    run(user.signOut(false, {}));
    EXPECT_TRUE(user.isSignedIn());
}

TEST_F(UserModelTest, TheStoredRecordComesBackAtTheNextStart)
{
    makeModel();
    signInWithToken(aliceToken);
    // No sign-in follows for this model, so everything checked below comes from the record the
    // first one stored.
    UserModel& next = makeModel();
    ASSERT_TRUE(next.current());
    EXPECT_EQ(next.token(), aliceToken);
    EXPECT_TRUE(next.isSignedIn());
    EXPECT_EQ(next.devicesInUse(), 2);
}

TEST_F(UserModelTest, DeletingAnotherDeviceSessionUpdatesTheRecord)
{
    UserModel& user = makeModel();
    signInWithToken(aliceToken);
    // Starts empty so that a callback that never ran differs from an answer with no sessions left.
    // The callback's record and the model's own must agree on one remaining session.
    std::optional<int> left;
    run(user.deleteSession(QStringLiteral("4102"), std::nullopt,
                           [&left](const User& answered) { left = int(answered.tokens.size()); }));
    EXPECT_EQ(left, 1);
    EXPECT_EQ(user.current()->tokens.size(), 1u);
}

}  // namespace
}  // namespace app
