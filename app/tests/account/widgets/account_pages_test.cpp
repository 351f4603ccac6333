// The account pages on the app root against testing/backend over real
// HTTPS: sign-in and its refusals, the device limit handing over to the
// devices page and the sign-in that replaces the chosen session, the
// devices page from the menu, the prefilled password, and user-name
// recovery filling in the login page.
#include "account/pages/account_manage_page.h"
#include "account/pages/account_page.h"
#include "account/pages/account_pages.h"
#include "account/widgets/account_deletion.h"
#include "account/pages/devices_page.h"
#include "account/pages/login_page.h"
#include "account/pages/recovery_page.h"
#include "account/widgets/email_suggest_field.h"
#include "account/widgets/password_field.h"

#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/secure_settings.h"
#include "foundation/startup_loads.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/progress_button.h"

#include "account_pages_fixture.h"
#include "harness/fake_navigation.h"
#include "harness/fake_platform.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

namespace app::testing {
namespace {

// Two of the four refusals are decided on the page, before a request goes out, and the other two
// after the device-limit check. One LoginPage serves the whole table, so a case also relies on the
// refusal before it having left the page usable.
TEST_F(AccountPagesTest, ARefusedSignInShowsItsReasonAndKeepsThePage)
{
    const struct {
        const char* name;
        const char* account;
        const char* password;
        const char* message;
        bool checked;  // whether the device-limit check went out
    } cases[] = {
        {"empty password", "alice", "", "Please enter your account and password.", false},
        {"refused character", "al;ice", "x", "The text contains a character that is not allowed.", false},
        {"wrong password", "alice", "not-her-password", "The account or password is incorrect.", true},
        {"inactive", "ivan", "ivan-pass-8", "This account has not been activated.", true},
    };
    LoginPage* page = openLogin();
    ASSERT_TRUE(page);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The backend's log keeps growing over the table, so the case measures the increase from
        // here and not the total.
        const size_t checks = backend().logOf("/api/v3/user/check-device-limit").size();
        signIn(page, QString::fromUtf8(c.account), QString::fromUtf8(c.password));
        ASSERT_TRUE(waitUntil([this] { return !openDialog().isEmpty(); }));
        EXPECT_TRUE(openDialog().contains(QStringLiteral("Sign-in failed")));
        // openDialog() gives a list of strings, and contains() on such a list compares whole
        // entries, so the message has to be one complete text of the dialog.
        EXPECT_TRUE(openDialog().contains(QString::fromUtf8(c.message))) << openDialog().join(" | ").toStdString();
        // With a count of 0 at its start, "wrong password" expects 1, and "inactive" then starts
        // from 1 and expects 2. The two local refusals expect the count unchanged.
        EXPECT_EQ(backend().logOf("/api/v3/user/check-device-limit").size(), checks + (c.checked ? 1 : 0));
        // A dialog left open would satisfy the next case's wait at once, and its old text would be
        // compared with the new message.
        closeDialogs();
        EXPECT_EQ(top<LoginPage>(), page);
    }
    EXPECT_FALSE(model->isSignedIn());
    EXPECT_TRUE(backend().logOf("/api/v3/user/signin").empty());
}

// The typed number takes three forms: "+86 138 1234 5678" goes out as original_username,
// "8613812345678" as the name in both requests, and "13812345678" into the secure store.
TEST_F(AccountPagesTest, APhoneNumberTypedWithItsCountryCodeSignsInAndIsStoredWithoutIt)
{
    LoginPage* page = openLogin();
    ASSERT_TRUE(page);
    page->accountField()->input()->setFocus();
    // Typing key by key runs the field's own input handling. The next line reads the text back
    // from the field, so the sign-in gets what the field kept of the typing.
    QTest::keyClicks(page->accountField()->input(), QStringLiteral("+86 138 1234 5678"));
    signIn(page, page->accountField()->input()->text(), QStringLiteral("phone-pass-7"));
    ASSERT_TRUE(waitUntil([this] { return model->isSignedIn(); }));
    const Json checked = backend().logOf("/api/v3/user/check-device-limit").back()["params"];
    EXPECT_EQ(checked["name"], "8613812345678");
    EXPECT_EQ(checked["type"], "phone");
    EXPECT_EQ(checked["original_username"], "+86 138 1234 5678");
    EXPECT_EQ(backend().logOf("/api/v3/user/signin").back()["params"]["name"], "8613812345678");
    EXPECT_EQ(secure_->read(QStringLiteral("username")), QStringLiteral("13812345678")) << "the national digits alone";
    EXPECT_EQ(events(QStringLiteral("login")).back()["method"], "phone");
}

// Escape is the attempt to leave. It closes the page unless masking is on and nobody is signed in,
// so the last column equals "not masking, or signed in".
TEST_F(AccountPagesTest, UnderRegionMaskingTheLoginPageStaysUntilSomeoneIsSignedIn)
{
    const struct {
        const char* name;
        bool masking;
        bool signedIn;
        bool closes;
    } cases[] = {
        {"unmasked", false, false, true},
        {"masked, nobody signed in", true, false, false},
        {"masked, signed in", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Masking is set before the page opens, because the back button is checked right after
        // opening as present or absent, not as shown or hidden.
        navigation->masking = c.masking;
        // The cases build on one another: nobody signs out again, so the signed-in case has to
        // come last in the table.
        if (c.signedIn)
            signInWithToken(QStringLiteral("test-token-alice-0001"));
        LoginPage* page = openLogin();
        ASSERT_TRUE(page);
        // The back button depends on masking alone. In the last case it is missing although Escape
        // does close the page.
        EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("back_button")) != nullptr, !c.masking);
        page->setFocus();
        QTest::keyClick(page, Qt::Key_Escape);
        EXPECT_EQ(top<LoginPage>() == nullptr, c.closes);
        // Popping through the router removes the page that refused to close, so that the next case
        // opens its own login page.
        if (!c.closes)
            root->router().pop();
    }
}

