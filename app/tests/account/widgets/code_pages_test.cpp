// The two steps of the sign-up and the password reset on the app root
// against testing/backend over real HTTPS: where the first step starts,
// codes sent once per contact (again after an edit, on to the next step on
// "over limit"), the user-name suggestions, the resend countdown of the
// second step on hand-driven timers, and a whole sign-up and reset.
#include "account/pages/account_manage_page.h"
#include "account/pages/registration_page.h"
#include "account/pages/verification_page.h"
#include "account/phone_country.h"
#include "account/widgets/phone_country_field.h"

#include "foundation/app_context.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/secure_settings.h"

#include "account_pages_fixture.h"
#include "harness/fake_ui_timers.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

namespace app::testing {
namespace {

// Adds a configuration that tests can edit and helpers that open either step directly. The pages
// read the configuration through a lookup into this object, so an edit made before a page is
// opened takes effect on it.
class CodePagesTest : public AccountPagesTest {
protected:
    // The base class is set up first and its hooks for configuration and region are filled
    // afterwards, before a test opens a page.
    void SetUp() override
    {
        AccountPagesTest::SetUp();
        // The switches of testing/backend's configuration, which the pages
        // would fetch through the configuration service.
        config = {{"phone_register_status", "true"},
                  {"username_register_status", "true"},
                  {"username_suggestion_status", "true"},
                  {"phone_countries", "CN|SG|US"},
                  {"default_iso_code", "CN"}};
        // The function captures the fixture and not a copy of the map, so later edits are seen. A
        // key that is absent gives nullopt, which lets a page tell "not configured" from a
        // configured value.
        configValues = [this](const QString& key) -> std::optional<Json> {
            const auto value = config.find(key.toStdString());
            return value == config.end() ? std::nullopt : std::optional<Json>(value->second);
        };
        localeRegion = QStringLiteral("US");
        // Sign-ups are refused on a virtual machine, which a test machine may be.
        machine = {AppContext::instance().isPhysicalDevice(), AppContext::instance().vmTypeCode()};
        // AppContext is one shared instance for the process, so this change would outlast the
        // test. The old values were saved just before and are put back in TearDown().
        AppContext::instance().setMachine(true, QStringLiteral("0"));
    }
    void TearDown() override
    {
        // Restored before the base class tears down, in the reverse order of SetUp().
        AppContext::instance().setMachine(machine.first, machine.second);
        AccountPagesTest::TearDown();
    }

