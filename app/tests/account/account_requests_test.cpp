// The sign-in, device-limit, recovery and guest requests against
// testing/backend: what goes out and how each refusal comes back.
#include "account_fixture.h"

#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/secure_settings.h"
#include "foundation/settings_store.h"

#include "device_signature.h"

namespace app {
namespace {

using testing::AccountFixture;

class AccountRequestsTest : public AccountFixture {
protected:
    // The message a refused check gives, or nothing when it passed.
    std::optional<QString> refusalOf(const QString& name, const QString& password)
    {
        // Stays empty unless the error callback runs, so a check that passes and one that is
        // refused can be told apart. The success callback is left out.
        std::optional<QString> message;
        run(makeModelOnce().checkDeviceLimit(
            name, password, {}, [&message](std::exception_ptr error) { message = errorMessageOf(error); }));
        return message;
    }
    // Keeps one model for all rows of a table. Calling makeModel each time would destroy the model
    // and its access list between the rows.
    UserModel& makeModelOnce() { return model ? *model : makeModel(); }

    // The engine's signature of the test device's texts, as the backend recomputes it.
    static QString signatureOfTestDevice()
    {
        const auto keys = backend::EngineKeys::load(BACKEND_ENGINE_CONFIG_FILE);
        const AppContext& context = AppContext::instance();
        // The signature covers these texts in this order, with the device's own values in lower
        // case. The first text must equal the one given to the VPN side as its identity, or the
        // backend's own computation would differ.
        return QString::fromStdString(backend::deviceSignature(keys, "1526",
                                                               {context.deviceName().toLower().toStdString(), "apple",
                                                                context.deviceModel().toLower().toStdString(),
                                                                context.osVersion().toLower().toStdString(), "Brask"}));
    }
};

TEST_F(AccountRequestsTest, RefusalsOfTheDeviceLimitCheck)
{
    // An unknown name and a wrong password give the same message, so the text does not tell
    // whether an account exists. The last two rows are stopped by the model before a request is
    // made.
    struct Case {
        const char* name;
        const char* account;
        const char* password;
        const char* message;
    } cases[] = {
        {"unknown name", "nobody", "x", "The account or password is incorrect."},
        {"wrong password", "alice", "wrong", "The account or password is incorrect."},
        {"inactive", "ivan", "ivan-pass-8", "This account has not been activated."},
        {"suspicious", "sybil", "sybil-pass-9", "Suspicious activity was found on this account."},
        {"empty password", "alice", "", "Please enter your account and password."},
        {"refused character", "al;ice", "x", "The text contains a character that is not allowed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(QString::fromUtf8(c.account), QString::fromUtf8(c.password)), QString::fromUtf8(c.message));
    }
    // Four of the six rows reach the backend; the empty password and the refused character do not.
    EXPECT_EQ(backend().logOf("/api/v3/user/check-device-limit").size(), 4u) << "the local checks send nothing";
}

TEST_F(AccountRequestsTest, APhoneNameGoesOutNormalisedWithItsOriginal)
{
    UserModel& user = makeModel();
    std::optional<Json> tokens;
    run(user.checkDeviceLimit(QStringLiteral("+86 138 1234 5678"), QStringLiteral(" phone-pass-7"),
                              [&tokens](const Json& list) { tokens = list; }, {}));
    // The request is logged although the backend refuses the password, so its parameters can still
    // be read. The blanks and the plus sign are gone from the name, while the typed form travels
    // beside it.
    const Json params = backend().logOf("/api/v3/user/check-device-limit").back()["params"];
    EXPECT_EQ(params["name"], "8613812345678");
    EXPECT_EQ(params["type"], "phone");
    EXPECT_EQ(params["original_username"], "+86 138 1234 5678");
    EXPECT_FALSE(tokens) << "the password with its leading blank is not this account's";
}

TEST_F(AccountRequestsTest, AtTheDeviceLimitTheSessionsComeBackAndTheChosenOneIsReplaced)
{
    UserModel& user = makeModel();
    std::optional<Json> tokens;
    // At the limit the check hands over the sessions instead of an error. The caller then picks
    // one and passes its id to signIn; without an id the sign-in is refused, as the next step
    // shows.
    run(user.checkDeviceLimit(QStringLiteral("carol"), QStringLiteral("carol-pass-3"),
                              [&tokens](const Json& list) { tokens = list; }, {}));
    ASSERT_TRUE(tokens);
    ASSERT_EQ(tokens->size(), 2u) << "the sessions on other devices";
    EXPECT_FALSE((*tokens)[0].contains("token")) << "no other session's secret";

    std::optional<QString> refused;
    run(user.signIn(QStringLiteral("carol"), QStringLiteral("carol-pass-3"), std::nullopt, {},
                    [&refused](std::exception_ptr error) { refused = errorMessageOf(error); }));
    EXPECT_EQ(refused, QStringLiteral("The device limit of this account has been reached."));

    run(user.signIn(QStringLiteral("carol"), QStringLiteral("carol-pass-3"), QStringLiteral("4301"), {}, {}));
    ASSERT_TRUE(user.isSignedIn());
    EXPECT_EQ(backend().logOf("/api/v3/user/signin").back()["params"]["tid"], "4301");
    // The snapshot is the backend's own state, so it proves the change of session without relying
    // on what the model reports. The index follows the order of the users in the backend's seed
    // data.
    const Json carol = Json::parse(backend().server->ledgerSnapshot())["users"][2];
    QStringList devices;
    for (const Json& session : carol["sessions"])
        devices.append(QString::fromStdString(session["device"].get<std::string>()));
    EXPECT_FALSE(devices.contains(QStringLiteral("c4r01d3v1c3000000000000000000001")));
    EXPECT_TRUE(devices.contains(AppContext::instance().deviceId()));
    // One session left and this device's came in, so the count is still two.
    EXPECT_EQ(user.devicesInUse(), 2);
}

TEST_F(AccountRequestsTest, RecoveryNamesOfThisDeviceWithTheMaskedOne)
{
    UserModel& user = makeModel();
    QStringList names;
    run(user.fetchContactUsernames({}, [&names](const QStringList& received) { names = received; }));
    EXPECT_EQ(names, (QStringList{QStringLiteral("bob"), QStringLiteral("c•••l")}));
}

TEST_F(AccountRequestsTest, AGuestSessionOncePerDeviceAndOnlyWithTheEnginesSignature)
{
    // Only readIdentity is filled. The recording VPN copies it into the identity when its
    // properties are read, so a model that skipped the read would send an empty signature and be
    // refused.
    vpn->readIdentity = {QStringLiteral("1526"), signatureOfTestDevice()};
    UserModel& user = makeModel();
    bool started = false;
    run(user.signInAsGuest({}, [&started] { started = true; }));
    ASSERT_TRUE(started);
    EXPECT_EQ(vpn->propertyReads, 1) << "the engine's identity is read first";
    EXPECT_FALSE(user.isSignedIn());
    EXPECT_EQ(user.userStatus(), QStringLiteral("guest"));
    // A guest does not count as signed in, yet the session is stored under "user" with its token
    // in the same way as an account's.
    EXPECT_EQ(secure_->readJson(QStringLiteral("user")).value_or(Json())["token"], user.token().toStdString());
    const Json sent = backend().logOf("/api/v3/guest/get").back();
    EXPECT_EQ(sent["signature"], "missing") << "the client's own request signature is off";
    EXPECT_EQ(sent["params"]["device_brand"], "apple");

    // The guest token works like any session's.
    signInWithToken(user.token());
    EXPECT_EQ(user.userStatus(), QStringLiteral("guest"));

    std::optional<QString> again;
    // The identity is still the valid one, so this refusal comes from the device having had its
    // guest session and not from the signature.
    run(user.signInAsGuest([&again](std::exception_ptr error) { again = errorMessageOf(error); }, {}));
    EXPECT_EQ(again, QStringLiteral("over limit guest"));

    // The value to be read still holds the right signature. A refusal for the forged one therefore
    // shows that the model uses an identity it already has and does not read it again.
    vpn->identity = {QStringLiteral("1526"), QStringLiteral("0123456789abcdef0123456789abcdef")};
    std::optional<QString> forged;
    run(user.signInAsGuest([&forged](std::exception_ptr error) { forged = errorMessageOf(error); }, {}));
    EXPECT_EQ(forged, QStringLiteral("invalid request"));
    const Json ledger = Json::parse(backend().server->ledgerSnapshot());
    EXPECT_EQ(ledger["guest_requests"].back()["sign"], "bad");
    // Three guest requests went out and one was granted. Neither the repeated nor the forged one
    // left a grant behind.
    EXPECT_EQ(ledger["guest_grants"].size(), 1u);
}

}  // namespace
}  // namespace app
