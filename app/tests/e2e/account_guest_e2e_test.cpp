// The guest mode of the built program on the end-to-end harness: Brask from
// build/bundle under Xvfb against testing/backend as a process, driven
// through xdotool at the UI probe's rectangles. A guest session comes from
// the backend's guest handler, which grants it only to the engine's own
// device signature; the device stays a guest over a restart; the account
// menu leads to the account-required dialog.
#include "e2e/brask_session.h"

#include <iostream>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeMatch;

const std::string guestPath = "/api/v3/guest/get";

class AccountGuestEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("account_guest"); }

    // Clicks the widget named `name` once it shows.
    void press(const QString& name)
    {
        const auto entry = session().waitFor(ProbeMatch::named(name));
        ASSERT_TRUE(entry && session().click(*entry)) << name.toStdString() << "\n" << session().probeDump();
    }
    void picture(const QString& name)
    {
        std::cout << "screenshot: " << session().screenshot(name).toStdString() << std::endl;
    }
    static ProbeMatch title(const QString& text) { return {QStringLiteral("popup_title"), text, {}, false}; }
};

TEST_F(AccountGuestEndToEnd, AGuestSessionFromTheHomePageLastsOverARestart)
{
    BraskSession& brask = session();
    brask.seedPreferences({{"privacyPolicyAgreed", true}});
    ASSERT_NO_FATAL_FAILURE(brask.launch());
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();

    // Nobody signed in: the log-in button offers the guest session.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("home_login_button")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("popup_action_guest")))) << brask.probeDump();
    picture(QStringLiteral("guest_offer"));
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("popup_action_guest")));

    const auto granted = brask.waitFor(title(QStringLiteral("Welcome, guest")));
    ASSERT_TRUE(granted) << brask.probeDump();
    picture(QStringLiteral("guest_granted"));
    const std::vector<Json> asked = brask.requests(guestPath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["params"].value("device_brand", ""), "apple");
    EXPECT_FALSE(asked[0]["params"].value("sign", "").empty()) << "the engine's device signature is sent";
    EXPECT_EQ(brask.preferences().value("guest", false), true);
    const std::string token = brask.secureJson(QStringLiteral("user")).value("token", "");
    ASSERT_FALSE(token.empty()) << "the guest record is kept in the keychain";
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("popup_dismiss_button")));
    ASSERT_TRUE(brask.waitUntilGone(title(QStringLiteral("Welcome, guest"))));

    // A guest is not signed in: the account menu offers sign-in, and a page
    // that needs an account asks for one.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("nav_accountMenu")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("menu_login")))) << brask.probeDump();
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("menu_couponCenter")));
    ASSERT_TRUE(brask.waitFor(title(QStringLiteral("Account required")))) << brask.probeDump();
    picture(QStringLiteral("account_required"));
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("popup_action_login")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("login")))) << brask.probeDump();
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("couponCenter"))))
        << "the sign-in page takes the place of the page that asked";

    // A restart: the stored guest record is current again, so the log-in
    // button now shows the guest's status.
    brask.stopBrask();
    ASSERT_NO_FATAL_FAILURE(brask.launch());
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("home_login_button")));
    ASSERT_TRUE(brask.waitFor(title(QStringLiteral("You are a guest")))) << brask.probeDump();
    picture(QStringLiteral("guest_after_restart"));
    EXPECT_EQ(brask.requests(guestPath).size(), 1u) << "no second guest session was asked for";
    EXPECT_EQ(brask.secureJson(QStringLiteral("user")).value("token", ""), token);

    // Its sign-up button leads to the first registration step.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("popup_dismiss_button")));
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("code")))) << brask.probeDump();
}

}  // namespace
