// The account pages through the built program on the end-to-end harness
// (Brask under Xvfb against testing/backend as a process, driven by xdotool
// at the UI probe's rectangles, see e2e/brask_session.h), on a machine that
// counts as physical. A new user signs up by e-mail with the code from the
// backend's outbox and meets the home screen's remaining-time chip counting
// down and the account page; changes the e-mail address and the password;
// signs out, resets the password from the login page and signs in with it;
// and deletes the account with the typed word, after which nothing of it is
// left here or in the backend's ledger.
#include "e2e/brask_session.h"

#include <QFile>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeMatch;

const std::string signUpPath = "/api/v3/user/signup";
const std::string signInPath = "/api/v3/user/signin";

class AccountPagesEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("account_pages_e2e"); }

    // The app of the default theme, whose home screen has the remaining-time
    // chip in its status row; its keychain account is its own.
    const QString appId = QStringLiteral("kivrun");

    // The latest code the backend sent to `contact`; empty until one went.
    QString latestCode(const QString& contact)
    {
        QString code;
        app::e2e::waitUntil(
            [&] {
                const Json sent = session().outbox(contact);
                if (sent.is_array() && !sent.empty())
                    code = QString::fromStdString(sent.back().value("code", std::string()));
                return !code.isEmpty();
            },
            app::e2e::defaultWaitMs);
        return code;
    }
    std::string secureText(const QString& key)
    {
        return session().secureText(key, appId).value_or(QString()).toStdString();
    }
    bool signedIn() { return session().secureJson(QStringLiteral("user"), appId).is_object(); }
    static QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The ledger's account named `name`; null when there is none.
    Json account(const std::string& name)
    {
        const Json ledger = session().ledger();
        for (const Json& user : ledger.value("users", Json::array()))
            if (user.value("name", std::string()) == name)
                return user;
        return Json();
    }
    // Dismisses the dialog that shows `text`.
    bool dismissDialogWith(const QString& text)
    {
        if (!session().waitFor(ProbeMatch::containing(text))) {
            ADD_FAILURE() << text.toStdString() << "\n" << session().probeDump();
            return false;
        }
        return press(QStringLiteral("popup_dismiss_button")) && session().waitUntilGone(ProbeMatch::containing(text));
    }
    // Types an address into the field and waits until the probe shows it
    // there with the domain drop-down and the error lines gone: while they
    // show they push the inputs below down, so a press at an older
    // rectangle would miss. A press that missed the field is made again.
    bool typeAddress(const QString& name, const QString& text)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!press(name) || !session().key(QStringLiteral("ctrl+a")) || !session().type(text))
                return false;
            if (session().waitFor({name, text, {}, false}, 10'000)
                && session().waitUntilGone(ProbeMatch::named(QStringLiteral("email_suggestions")))
                && session().waitUntilGone(ProbeMatch::named(QStringLiteral("email_field_error"))))
                return true;
        }
        ADD_FAILURE() << name.toStdString() << "\n" << session().probeDump();
        return false;
    }
    // Opens a route through a "brask://" link, as the system would.
    bool open(const QString& route, const QString& shown)
    {
        return session().launchAgain({QStringLiteral("brask://app/open/") + route}) == 0
            && session().waitFor(ProbeMatch::named(shown)).has_value();
    }
};