// A plain TEST without the fixture is enough, since deletionConfirmed() works on its two strings
// and needs no page or backend.
TEST(AccountDeletionWordTest, TheWordMatchesWithoutCaseAndSurroundingBlanks)
{
    const struct {
        const char* typed;
        bool confirmed;
    } cases[] = {
        {"delete", true}, {"DeLeTe", true}, {"  delete \t", true}, {"", false},
        {"   ", false},   {"delet", false}, {"delete it", false},  {"d elete", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The expected word itself carries blanks and a capital, so both sides have to be
        // normalised: "  delete \t" and " Delete " both come down to "delete". A blank inside the
        // word still counts, which is why "d elete" fails.
        EXPECT_EQ(deletionConfirmed(QString::fromUtf8(c.typed), QStringLiteral(" Delete ")), c.confirmed);
    }
    // Two empty strings are equal, so comparison alone would accept them. The empty word needs its
    // own refusal, or an untouched field would confirm a deletion.
    EXPECT_FALSE(deletionConfirmed(QString(), QString())) << "an empty word never confirms";
}

// One signed-in session runs through the dialog twice, first cancelled and then confirmed. The
// order matters: the cancelled round checks that no delete request was logged, which can't be
// checked once the second round has sent one.
TEST_F(AccountPagesTest, TheAccountPageGreetsShowsTheLevelAndDeletesTheAccountWithTheTypedWord)
{
    // The switch is set before the account page is opened, as the page is expected to have its
    // delete button as soon as it is on top.
    deletionSwitchOn = true;
    // These two entries are seeded so that the key loop further down means something: finding
    // nothing there proves a removal only if the key held a value before.
    secure_->write(QStringLiteral("password"), QStringLiteral("phone-pass-7"));
    secure_->write(QStringLiteral("lastOid"), QStringLiteral("9007"));
    LoginPage* login = openLogin();
    signIn(login, QStringLiteral("8613812345678"), QStringLiteral("phone-pass-7"));
    ASSERT_TRUE(waitUntil([this] { return model->isSignedIn(); }));
    // Being signed in and being back on the home page are two separate conditions. Pushing the
    // account page after the first alone could put it above a login page that is still to close.
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("home"); }));

    root->router().push(QStringLiteral("account"));
    auto* page = top<AccountPage>();
    ASSERT_TRUE(page);
    // The account signed in as "8613812345678", and the greeting drops the leading 86.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("account_greeting"))->text(),
              QStringLiteral("Hello, 13812345678"))
        << "a phone name without its prefix";
    EXPECT_EQ(page->level(), QStringLiteral("regular"));
    EXPECT_TRUE(
        page->findChild<QLabel*>(QStringLiteral("account_summary"))->text().contains(QStringLiteral("Data left")));
    auto* remove = page->findChild<QPushButton*>(QStringLiteral("delete_account_button"));
    ASSERT_TRUE(remove);

    // Cancel: nothing is sent.
    remove->click();
    // Clicking may not show the dialog within the same call, so the test waits for an overlay on
    // the root before it searches one for buttons.
    ASSERT_TRUE(waitUntil([this] { return !ModalOverlay::openOn(root.get()).isEmpty(); }));
    auto* cancel =
        ModalOverlay::openOn(root.get()).back()->findChild<QPushButton*>(QStringLiteral("confirm_cancel_button"));
    ASSERT_TRUE(cancel);
    cancel->click();
    // The first overlay must be gone before the second round, which takes the last open overlay as
    // its own and waits merely for one to exist.
    ASSERT_TRUE(waitUntil([this] { return ModalOverlay::openOn(root.get()).isEmpty(); }));
    EXPECT_TRUE(backend().logOf("/api/v3/user/delete").empty());
    ASSERT_TRUE(waitUntil([this] { return !events(QStringLiteral("delete_acc")).empty(); }));
    // A cancelled deletion reports 0 and a completed one reports 1, so the event is sent for both
    // outcomes.
    EXPECT_EQ(events(QStringLiteral("delete_acc")).back()["value"], 0) << "analytics carry flags as numbers";

    // A wrong word keeps the dialog; the word itself deletes.
    remove->click();
    ASSERT_TRUE(waitUntil([this] { return !ModalOverlay::openOn(root.get()).isEmpty(); }));
    // The overlay is looked up again because the second click opens a new dialog, and the pointers
    // from the cancelled one must not be used any more.
    ModalOverlay* overlay = ModalOverlay::openOn(root.get()).back();
    auto* field = overlay->findChild<QLineEdit*>(QStringLiteral("delete_confirmation_field"));
    auto* confirm = overlay->findChild<QPushButton*>(QStringLiteral("confirm_delete_button"));
    ASSERT_TRUE(field && confirm);
    field->setText(QStringLiteral("remove"));
    // isHidden() reads the label's own state, while isVisible() would also depend on its parents
    // being shown.
    EXPECT_FALSE(overlay->findChild<QLabel*>(QStringLiteral("delete_confirmation_error"))->isHidden());
    confirm->click();
    // Clicking with "remove" in the field leaves the dialog up, so the same field and button can
    // be used again below.
    EXPECT_FALSE(ModalOverlay::openOn(root.get()).isEmpty()) << "the wrong word does nothing";
    // Blanks and capitals are accepted here by the same rule that the table for
    // deletionConfirmed() checks.
    field->setText(QStringLiteral(" DELETE "));
    EXPECT_TRUE(overlay->findChild<QLabel*>(QStringLiteral("delete_confirmation_error"))->isHidden());
    confirm->click();
    ASSERT_TRUE(waitUntil([this] { return openDialog().contains(QStringLiteral("Your account has been deleted")); }))
        << openDialog().join(" | ").toStdString();
    EXPECT_EQ(events(QStringLiteral("delete_acc")).back()["value"], 1);
    EXPECT_FALSE(model->current());
    // The loop covers the two seeded keys as well as what the sign-in stored. read() gives nullopt
    // for a key that isn't there, which differs from an empty string.
    for (const char* key : {"user", "username", "password", "lastOid"})
        EXPECT_EQ(secure_->read(QString::fromLatin1(key)), std::nullopt) << key;
    const Json ledger = Json::parse(backend().server->ledgerSnapshot());
    // value() supplies an empty string for a user without a "uid", so such an entry passes the
    // comparison instead of throwing.
    for (const Json& user : ledger["users"])
        EXPECT_NE(user.value("uid", std::string()), "1007") << "the ledger lacks the user";
    closeDialogs();
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("home"); })) << "back home";
    // The user is gone at this point, and the home page could answer that with a prompt to sign
    // in. The deletion the user asked for must not lead to one.
    EXPECT_TRUE(ModalOverlay::openOn(root.get()).isEmpty()) << "no sign-in prompt after the page's own deletion";
}