    // Waits until the page has taken in its configuration, because its fields and kinds are
    // checked straight afterwards. The result is null when another page is on top, so callers
    // assert on it first.
    RegistrationPage* openFirstStep(const QVariantMap& extra = {})
    {
        root->router().push(QStringLiteral("code"), extra);
        auto* page = top<RegistrationPage>();
        if (page)
            waitUntil([page] { return page->isConfigured(); });
        return page;
    }
    // The logged requests of `path`.
    size_t sent(const char* path) const { return backend().logOf(path).size(); }
    // Searches the outbox from its end, so a contact that was sent several codes gets its newest
    // one. Returns an empty string when nothing was sent. The contact must be written as the
    // backend logs it, for example "6591234567" without a plus sign.
    std::string latestCodeOf(const std::string& contact) const
    {
        const Json outbox = Json::parse(backend().server->outbox());
        for (auto entry = outbox.rbegin(); entry != outbox.rend(); ++entry)
            if ((*entry)["contact"] == contact)
                return (*entry)["code"].get<std::string>();
        return {};
    }
    // Opens the second step without going through the first, so no code has been sent and no
    // countdown is running unless a test starts one.
    VerificationPage* openSecondStep(const QVariantMap& extra)
    {
        root->router().push(QStringLiteral("register"), extra);
        auto* page = top<VerificationPage>();
        if (page)
            waitUntil([page] { return page->isConfigured(); });
        return page;
    }
    // Sends a real press and release to the middle of the button, so the click takes the same way
    // through event handling as a user's.
    static void click(QAbstractButton* button)
    {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    // The values keep their JSON type, though the switches are the strings "true" and "false". The
    // order of the entries in "phone_countries" is also the order in which countries are offered.
    std::map<std::string, Json> config;
    std::pair<bool, QString> machine;
};

constexpr const char* codeForSignUp = "/api/v3/send_verification/signup";

// Each case opens a fresh page with its own arguments, configuration and region. The expected
// values show which source wins.
TEST_F(CodePagesTest, TheFirstStepStartsFromItsArgumentsAndTheConfiguration)
{
    const struct {
        const char* name;
        QVariantMap extra;
        // Holds just the differences from the fixture's configuration. A null value removes the
        // key, which is how the retired-region case tests a missing default country.
        std::map<std::string, Json> config;
        const char* region;
        const char* kind;
        const char* email;
        const char* username;
        const char* country;
        // The kinds offered, in order. A password reset offers e-mail alone, so a handed-over
        // phone number such as "13800138000" starts in the e-mail field. A number from a country
        // that isn't offered is dropped and leaves the page at its normal start.
        QStringList kinds;
    } cases[] = {
        {"nothing handed over", {}, {}, "US", "email", "", "", "CN", {"email", "phone", "username"}},
        {"a password reset with a phone",
         {{"type", "pass_set"}, {"phone", "13800138000"}, {"dialCode", "86"}, {"isoCode", "CN"}},
         {},
         "US",
         "email",
         "13800138000",
         "",
         "CN",
         {"email"}},
        {"a user name handed over",
         {{"name", "new_name"}},
         {},
         "US",
         "username",
         "",
         "new_name",
         "CN",
         {"email", "phone", "username"}},
        {"phone first by configuration",
         {},
         {{"default_register_method", "phone"}},
         "US",
         "phone",
         "",
         "",
         "CN",
         {"email", "phone", "username"}},
        {"phone and user names off",
         {},
         {{"phone_register_status", "false"}, {"username_register_status", "false"}},
         "US",
         "email",
         "",
         "",
         "CN",
         {"email"}},
        {"a retired locale region",
         {},
         {{"phone_countries", "CD|CN"}, {"default_iso_code", nullptr}},
         "ZR",
         "email",
         "",
         "",
         "CD",
         {"email", "phone", "username"}},
        {"a phone of a country not offered",
         {{"phone", "+447911123456"}},
         {},
         "US",
         "email",
         "",
         "",
         "CN",
         {"email", "phone", "username"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy is put back at the end of the round, so a key changed or erased for one case
        // does not carry over into the next.
        const auto saved = config;
        for (const auto& [key, value] : c.config) {
            if (value.is_null())
                config.erase(key);
            else
                config[key] = value;
        }
        // The region matters where no default country is configured: "ZR" is then read as its
        // successor "CD", which that case offers. In the other cases the region is "US", and the
        // configured "CN" still wins.
        localeRegion = QString::fromLatin1(c.region);
        RegistrationPage* page = openFirstStep(c.extra);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->kind(), QString::fromLatin1(c.kind));
        EXPECT_EQ(page->phoneMode(), page->kind() == QLatin1String("phone"));
        EXPECT_EQ(page->emailField()->input()->text(), QString::fromLatin1(c.email));
        EXPECT_EQ(page->usernameField()->text(), QString::fromLatin1(c.username));
        EXPECT_EQ(page->phoneNumber().isoCode, QString::fromLatin1(c.country));
        EXPECT_EQ(page->kinds(), c.kinds);
        // Buttons appear for the kinds one could switch to. With e-mail current and three kinds on
        // offer, the phone and user-name buttons show; with e-mail as the single kind, none does.
        for (const QString kind : {"email", "phone", "username"})
            EXPECT_EQ(page->kindButton(kind)->isVisibleTo(page), c.kinds.size() > 1 && kind != page->kind())
                << kind.toStdString();
        root->router().pop();
        config = saved;
    }
}

// Three presses of the same button lead to two requests: the second press finds the contact
// already served, and the third follows an edit.
TEST_F(CodePagesTest, ACodeGoesOutOncePerContactAndAgainAfterAnEdit)
{
    RegistrationPage* page = openFirstStep();
    ASSERT_TRUE(page);
    QLineEdit* email = page->emailField()->input();
    email->setFocus();
    QTest::keyClicks(email, QStringLiteral("newbie@example.org"));
    click(page->sendButton());
    ASSERT_TRUE(waitUntil([this] { return !openDialog().isEmpty(); }));
    EXPECT_TRUE(
        openDialog().contains(QStringLiteral("A verification code was sent to the e-mail address newbie@example.org.")))
        << openDialog().join(" | ").toStdString();
    ASSERT_EQ(sent(codeForSignUp), 1u);
    const Json params = backend().logOf(codeForSignUp).back()["params"];
    EXPECT_EQ(params["name"], "newbie@example.org");
    EXPECT_EQ(params["type"], "email");
    // The first step sends its code as a first request. The resend button of the second step sends
    // true here.
    EXPECT_EQ(params["resend"], false);
    EXPECT_FALSE(latestCodeOf("newbie@example.org").empty());
    // The next step opens after the dialog is closed, so the wait for it has to follow this line.
    closeDialogs();
    ASSERT_TRUE(waitUntil([this] { return top<VerificationPage>(); }));
    EXPECT_EQ(top<VerificationPage>()->kind(), QStringLiteral("email"));
    EXPECT_EQ(top<VerificationPage>()->emailField()->input()->text(), QStringLiteral("newbie@example.org"));

    // Back again, the same contact goes straight on.
    root->router().pop();
    // The first step was kept underneath the second one, and with it the memory of which contact
    // has its code.
    ASSERT_EQ(top<RegistrationPage>(), page);
    EXPECT_TRUE(page->codeSentFor(QStringLiteral("newbie@example.org")));
    EXPECT_EQ(page->sendButton()->text(), QStringLiteral("Next"));
    click(page->sendButton());
    ASSERT_TRUE(waitUntil([this] { return top<VerificationPage>(); }));
    EXPECT_EQ(sent(codeForSignUp), 1u);
    root->router().pop();

    // An edit, even back to the same text, asks again; the backend refuses
    // within its pause ("over limit"), and the page goes on without a dialog.
    email->setFocus();
    // Moves the cursor to the end without selecting. With a selection, the typed letter would
    // replace the address and Backspace would then leave the field empty.
    email->end(false);
    QTest::keyClick(email, Qt::Key_X);
    QTest::keyClick(email, Qt::Key_Backspace);
    // The flag records that the user typed, not that the text differs: the address is the same as
    // before.
    EXPECT_TRUE(page->isEdited());
    click(page->sendButton());
    ASSERT_TRUE(waitUntil([this] { return top<VerificationPage>(); }));
    EXPECT_EQ(sent(codeForSignUp), 2u);
    // For the user, "over limit" means that a code is already on its way, so the page goes on to
    // where it can be entered.
    EXPECT_TRUE(openDialog().isEmpty());
}

TEST_F(CodePagesTest, ARefusedCodeShowsItsReasonAndTheFirstStepStays)
{
    RegistrationPage* page = openFirstStep();
    ASSERT_TRUE(page);
    // This address belongs to an existing account of the backend, which is why the sign-up is
    // refused.
    QTest::keyClicks(page->emailField()->input(), QStringLiteral("alice@example.org"));
    click(page->sendButton());
    ASSERT_TRUE(waitUntil([this] { return !openDialog().isEmpty(); }));
    EXPECT_TRUE(openDialog().contains(QStringLiteral("The code was not sent")));
    EXPECT_TRUE(openDialog().contains(QStringLiteral("This e-mail address is already in use.")))
        << openDialog().join(" | ").toStdString();
    closeDialogs();
    EXPECT_EQ(top<RegistrationPage>(), page);
    // A refused contact must not count as served, or the next press would skip the request and
    // lead to a step without a code.
    EXPECT_FALSE(page->codeSentFor(QStringLiteral("alice@example.org")));
    EXPECT_FALSE(page->isBusy());
}

TEST_F(CodePagesTest, UserNameSuggestionsAreAskedForOnceUnlessNoneCame)
{
    const char* path = "/api/v3/username/suggestion";
    RegistrationPage* page = openFirstStep();
    ASSERT_TRUE(page);
    page->pressKind(QStringLiteral("username"));
    ASSERT_TRUE(waitUntil([page] { return !page->suggestions().isEmpty(); }));
    EXPECT_EQ(page->suggestions(), QStringList({"brask_user1", "brask_user2", "brask_user3"}));
    // The first suggestion is chosen without a click, and it is also the contact that would be
    // sent.
    EXPECT_EQ(page->chosenSuggestion(), QStringLiteral("brask_user1"));
    EXPECT_EQ(page->contactValue(), QStringLiteral("brask_user1"));
    EXPECT_EQ(page->findChildren<QPushButton*>(QStringLiteral("username_chip")).size(), 3);
    EXPECT_FALSE(page->usernameField()->isVisibleTo(page)) << "a suggestion is chosen";
    page->pressKind(QStringLiteral("email"));
    page->pressKind(QStringLiteral("username"));
    EXPECT_EQ(page->kind(), QStringLiteral("username"));
    // Going to e-mail and back reuses the names the page already has, so the count stays at one.
    EXPECT_EQ(sent(path), 1u);
    // No suggestion means that the user wants a name of their own, so the text field takes over.
    page->chooseSuggestion(std::nullopt);
    EXPECT_TRUE(page->usernameField()->isVisibleTo(page));
    root->router().pop();

    // One answer succeeds without names and the other reports a failure. Both must end in the same
    // place, a text field and no dialog.
    const struct {
        const char* name;
        const char* data;
    } fallbacks[] = {
        {"an empty list", R"({"status": "ok", "username_suggestions": []})"},
        {"a refusal", R"({"status": "failed", "reason": "suggestions off"})"},
    };
    for (const auto& c : fallbacks) {
        SCOPED_TRACE(c.name);
        // A new page is needed, because the earlier one keeps its suggestions and would not ask
        // again.
        page = openFirstStep();
        ASSERT_TRUE(page);
        const size_t before = sent(path);
        backend::Override answer;
        answer.data = c.data;
        backend().server->pushOverride(path, answer);
        page->pressKind(QStringLiteral("username"));
        // The kind changes after the answer has arrived, so the test waits for the change and not
        // for the request.
        ASSERT_TRUE(waitUntil([page] { return page->kind() == QLatin1String("username"); }));
        EXPECT_FALSE(page->chosenSuggestion());
        EXPECT_TRUE(page->usernameField()->isVisibleTo(page)) << "the user types a name";
        EXPECT_TRUE(openDialog().isEmpty());
        page->pressKind(QStringLiteral("email"));
        page->pressKind(QStringLiteral("username"));
        // Both presses on the user-name kind cost a request because nothing was kept from the
        // first. With 1 request logged before the round, 3 are expected after it.
        ASSERT_TRUE(waitUntil([&] { return sent(path) == before + 2; })) << "asked again";
        // Lets the second answer arrive before the page is popped, so that it is not closed with a
        // request still running.
        waitUntil([page] { return !page->isBusy(); });
        root->router().pop();
    }
}

// The page's time moves only through advance(), so the sixty seconds pass at once and the button
// texts can be checked exactly. The backend runs on a clock of its own.
TEST_F(CodePagesTest, TheResendCountdownRunsSixtySecondsOrTwoForAPictureCode)
{
    // The asset root is shared beyond this test, so it is set back on the last line.
    setAssetRoot(QStringLiteral(BRASK_ASSET_SOURCE_DIR));
    FakeUiTimers timers;
    // The fixture is given the timers before the page is opened, so that the page's countdown runs
    // on them from its first tick.
    fakeTimers = &timers;
    VerificationPage* page =
        openSecondStep({{"type", "register"}, {"accType", "email"}, {"name", "count@example.org"}});
    ASSERT_TRUE(page);
    QPushButton* resend = page->resendButton();
    // Opened directly, the page has no countdown to wait for, and the resend is available at once.
    EXPECT_TRUE(resend->isEnabled());
    EXPECT_EQ(resend->text(), QStringLiteral("Send again"));
    click(resend);
    ASSERT_TRUE(waitUntil([this] { return !openDialog().isEmpty(); }));
    EXPECT_EQ(backend().logOf(codeForSignUp).back()["params"]["resend"], true);
    closeDialogs();
    EXPECT_FALSE(resend->isEnabled());
    EXPECT_EQ(resend->text(), QStringLiteral("60s"));
    timers.advance(std::chrono::seconds(1));
    EXPECT_EQ(resend->text(), QStringLiteral("59s"));
    // One second has passed already, so 59 more bring the countdown from 59 to 0.
    timers.advance(std::chrono::seconds(59));
    EXPECT_EQ(page->countdown(), 0);
    EXPECT_TRUE(resend->isEnabled());

    // Within the backend's pause: "over limit" keeps the countdown running;
    // a refusal of any other kind offers the resend at once.
    click(resend);
    ASSERT_TRUE(waitUntil([this] { return !openDialog().isEmpty(); }));
    EXPECT_TRUE(openDialog().contains(QStringLiteral("Too many codes were requested. Please wait a moment.")));
    // For the backend hardly any time has passed since the first code, as the hand-driven timers
    // don't move its clock. It refuses, and the page still starts a full new pause.
    EXPECT_EQ(page->countdown(), 60);
    closeDialogs();
    // The countdown has to run out first, because the button takes no click while it is disabled.
    timers.advance(std::chrono::seconds(60));
    page->emailField()->input()->setText(QStringLiteral("not an address"));
    click(resend);
    ASSERT_TRUE(waitUntil([this] { return !openDialog().isEmpty(); }));
    // A mistyped address can be corrected right away, so no pause is imposed when the refusal was
    // not about too many codes.
    EXPECT_EQ(page->countdown(), 0);
    EXPECT_TRUE(resend->isEnabled());
    closeDialogs();
    root->router().pop();

    // A user-name account gets its code as a picture, refreshable after 2 s.
    page = openSecondStep({{"type", "register"}, {"accType", "username"}, {"username", "picture_kid"}});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->kind(), QStringLiteral("username"));
    // This kind of account has no address to send a code to, so the reload button under the
    // picture takes the place of the resend button.
    EXPECT_FALSE(page->resendButton()->isVisibleTo(page));
    timers.advance(std::chrono::seconds(1));
    EXPECT_FALSE(page->isLoading());
    // A pixmap's cache key changes when its content does, so comparing keys shows that the picture
    // was replaced without looking at pixels.
    const qint64 placeholder = page->verificationImage()->pixmap().cacheKey();
    EXPECT_FALSE(page->verificationImage()->pixmap().isNull()) << "the grey placeholder";
    EXPECT_TRUE(page->reloadButton()->isVisibleTo(page));
    click(page->reloadButton());
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading(); }));
    // A picture costs no message, and its pause is 2 seconds instead of 60. During the pause the
    // reload button is hidden, not just disabled.
    EXPECT_EQ(page->countdown(), 2);
    EXPECT_FALSE(page->reloadButton()->isVisibleTo(page));
    EXPECT_NE(page->verificationImage()->pixmap().cacheKey(), placeholder) << "the code's picture";
    closeDialogs();
    timers.advance(std::chrono::seconds(2));
    EXPECT_TRUE(page->reloadButton()->isVisibleTo(page));
    setAssetRoot(std::nullopt);
}

