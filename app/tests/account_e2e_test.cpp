// Signing in through the built program on the end-to-end harness: Brask
// under Xvfb against testing/backend as a process, driven by xdotool at the
// UI probe's rectangles. A wrong password is refused before any sign-in; a
// ledger user at the device limit signs in, is handed to the devices page,
// unbinds one session and is signed in, greeted with a badge in the account
// menu; the session survives a restart; the recovery page lists the account
// used here; signing out deletes the server session and the kept record.
#include "e2e/brask_session.h"

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

const std::string signInPath = "/api/v3/user/signin";
const std::string limitPath = "/api/v3/user/check-device-limit";
const std::string userPath = "/api/v3/user/get";
const std::string sessionDeletePath = "/api/v3/user/token/delete";

class AccountEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("account"); }

    void launchAtFirstScreen()
    {
        BraskSession& brask = session();
        // The message host answers its first heartbeat late, so that
        // discovery settles on the HTTPS host.
        brask.queueOverride("/api/v3/ping", {{"delay_ms", 5000}, {"port", brask.messagePort()}});
        ASSERT_NO_FATAL_FAILURE(brask.launch());
        ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();
    }

    QString storedToken()
    {
        const Json user = session().secureJson(QStringLiteral("user"));
        return QString::fromStdString(user.is_object() ? user.value("token", std::string()) : std::string());
    }
};