TEST_F(AccountPagesTest, AFailedDeletionShowsTheFixedTextsAndKeepsTheUser)
{
    deletionSwitchOn = true;
    signInWithToken(QStringLiteral("test-token-alice-0001"));
    // The scripted answer has HTTP status 200 and reports the failure in its body, so a page that
    // looked at the HTTP status alone would take it for a success. It has to be in place before
    // the click that sends the request.
    backend().server->pushOverride("/api/v3/user/delete",
                                   overrideWith(200, R"({"data": {"status": "fail", "reason": "nope"}})"));
    root->router().push(QStringLiteral("account"));
    auto* page = top<AccountPage>();
    ASSERT_TRUE(page);
    page->findChild<QPushButton*>(QStringLiteral("delete_account_button"))->click();
    ASSERT_TRUE(waitUntil([this] { return !ModalOverlay::openOn(root.get()).isEmpty(); }));
    ModalOverlay* overlay = ModalOverlay::openOn(root.get()).back();
    overlay->findChild<QLineEdit*>(QStringLiteral("delete_confirmation_field"))->setText(QStringLiteral("delete"));
    overlay->findChild<QPushButton*>(QStringLiteral("confirm_delete_button"))->click();
    ASSERT_TRUE(
        waitUntil([this] { return openDialog().contains(QStringLiteral("The account could not be deleted")); }));
    EXPECT_FALSE(openDialog().contains(QStringLiteral("nope"))) << "the server's words are not shown";
    EXPECT_TRUE(model->isSignedIn());
    // Comparing the pointer shows that the same page is still on top, and not a new one opened
    // after the failure.
    EXPECT_EQ(top<AccountPage>(), page);
}