TEST_F(CodePagesTest, ASignUpByEmailSignsInKeepsTheCredentialsAndClosesTheAccountPages)
{
    const QString address = QStringLiteral("fresh@example.org");
    RegistrationPage* first = openFirstStep();
    ASSERT_TRUE(first);
    QTest::keyClicks(first->emailField()->input(), address);
    click(first->sendButton());
    ASSERT_TRUE(waitUntil([this] { return !openDialog().isEmpty(); }));
    closeDialogs();
    ASSERT_TRUE(waitUntil([this] { return top<VerificationPage>(); }));
    VerificationPage* page = top<VerificationPage>();
    page->passwordField()->input()->setText(QStringLiteral("fresh pass 1"));
    // The leading letter has to be dropped by the field. Typing is needed for that, since
    // setText() does not go through the handling of single keys.
    QTest::keyClicks(page->codeField(),
                     QStringLiteral("a") + QString::fromStdString(latestCodeOf(address.toStdString())));
    EXPECT_EQ(page->codeField()->text(), QString::fromStdString(latestCodeOf(address.toStdString()))) << "digits only";
    page->newsletterBox()->setChecked(false);
    click(page->submitButton());
    // The second press comes while the sign-up is still running. The page has to ignore it, or a
    // second request would try to create the same account again.
    click(page->submitButton());
    ASSERT_TRUE(waitUntil([this] { return openDialog().contains(QStringLiteral("Welcome aboard")); }))
        << openDialog().join(" | ").toStdString();
    ASSERT_EQ(sent("/api/v3/user/signup"), 1u) << "one sign-up for two presses";
    const Json params = backend().logOf("/api/v3/user/signup").back()["params"];
    EXPECT_EQ(params["name"], address.toStdString());
    EXPECT_EQ(params["type"], "email");
    // Values that don't apply are left out of the request altogether: no invitation code was
    // entered, and the newsletter box was unticked.
    EXPECT_FALSE(params.contains("invitation_code"));
    EXPECT_FALSE(params.contains("newsletter"));
    EXPECT_TRUE(model->isSignedIn());
    EXPECT_EQ(secure_->read(QStringLiteral("username")), address);
    EXPECT_EQ(secure_->read(QStringLiteral("password")), QStringLiteral("fresh pass 1"));
    ASSERT_FALSE(events(QStringLiteral("sign_up")).empty());
    EXPECT_EQ(events(QStringLiteral("sign_up")).back()["method"], "email");
    closeDialogs();
    // Both steps are still stacked above the home page at this point, so success has to close the
    // two of them.
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("home"); }))
        << root->router().top().name.toStdString();
}