TEST_F(AccountEndToEnd, SignsInAtTheDeviceLimitStaysSignedInAndRecoversTheName)
{
    BraskSession& brask = session();
    const ProbeMatch greeting{QStringLiteral("account_greeting"), QStringLiteral("Hello, carol"), {}, false};
    brask.seedPreferences({{"privacyPolicyAgreed", true}});
    ASSERT_NO_FATAL_FAILURE(launchAtFirstScreen());

    // The account menu's sign-in entry opens the login page.
    ASSERT_TRUE(press(QStringLiteral("nav_accountMenu")));
    ASSERT_TRUE(pressUntil(QStringLiteral("menu_login"), QStringLiteral("email_field")));
    ASSERT_TRUE(typeInto(QStringLiteral("email_field"), QStringLiteral("carol")));

    // A wrong password: the device-limit check refuses it, the failure
    // dialog says so and no sign-in goes out.
    ASSERT_TRUE(typeInto(QStringLiteral("password_field"), QStringLiteral("not-carols")));
    ASSERT_TRUE(press(QStringLiteral("login_button")));
    ASSERT_TRUE(brask.waitForRequest(limitPath));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::withText(QStringLiteral("Sign-in failed")))) << brask.probeDump();
    EXPECT_TRUE(brask.waitFor(ProbeMatch::withText(QStringLiteral("The account or password is incorrect."))));
    keep(QStringLiteral("wrong_password"));
    EXPECT_TRUE(brask.requests(signInPath).empty());
    ASSERT_TRUE(press(QStringLiteral("popup_dismiss_button")));
    ASSERT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("popup_dismiss_button"))));

    ASSERT_TRUE(press(QStringLiteral("password_field")));
    ASSERT_TRUE(brask.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(brask.type(QStringLiteral("carol-pass-3")));
    keep(QStringLiteral("login_typed"));
    ASSERT_TRUE(press(QStringLiteral("login_button")));

    // Carol's plan allows two devices and all three of her sessions are on
    // other machines than this one: the devices page lists them. Replacing
    // the first still leaves two other devices, so that sign-in is refused
    // (and the backend has dropped the chosen session); replacing a second
    // one frees the slot and signs her in here.
    ASSERT_TRUE(brask.waitForRequest(
        limitPath, [](const Json& request) { return request["params"].value("name", std::string()) == "carol"; }));
    const auto first = brask.waitFor(ProbeMatch::named(QStringLiteral("unbind_button_4301")));
    ASSERT_TRUE(first) << brask.probeDump();
    EXPECT_TRUE(brask.waitFor(ProbeMatch::withText(QStringLiteral("Carol's Desktop"))));
    keep(QStringLiteral("devices"));
    EXPECT_TRUE(brask.requests(signInPath).empty());
    ASSERT_TRUE(brask.click(*first));
    ASSERT_TRUE(brask.waitForRequest(
        signInPath, [](const Json& request) { return request["params"].value("tid", std::string()) == "4301"; }));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::withText(QStringLiteral("Sign-in failed")))) << brask.probeDump();
    keep(QStringLiteral("devices_refused"));
    ASSERT_TRUE(press(QStringLiteral("popup_dismiss_button")));
    ASSERT_TRUE(press(QStringLiteral("unbind_button_4302")));
    ASSERT_TRUE(brask.waitForRequest(signInPath, [](const Json& request) {
        return request["params"].value("tid", std::string()) == "4302";
    })) << "the sign-in replaces the chosen session";

    // Signed in: the sign-in pages closed (the menu entry had put the login
    // page in the menu's place), the account menu greets carol and the
    // session is kept in the keychain.
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("login_button"))));
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("loading_overlay"))));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home"))));
    ASSERT_TRUE(press(QStringLiteral("nav_accountMenu")));
    ASSERT_TRUE(brask.waitFor(greeting)) << brask.probeDump();
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("account_header"))));
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("async_asset_image"))))
        << "the level badge above the greeting\n"
        << brask.probeDump();
    ASSERT_TRUE(app::e2e::waitUntil([&] { return !storedToken().isEmpty(); }, app::e2e::defaultWaitMs));
    const QString token = storedToken();
    keep(QStringLiteral("signed_in"));

    // After a restart the stored session is asked about and still signed in
    // (the request log keeps no tokens, so the greeting tells whose it was).
    const size_t asked = brask.requests(userPath).size();
    brask.stopBrask();
    QFile::remove(brask.path(QStringLiteral("probe.json")));
    ASSERT_NO_FATAL_FAILURE(launchAtFirstScreen());
    ASSERT_TRUE(app::e2e::waitUntil([&] { return brask.requests(userPath).size() > asked; }, app::e2e::defaultWaitMs))
        << "the launch refresh of the stored session";
    ASSERT_TRUE(press(QStringLiteral("nav_accountMenu")));
    ASSERT_TRUE(brask.waitFor(greeting)) << brask.probeDump();
    EXPECT_EQ(storedToken(), token);
    keep(QStringLiteral("still_signed_in"));

    // The recovery page lists the account used on this device, masked as
    // the backend sends it, and offers the way back to the sign-in.
    ASSERT_EQ(brask.launchAgain({QStringLiteral("brask://app/open/recoverUsername")}), 0);
    ASSERT_TRUE(brask.waitFor(ProbeMatch::withText(QStringLiteral("c•••l")))) << brask.probeDump();
    const auto back = brask.waitFor(ProbeMatch::named(QStringLiteral("recovery_button")));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, QStringLiteral("Go to sign-in"));
    keep(QStringLiteral("recovery"));
    ASSERT_TRUE(brask.click(*back));
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("recovery_button"))));

    // Signing out from the account menu deletes the session on the server
    // and the record kept here.
    brask.stopBrask();
    QFile::remove(brask.path(QStringLiteral("probe.json")));
    ASSERT_NO_FATAL_FAILURE(launchAtFirstScreen());
    ASSERT_TRUE(press(QStringLiteral("nav_accountMenu")));
    ASSERT_TRUE(brask.waitFor(greeting)) << brask.probeDump();
    ASSERT_TRUE(press(QStringLiteral("menu_logout")));
    ASSERT_TRUE(brask.waitForRequest(sessionDeletePath)) << "the server session goes";
    EXPECT_TRUE(app::e2e::waitUntil([&] { return !session().secureJson(QStringLiteral("user")).is_object(); },
                                    app::e2e::defaultWaitMs))
        << "the kept record goes";
    keep(QStringLiteral("signed_out"));
}

}  // namespace