// The address comes first and the password second on one page. The address part tries a wrong
// password, a refusal for too many codes and then a code that is accepted, and each step starts
// from the state the one before left behind.
TEST_F(AccountPagesTest, TheManagePageChangesTheAddressWithACodeAndThePasswordAsTyped)
{
    signInWithToken(QStringLiteral("test-token-alice-0001"));
    root->router().push(QStringLiteral("accountManage"));
    auto* page = top<AccountManagePage>();
    ASSERT_TRUE(page);
    EmailChangeSection* email = page->emailSection();
    EXPECT_EQ(email->findChild<QLabel*>(QStringLiteral("email_section_value"))->text(),
              QStringLiteral("alice@example.org"));
    email->findChild<QPushButton*>(QStringLiteral("email_section_toggle"))->click();
    ASSERT_TRUE(email->isEditing());
    auto* address = email->findChild<QLineEdit*>(QStringLiteral("email_new_field"));
    auto* again = email->findChild<QLineEdit*>(QStringLiteral("email_confirm_field"));
    auto* password = email->findChild<QLineEdit*>(QStringLiteral("email_password_field"));
    QTest::keyClicks(address, QStringLiteral("alice.two@example.org"));
    // The repeated address is left one letter short here and is completed before the first
    // sendCode(), so both fields agree when the request is made.
    QTest::keyClicks(again, QStringLiteral("alice.two@example.or"));
    password->setText(QStringLiteral("wrong-pass"));

    // Refusals: the wrong password re-enables sending at once, "over limit"
    // keeps the countdown.
    again->setText(QStringLiteral("alice.two@example.org"));
    email->sendCode();
    ASSERT_TRUE(waitUntil([this] { return openDialog().contains(QStringLiteral("The password is incorrect.")); }));
    // A wrong password leads to no code, so there is nothing to wait for and the user can correct
    // the password and send again immediately.
    EXPECT_EQ(email->countdown(), 0);
    EXPECT_FALSE(email->codeSent());
    closeDialogs();
    password->setText(QStringLiteral("alice-pass-1"));
    backend().server->pushOverride("/api/v3/users/contact/verify/send",
                                   overrideWith(200, R"({"data": {"status": "fail", "reason": "over limit"}})"));
    email->sendCode();
    ASSERT_TRUE(waitUntil([this] {
        return openDialog().contains(QStringLiteral("Too many codes were requested. Please wait a moment."));
    }));
    // The bound leaves room for seconds that pass while the test waits for the dialog. A countdown
    // that started at 60 could tick nine times, down to 51, and still pass.
    EXPECT_GT(email->countdown(), 50);
    closeDialogs();
    // The scripted refusal let the backend send a code too; its resend pause passes.
    backend().server->setClockOffset(61);

    // The method is called directly and not through the resend button. The offset above is set on
    // the backend's server, and nothing here waits for the page's own countdown to end.
    email->sendCode();
    ASSERT_TRUE(waitUntil([email] { return email->codeSent(); }));
    auto* resend = email->findChild<QPushButton*>(QStringLiteral("code_resend_button"));
    EXPECT_FALSE(resend->isEnabled());
    EXPECT_TRUE(resend->text().endsWith(QLatin1Char('s'))) << resend->text().toStdString();
    // The outbox lists codes oldest first, and the refused attempt left one there too, so the last
    // entry is the one to type in.
    const Json outbox = Json::parse(backend().server->outbox());
    ASSERT_FALSE(outbox.empty());
    email->findChild<QLineEdit*>(QStringLiteral("verification_code_field"))
        ->setText(QString::fromStdString(outbox.back()["code"].get<std::string>()));
    email->confirm();
    ASSERT_TRUE(
        waitUntil([this] { return openDialog().contains(QStringLiteral("Your e-mail address has been changed")); }));
    closeDialogs();
    EXPECT_FALSE(email->isEditing());
    EXPECT_EQ(email->findChild<QLabel*>(QStringLiteral("email_section_value"))->text(),
              QStringLiteral("alice.two@example.org"));
    // The account signs in by its name, so the new address must not replace "alice" in the secure
    // store.
    EXPECT_EQ(secure_->read(QStringLiteral("username")), QStringLiteral("alice"))
        << "the sign-in name follows the account's name";
    backend().server->setClockOffset(0);

    PasswordChangeSection* change = page->passwordSection();
    change->findChild<QPushButton*>(QStringLiteral("password_section_toggle"))->click();
    // The blanks at both ends are part of the password. They must survive into the secure store
    // and into the backend's ledger, because a trimmed copy would be a different password at the
    // next sign-in.
    change->findChild<QLineEdit*>(QStringLiteral("password_field"))->setText(QStringLiteral(" new pass 1 "));
    change->change();
    ASSERT_TRUE(waitUntil([this] { return openDialog().contains(QStringLiteral("Your password has been changed")); }));
    EXPECT_EQ(secure_->read(QStringLiteral("password")), QStringLiteral(" new pass 1 "));
    EXPECT_EQ(change->findChild<QLabel*>(QStringLiteral("password_section_value"))->text(),
              QStringLiteral("***********"));
    const Json ledger = Json::parse(backend().server->ledgerSnapshot());
    // Users are read by their position in the ledger: the first entry is alice, and the
    // device-limit test takes the third for carol. Reordering the backend's accounts would break
    // both.
    EXPECT_EQ(ledger["users"][0]["password"], " new pass 1 ");
}