TEST_F(AccountPagesEndToEnd, SignsUpChangesContactAndPasswordResetsItAndDeletesTheAccount)
{
    BraskSession& brask = session();
    const QString address = QStringLiteral("e2e.newbie@example.org");
    const QString changed = QStringLiteral("e2e.renamed@example.org");
    brask.setBraskVariable(QStringLiteral("BRASK_MACHINE_KIND"), QStringLiteral("physical"));
    brask.seedPreferences({{"privacyPolicyAgreed", true}, {"app", appId.toStdString()}});
    // The message host answers its first heartbeat late, so that discovery
    // settles on the HTTPS host.
    brask.queueOverride("/api/v3/ping", {{"delay_ms", 5000}, {"port", brask.messagePort()}});
    ASSERT_NO_FATAL_FAILURE(brask.launch());
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();

    // Sign-up: from the login page to the first step, the code to the
    // address, then the second step with the code from the outbox.
    ASSERT_TRUE(open(QStringLiteral("login"), QStringLiteral("register_button")));
    ASSERT_TRUE(pressUntil(QStringLiteral("register_button"), QStringLiteral("verification_submit_button")));
    ASSERT_TRUE(typeAddress(QStringLiteral("email_field"), address));
    keep(QStringLiteral("sign_up_first_step"));
    ASSERT_TRUE(press(QStringLiteral("verification_submit_button")));
    ASSERT_TRUE(dismissDialogWith(QStringLiteral("A verification code was sent")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("register_submit_button")))) << brask.probeDump();
    const QString code = latestCode(address);
    ASSERT_FALSE(code.isEmpty());
    ASSERT_TRUE(typeInto(QStringLiteral("password_field"), QStringLiteral("newbie-pass-1")));
    ASSERT_TRUE(typeInto(QStringLiteral("verification_code_field"), code));
    keep(QStringLiteral("sign_up_second_step"));
    ASSERT_TRUE(press(QStringLiteral("register_submit_button")));
    ASSERT_TRUE(brask.waitForRequest(signUpPath));
    ASSERT_TRUE(dismissDialogWith(QStringLiteral("Welcome aboard")));
    EXPECT_EQ(brask.requests(signUpPath).size(), 1u);
    EXPECT_EQ(secureText(QStringLiteral("username")), address.toStdString());
    EXPECT_EQ(secureText(QStringLiteral("password")), "newbie-pass-1");

    // Home: the free hour counts down on the chip.
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();
    const auto first = brask.waitFor({QStringLiteral("remaining_chip_value"), {}, QStringLiteral("0:59:"), false});
    ASSERT_TRUE(first) << brask.probeDump();
    const QString firstShot = brask.screenshot(QStringLiteral("chip_first"));
    ASSERT_TRUE(app::e2e::waitUntil(
        [&] {
            for (const auto& entry : brask.probeEntries())
                if (entry.name == QLatin1String("remaining_chip_value") && entry.text != first->text)
                    return true;
            return false;
        },
        app::e2e::defaultWaitMs));
    const QString secondShot = brask.screenshot(QStringLiteral("chip_later"));
    EXPECT_NE(bytesOf(firstShot), bytesOf(secondShot)) << "the two pictures differ";

    // The account page greets the new user at the free level.
    ASSERT_TRUE(open(QStringLiteral("account"), QStringLiteral("account_greeting")));
    EXPECT_TRUE(brask.waitFor({QStringLiteral("account_greeting"), {}, address, false})) << brask.probeDump();
    // The store's status card stands where the plain summary would.
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("account_status_card")))) << brask.probeDump();
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("account_level"))));
    keep(QStringLiteral("account_page"));

    // The e-mail address changes with a code to the new one; the ledger and
    // the stored sign-in name follow.
    ASSERT_TRUE(open(QStringLiteral("accountManage"), QStringLiteral("email_section_toggle")));
    ASSERT_TRUE(press(QStringLiteral("email_section_toggle")));
    ASSERT_TRUE(typeAddress(QStringLiteral("email_new_field"), changed));
    ASSERT_TRUE(typeAddress(QStringLiteral("email_confirm_field"), changed));
    ASSERT_TRUE(typeInto(QStringLiteral("email_password_field"), QStringLiteral("newbie-pass-1")));
    keep(QStringLiteral("email_change_typed"));
    ASSERT_TRUE(press(QStringLiteral("code_send")));
    ASSERT_TRUE(brask.waitForRequest("/api/v3/users/contact/verify/send")) << brask.probeDump();
    const QString changeCode = latestCode(changed);
    ASSERT_FALSE(changeCode.isEmpty()) << brask.probeDump() << "\n"
                                       << brask.requests("/api/v3/users/contact/verify/send").back().dump();
    ASSERT_TRUE(typeInto(QStringLiteral("verification_code_field"), changeCode));
    ASSERT_TRUE(press(QStringLiteral("confirm_change")));
    ASSERT_TRUE(dismissDialogWith(QStringLiteral("Your e-mail address has been changed")));
    EXPECT_TRUE(account(changed.toStdString()).is_object()) << brask.ledger().dump();
    EXPECT_TRUE(app::e2e::waitUntil([&] { return secureText(QStringLiteral("username")) == changed.toStdString(); },
                                    app::e2e::defaultWaitMs));

    // The password changes as typed, and the stored one follows.
    ASSERT_TRUE(press(QStringLiteral("password_section_toggle")));
    ASSERT_TRUE(typeInto(QStringLiteral("password_field"), QStringLiteral("renamed-pass-2")));
    ASSERT_TRUE(press(QStringLiteral("password_confirm_change")));
    ASSERT_TRUE(dismissDialogWith(QStringLiteral("Your password has been changed")));
    EXPECT_TRUE(app::e2e::waitUntil([&] { return secureText(QStringLiteral("password")) == "renamed-pass-2"; },
                                    app::e2e::defaultWaitMs));
    keep(QStringLiteral("account_manage"));

    // Signed out, the password is reset from the login page with a new
    // code, which signs in at once. The backend's clock moves past its pause
    // between two codes for one contact.
    ASSERT_NO_FATAL_FAILURE(brask.setBackendClockOffset(120));
    ASSERT_TRUE(open(QStringLiteral("accountMenu"), QStringLiteral("menu_logout")));
    ASSERT_TRUE(press(QStringLiteral("menu_logout")));
    ASSERT_TRUE(app::e2e::waitUntil([&] { return !signedIn(); }, app::e2e::defaultWaitMs));
    // The menu has settled on the signed-out rows before the sign-in page opens.
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("menu_login")))) << brask.probeDump();
    ASSERT_TRUE(open(QStringLiteral("login"), QStringLiteral("forgot_password_button")));
    ASSERT_TRUE(press(QStringLiteral("email_field")));
    ASSERT_TRUE(brask.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(brask.type(changed));
    ASSERT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("email_suggestions"))));
    ASSERT_TRUE(pressUntil(QStringLiteral("forgot_password_button"), QStringLiteral("verification_submit_button")));
    const size_t codesBefore = brask.outbox(changed).size();
    ASSERT_TRUE(press(QStringLiteral("verification_submit_button")));
    ASSERT_TRUE(dismissDialogWith(QStringLiteral("A verification code was sent")));
    ASSERT_TRUE(
        app::e2e::waitUntil([&] { return brask.outbox(changed).size() > codesBefore; }, app::e2e::defaultWaitMs));
    const QString resetCode = latestCode(changed);
    ASSERT_TRUE(typeInto(QStringLiteral("password_field"), QStringLiteral("reset-pass-3")));
    ASSERT_TRUE(typeInto(QStringLiteral("verification_code_field"), resetCode));
    keep(QStringLiteral("password_reset"));
    ASSERT_TRUE(press(QStringLiteral("register_submit_button")));
    ASSERT_TRUE(dismissDialogWith(QStringLiteral("Password set")));
    ASSERT_TRUE(app::e2e::waitUntil([&] { return signedIn(); }, app::e2e::defaultWaitMs))
        << "signed in with the new password";
    EXPECT_EQ(secureText(QStringLiteral("password")), "reset-pass-3");

    // Deletion with the typed word: the success dialog, then home; nothing
    // of the account is left here or in the ledger.
    ASSERT_TRUE(open(QStringLiteral("account"), QStringLiteral("delete_account_button")));
    ASSERT_TRUE(press(QStringLiteral("delete_account_button")));
    ASSERT_TRUE(typeInto(QStringLiteral("delete_confirmation_field"), QStringLiteral("delete")));
    ASSERT_TRUE(press(QStringLiteral("confirm_delete_button")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::containing(QStringLiteral("Your account has been deleted"))))
        << brask.probeDump();
    keep(QStringLiteral("deleted"));
    ASSERT_TRUE(dismissDialogWith(QStringLiteral("Your account has been deleted")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home"))));
    EXPECT_TRUE(account(changed.toStdString()).is_null()) << brask.ledger().dump();
    for (const char* key : {"user", "username", "password", "lastOid"})
        EXPECT_TRUE(app::e2e::waitUntil([&] { return !brask.secureText(QString::fromLatin1(key), appId); },
                                        app::e2e::defaultWaitMs))
            << key;

    // Signing in again is refused as for any unknown account.
    // The password goes in first: the address's suggestion list, closing
    // after the address is typed, must not take the keys meant for it.
    ASSERT_TRUE(open(QStringLiteral("login"), QStringLiteral("login_button")));
    ASSERT_TRUE(press(QStringLiteral("password_field")));
    ASSERT_TRUE(brask.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(brask.type(QStringLiteral("reset-pass-3")));
    ASSERT_TRUE(press(QStringLiteral("email_field")));
    ASSERT_TRUE(brask.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(brask.type(changed));
    ASSERT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("email_suggestions"))));
    ASSERT_TRUE(press(QStringLiteral("login_button")));
    EXPECT_TRUE(brask.waitFor(ProbeMatch::withText(QStringLiteral("The account or password is incorrect."))))
        << brask.probeDump();
    keep(QStringLiteral("sign_in_refused"));
}

}  // namespace