TEST_F(CodePagesTest, APasswordResetFromTheLoginPageSignsInWithTheNewPassword)
{
    const QString address = QStringLiteral("frank@example.org");
    // The login page is put underneath first, as it would be when the user starts the reset from
    // there. The wait for the home page at the end shows that it was closed as well.
    root->router().push(QStringLiteral("login"));
    RegistrationPage* first = openFirstStep({{"type", "pass_set"}, {"name", address}, {"prev", "login"}});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kinds(), QStringList{"email"});
    click(first->sendButton());
    ASSERT_TRUE(waitUntil([this] { return !openDialog().isEmpty(); }));
    // A reset asks for its code on a path of its own, not on the one that sign-ups use.
    EXPECT_EQ(sent("/api/v3/send_verification/password_reset"), 1u);
    closeDialogs();
    ASSERT_TRUE(waitUntil([this] { return top<VerificationPage>(); }));
    VerificationPage* page = top<VerificationPage>();
    EXPECT_FALSE(page->referralField()->isVisibleTo(page));
    page->passwordField()->input()->setText(QStringLiteral("frank-new-pass"));
    page->codeField()->setText(QString::fromStdString(latestCodeOf(address.toStdString())));
    page->codeField()->setFocus();
    // Return in the code field submits the form, so this test covers the way without the button.
    QTest::keyClick(page->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return openDialog().contains(QStringLiteral("Password set")); }))
        << openDialog().join(" | ").toStdString();
    EXPECT_EQ(backend().logOf("/api/v3/user/change").back()["params"]["type"], "email");
    // The suffix marks a sign-in that follows a new password. The method in front of it comes from
    // the account's name, not from the e-mail kind used for the reset.
    EXPECT_EQ(events(QStringLiteral("login")).back()["method"], "unknown - new pass") << "the account is named frank";
    EXPECT_EQ(secure_->read(QStringLiteral("password")), QStringLiteral("frank-new-pass"));
    closeDialogs();
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("home"); }))
        << "the login page went too";
}