// The sign-in is split over two pages: the login page makes the check and hands over, and the
// unbind button on the devices page finishes the sign-in with the chosen session's id.
TEST_F(AccountPagesTest, AtTheDeviceLimitTheChosenSessionIsReplaced)
{
    LoginPage* login = openLogin();
    ASSERT_TRUE(login);
    signIn(login, QStringLiteral("  carol "), QStringLiteral("carol-pass-3"));
    // The page on top is read without a wait, so the hand-over has to be complete by the time
    // signIn() returns.
    DevicesPage* devices = top<DevicesPage>();
    ASSERT_TRUE(devices) << "handed to the devices page";
    EXPECT_FALSE(login->isBusy());
    // The continuation is what makes the unbind button resume the sign-in. Opened from the menu,
    // the page has none, and the same kind of button deletes a session.
    EXPECT_TRUE(devices->hasSignInContinuation());
    // The blanks typed around "carol" are gone in the stored name. Both credentials are stored at
    // this point although nobody is signed in yet.
    EXPECT_EQ(secure_->read(QStringLiteral("username")), QStringLiteral("carol")) << "stored once the check passed";
    EXPECT_EQ(secure_->read(QStringLiteral("password")), QStringLiteral("carol-pass-3"));
    ASSERT_EQ(devices->rows().size(), 2u);
    auto* unbind = devices->findChild<QPushButton*>(QStringLiteral("unbind_button_4301"));
    ASSERT_TRUE(unbind);
    ASSERT_TRUE(devices->findChild<QPushButton*>(QStringLiteral("unbind_button_4302")));

    unbind->click();
    ASSERT_TRUE(waitUntil([this] { return model->isSignedIn(); }));
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("home"); }))
        << "success closes the devices page and the login page";
    // The id of the chosen row travels as "tid" in the sign-in request itself, and as a string.
    EXPECT_EQ(backend().logOf("/api/v3/user/signin").back()["params"]["tid"], "4301");
    EXPECT_EQ(model->name(), QStringLiteral("carol"));
    const Json carol = Json::parse(backend().server->ledgerSnapshot())["users"][2];
    bool here = false;
    // The new session may stand anywhere in the list, so the loop searches for this installation's
    // device id instead of relying on a position.
    for (const Json& session : carol["sessions"])
        here = here || session["device"] == AppContext::instance().deviceId().toStdString();
    EXPECT_TRUE(here) << "the ledger holds this device's new session";
    ASSERT_FALSE(events(QStringLiteral("device_unbind")).empty());
    // The event's type tells the two uses of the page apart: "max reached" when it continues a
    // sign-in, "user action" when it was opened from the menu.
    EXPECT_EQ(events(QStringLiteral("device_unbind")).back()["type"], "max reached");
    ASSERT_FALSE(events(QStringLiteral("login")).empty());
    EXPECT_EQ(events(QStringLiteral("login")).back()["method"], "unknown");
}

TEST_F(AccountPagesTest, AFailedReplacementLeavesTheDevicesPageOpenUnderTheFailure)
{
    LoginPage* login = openLogin();
    signIn(login, QStringLiteral("carol"), QStringLiteral("carol-pass-3"));
    DevicesPage* devices = top<DevicesPage>();
    ASSERT_TRUE(devices);
    // The password changes under the user between the check and the sign-in.
    login->passwordField()->input()->setText(QStringLiteral("changed"));
    // The sign-in fails because of the text just put into the login page's field. It therefore has
    // to take the password from there at this moment, and not the valid one stored when the check
    // passed.
    devices->findChild<QPushButton*>(QStringLiteral("unbind_button_4302"))->click();
    ASSERT_TRUE(waitUntil([this] { return openDialog().contains(QStringLiteral("Sign-in failed")); }));
    EXPECT_EQ(top<DevicesPage>(), devices);
    // The button is away while the replacement runs, hence the wait. Once it is back, the user can
    // try again without a new sign-in.
    EXPECT_TRUE(waitUntil([devices] { return devices->findChild<QPushButton*>(QStringLiteral("unbind_button_4302")); }))
        << "the row gets its button back";
    EXPECT_FALSE(model->isSignedIn());
}

TEST_F(AccountPagesTest, FromTheMenuTheDevicesPageListsAndDeletesSessions)
{
    signInWithToken(QStringLiteral("test-token-alice-0001"));
    root->router().push(QStringLiteral("unbind"));
    DevicesPage* devices = top<DevicesPage>();
    ASSERT_TRUE(devices);
    EXPECT_FALSE(devices->hasSignInContinuation());
    // Here the page loads its list itself, so the rows arrive later. At the device limit they were
    // there as soon as the page was on top.
    ASSERT_TRUE(waitUntil([devices] { return devices->rows().size() == 2; }));
    auto* other = devices->findChild<QPushButton*>(QStringLiteral("unbind_button_4102"));
    ASSERT_TRUE(other);
    other->click();
    ASSERT_TRUE(waitUntil([devices] { return devices->rows().size() == 1; }));
    EXPECT_EQ(backend().logOf("/api/v3/user/token/delete").size(), 1u);
    // The model's count has to follow the deletion too, from two sessions down to one.
    EXPECT_EQ(model->devicesInUse(), 1);
    EXPECT_EQ(events(QStringLiteral("device_unbind")).back()["type"], "user action");
}