TEST_F(CodePagesTest, ThePhoneSectionChangesTheNumberWithACodeInTheChosenCountry)
{
    // A configured country that is not offered gives way to the first offered one.
    config["default_iso_code"] = "JP";
    // Signs in after the configuration was changed, so that the page opened next starts from the
    // changed default country.
    signInWithToken(QStringLiteral("test-token-bob-0002"));
    root->router().push(QStringLiteral("accountManage"));
    auto* page = top<AccountManagePage>();
    ASSERT_TRUE(page);
    PhoneChangeSection* section = page->phoneSection();
    EXPECT_EQ(section->findChild<QLabel*>(QStringLiteral("phone_section_value"))->text(),
              QStringLiteral("+6581234567"));
    // The section does not start from the country of the number in use: bob's is +65, yet the
    // selector stands at "CN", the first of the offered countries.
    EXPECT_EQ(section->currentPhone().isoCode, QStringLiteral("CN"));
    section->findChild<QPushButton*>(QStringLiteral("phone_section_toggle"))->click();
    ASSERT_TRUE(section->isEditing());

    // The selector offers the configured countries in their order.
    PhoneCountryField* phone = section->phoneField();
    phone->countryButton()->click();
    ASSERT_TRUE(phone->selector());
    auto* list = phone->selector()->findChild<QListWidget*>(QStringLiteral("phone_country_list"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 3);
    // The country code is kept in the item's user data, apart from the text on show. Position 1 is
    // "SG" because the configuration lists CN, SG and US.
    EXPECT_EQ(list->item(1)->data(Qt::UserRole).toString(), QStringLiteral("SG"));
    EXPECT_TRUE(list->item(1)->text().contains(QStringLiteral("+65")));
    QTest::keyClicks(phone->selector()->findChild<QLineEdit*>(QStringLiteral("phone_country_search")),
                     QStringLiteral("sing"));
    // The search hides rows and does not remove them, so positions in the list stay valid while it
    // filters.
    EXPECT_TRUE(list->item(0)->isHidden());
    phone->chooseCountry(QStringLiteral("SG"));
    QTest::keyClicks(phone->input(), QStringLiteral("9123 4567"));
    EXPECT_EQ(phone->input()->text(), QStringLiteral("91234567")) << "the digits alone";
    // The dialling code is put in front of the typed digits: "+65" and "91234567" make
    // "+6591234567".
    EXPECT_EQ(section->currentPhone().phoneNumber, QStringLiteral("+6591234567"));
    section->findChild<QLineEdit*>(QStringLiteral("phone_password_field"))->setText(QStringLiteral("bob-pass-2"));
    section->sendCode();
    ASSERT_TRUE(waitUntil([section] { return section->codeSent(); })) << openDialog().join(" | ").toStdString();
    EXPECT_EQ(section->countdown(), 60);
    const Json sentCode = backend().logOf("/api/v3/users/contact/verify/send").back()["params"];
    // The request carries the number without its plus sign, and the lookup of the code below has
    // to use the same form to find it.
    EXPECT_EQ(sentCode["contact"], "6591234567");
    EXPECT_EQ(sentCode["type"], "phone");
    section->findChild<QLineEdit*>(QStringLiteral("verification_code_field"))
        ->setText(QString::fromStdString(latestCodeOf("6591234567")));
    section->confirm();
    ASSERT_TRUE(waitUntil([this] {
        return openDialog().contains(QStringLiteral("Your phone number has been changed"));
    })) << openDialog().join(" | ").toStdString();
    EXPECT_FALSE(section->isEditing());
    EXPECT_EQ(secure_->read(QStringLiteral("username")), QStringLiteral("bob"));
    // The label follows the user data, which may be renewed after the dialog has appeared, so the
    // new number is waited for.
    ASSERT_TRUE(waitUntil([section] {
        return section->findChild<QLabel*>(QStringLiteral("phone_section_value"))->text()
            == QLatin1String("+6591234567");
    }));
    EXPECT_EQ(section->currentPhone().isoCode, QStringLiteral("SG")) << "the country stays, the number goes";
    // The number typed for the change is cleared, so there is no complete number any more, while
    // the country keeps the user's choice for another change.
    EXPECT_FALSE(section->currentPhone().phoneNumber);
}

}  // namespace
}  // namespace app::testing