// The session of the installation the page's services name reads
// "current_device" instead of an unbind button; without one every session
// can be unbound.
TEST_F(AccountPagesTest, TheSessionOfThisInstallationIsMarkedAsTheCurrentDevice)
{
    const QString here = appContext()->deviceId();
    // An empty id would leave nothing to tell this installation's session from another, and the
    // first round would then check nothing useful.
    ASSERT_FALSE(here.isEmpty());
    // The sessions are handed in as arguments, so the page can be built directly, without the
    // router and without being shown.
    const QVariantList tokens{QVariantMap{{QStringLiteral("id"), 7001}, {QStringLiteral("device"), here}},
                              QVariantMap{{QStringLiteral("id"), 7002}, {QStringLiteral("device"), "elsewhere"}}};
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "with the installation" : "without one");
        // The services are fetched afresh in each round, so clearing the context affects just the
        // round without an installation.
        AccountPageServices services = pageServices();
        if (!known)
            services.context = {};
        const DevicesPage page(services, {{QStringLiteral("tokens"), tokens}});
        // Session 7001 shows either the label or an unbind button, never both: with the
        // installation known it has the label, without it the button. Session 7002 keeps its
        // button in both rounds.
        EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("current_device")) != nullptr, known);
        EXPECT_EQ(page.findChild<QPushButton*>(QStringLiteral("unbind_button_7001")) == nullptr, known);
        EXPECT_TRUE(page.findChild<QPushButton*>(QStringLiteral("unbind_button_7002")));
    }
}

TEST_F(AccountPagesTest, TheLastUseLineReadsUtcAndRefusesOldOrBadTimes)
{
    const QDateTime utc(QDate(2026, 3, 4), QTime(5, 6), Qt::UTC);
    // The expected text is worked out in the machine's own time zone, so the test passes anywhere.
    // At UTC+8, for example, 05:06 UTC is shown as 13:06.
    const QString local = utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const struct {
        const char* name;
        // The value is JSON so that the table can also hold a missing value and a number, which
        // the function has to answer with the fallback text.
        Json value;
        QString shown;
    } cases[] = {
        {"no zone is UTC", "2026-03-04 05:06:00", QStringLiteral("Last used ") + local},
        {"missing", Json(), QStringLiteral("Last use unknown")},
        {"not a date", "yesterday", QStringLiteral("Last use unknown")},
        {"before 2000", "1999-12-31 23:00:00", QStringLiteral("Last use unknown")},
        {"a number", 1700000000, QStringLiteral("Last use unknown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deviceLastUsedText(c.value), c.shown);
    }
}

TEST_F(AccountPagesTest, StoredCredentialsArePrefilledAndTheFirstKeyStartsANewPassword)
{
    // The credentials are stored before the page opens, since that is when it fills in its fields.
    secure_->write(QStringLiteral("username"), QStringLiteral("alice"));
    secure_->write(QStringLiteral("password"), QStringLiteral("alice-pass-1"));
    LoginPage* page = openLogin();
    ASSERT_TRUE(page);
    QLineEdit* password = page->passwordField()->input();
    EXPECT_EQ(page->accountField()->input()->text(), QStringLiteral("alice"));
    EXPECT_EQ(password->text(), QStringLiteral("alice-pass-1"));
    EXPECT_TRUE(page->isPrefilled());
    // The reveal button stays off while the password comes from the store, so a stored password
    // can't be displayed. It comes on once the user has typed one.
    EXPECT_FALSE(page->passwordField()->revealButton()->isEnabled());
    EXPECT_TRUE(waitUntil([page] { return page->loginButton()->hasFocus(); })) << "ready to sign in";

    password->setFocus();
    QTest::keyClick(password, Qt::Key_Z);
    // The key replaces the whole prefilled text. Appending it would give "alice-pass-1z", a
    // password nobody meant to type.
    EXPECT_EQ(password->text(), QStringLiteral("z"));
    EXPECT_FALSE(page->isPrefilled());
    EXPECT_TRUE(page->passwordField()->revealButton()->isEnabled());
}

// The recovery page is opened twice from the same login page, first to leave with a masked name
// and then with a complete one.
TEST_F(AccountPagesTest, RecoveryHandsTheChosenNameToTheLoginPage)
{
    LoginPage* login = openLogin();
    ASSERT_TRUE(login);
    // The text gives the return from recovery something to clear, which is checked after the
    // masked name was chosen.
    login->passwordField()->input()->setText(QStringLiteral("typed"));
    login->findChild<QPushButton*>(QStringLiteral("recover_username_button"))->click();
    RecoveryPage* recovery = top<RecoveryPage>();
    ASSERT_TRUE(recovery);
    ASSERT_TRUE(waitUntil([recovery] { return !recovery->isLoading(); }));
    EXPECT_EQ(recovery->names(), (QStringList{QStringLiteral("bob"), QStringLiteral("c•••l")}));
    EXPECT_EQ(recovery->selected(), QStringLiteral("bob"));
    auto* button = recovery->findChild<QPushButton*>(QStringLiteral("recovery_button"));
    EXPECT_EQ(button->text(), QStringLiteral("Sign in with this account"));

    // The radio buttons are numbered from 0, so this one is the second name, the masked one.
    recovery->findChild<QRadioButton*>(QStringLiteral("recovered_name_1"))->click();
    EXPECT_EQ(recovery->selected(), QStringLiteral("c•••l"));
    EXPECT_EQ(button->text(), QStringLiteral("Go to sign-in")) << "a masked name is not handed back";
    button->click();
    // The original login page has to come back, not a new one, or the pointer used from here on
    // would be stale.
    ASSERT_TRUE(waitUntil([this, login] { return top<LoginPage>() == login; }));
    ASSERT_TRUE(waitUntil([login] { return login->passwordField()->input()->text().isEmpty(); }));
    EXPECT_EQ(login->accountField()->input()->text(), QString());

    login->findChild<QPushButton*>(QStringLiteral("recover_username_button"))->click();
    // Leaving the recovery page ended its use, so the pointer is set to the page newly opened. The
    // same holds for the button, which is looked up again below.
    recovery = top<RecoveryPage>();
    ASSERT_TRUE(waitUntil([recovery] { return !recovery->isLoading(); }));
    // No name is picked in this round: the first one, "bob", is selected from the start.
    recovery->findChild<QPushButton*>(QStringLiteral("recovery_button"))->click();
    ASSERT_TRUE(waitUntil([login] { return login->accountField()->input()->text() == QLatin1String("bob"); }));
}

TEST_F(AccountPagesTest, ARecoveryThatFailsEndsInTheEmptyText)
{
    // The override is pushed before the page opens, because the page asks for the names by itself
    // on opening.
    backend().server->pushOverride("/api/v3/users/contact/get", overrideWith(500));
    root->router().push(QStringLiteral("recoverUsername"));
    RecoveryPage* recovery = top<RecoveryPage>();
    ASSERT_TRUE(recovery);
    ASSERT_TRUE(waitUntil([recovery] { return !recovery->isLoading(); }));
    EXPECT_TRUE(recovery->names().isEmpty());
    // A failed request and a lookup without names look alike to the user: the page stops loading,
    // shows its empty text and offers no button to go on with.
    EXPECT_FALSE(recovery->findChild<QLabel*>(QStringLiteral("recovered_username_empty"))->isHidden());
    EXPECT_TRUE(recovery->findChild<QPushButton*>(QStringLiteral("recovery_button"))->isHidden());
}

}  // namespace
}  // namespace app::testing
