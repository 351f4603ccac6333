// The account pages on the app root against testing/backend over real
// HTTPS: sign-in and its refusals, the device limit handing over to the
// devices page and the sign-in that replaces the chosen session, the
// devices page from the menu, the prefilled password, and user-name
// recovery filling in the login page.
#include "account/pages/account_pages.h"
#include "account/pages/devices_page.h"
#include "account/pages/login_page.h"
#include "account/pages/recovery_page.h"
#include "account/widgets/email_suggest_field.h"
#include "account/widgets/password_field.h"

#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/secure_settings.h"
#include "foundation/startup_loads.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/progress_button.h"

#include "account_fixture.h"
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

class AccountPagesTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        AppModels::instance().reset();
        resetTheme();
        LocaleModel& locale = AppModels::instance().locale();
        for (const QString& code : LocaleModel::supportedLanguages())
            locale.loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), code);
        locale.setLanguageCode(QStringLiteral("en"));
        completeStartup();
        makeModel();
        registerReady(std::shared_ptr<UserModel>(std::shared_ptr<void>(), model.get()));
        root = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>());
        registerAccountPages(*root);
        root->resize(420, 760);
        root->show();
        // The offscreen platform activates no window of itself.
        QApplication::setActiveWindow(root.get());
        root->router().go(QStringLiteral("home"));
    }
    void TearDown() override
    {
        root.reset();
        resetStartupCompletion();
        AppModels::instance().reset();
        AccountFixture::TearDown();
    }

    template <typename Page>
    Page* top() const
    {
        return dynamic_cast<Page*>(root->currentPage());
    }
    LoginPage* openLogin(const QVariantMap& extra = {})
    {
        root->router().push(QStringLiteral("login"), extra);
        return top<LoginPage>();
    }
    // Types the credentials and presses the login button; waits until the
    // sign-in has handed over or ended.
    void signIn(LoginPage* page, const QString& name, const QString& password)
    {
        page->accountField()->input()->setText(name);
        page->passwordField()->input()->setText(password);
        QTest::mouseClick(page->loginButton(), Qt::LeftButton, {}, page->loginButton()->rect().center());
        waitUntil([page] { return !page->isBusy(); });
    }
    // The lines of the topmost open dialog: its title, then its message.
    QStringList openDialog() const
    {
        const QList<ModalOverlay*> overlays = ModalOverlay::openOn(root.get());
        if (overlays.isEmpty())
            return {};
        QStringList texts;
        for (const QLabel* label : overlays.back()->panel()->findChildren<QLabel*>())
            if (!label->text().isEmpty() && label->textFormat() != Qt::RichText)
                texts.append(label->text());
        return texts;
    }
    void closeDialogs()
    {
        for (ModalOverlay* overlay : ModalOverlay::openOn(root.get()))
            overlay->close(std::nullopt);
        waitUntil([this] { return ModalOverlay::openOn(root.get()).isEmpty(); });
    }

    std::unique_ptr<AppRoot> root;
};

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
        const size_t checks = backend().logOf("/api/v3/user/check-device-limit").size();
        signIn(page, QString::fromUtf8(c.account), QString::fromUtf8(c.password));
        ASSERT_TRUE(waitUntil([this] { return !openDialog().isEmpty(); }));
        EXPECT_TRUE(openDialog().contains(QStringLiteral("Sign-in failed")));
        EXPECT_TRUE(openDialog().contains(QString::fromUtf8(c.message))) << openDialog().join(" | ").toStdString();
        EXPECT_EQ(backend().logOf("/api/v3/user/check-device-limit").size(), checks + (c.checked ? 1 : 0));
        closeDialogs();
        EXPECT_EQ(top<LoginPage>(), page);
    }
    EXPECT_FALSE(model->isSignedIn());
    EXPECT_TRUE(backend().logOf("/api/v3/user/signin").empty());
}

TEST_F(AccountPagesTest, AtTheDeviceLimitTheChosenSessionIsReplaced)
{
    LoginPage* login = openLogin();
    ASSERT_TRUE(login);
    signIn(login, QStringLiteral("  carol "), QStringLiteral("carol-pass-3"));
    DevicesPage* devices = top<DevicesPage>();
    ASSERT_TRUE(devices) << "handed to the devices page";
    EXPECT_FALSE(login->isBusy());
    EXPECT_TRUE(devices->hasSignInContinuation());
    EXPECT_EQ(readSecure(QStringLiteral("username")), QStringLiteral("carol")) << "stored once the check passed";
    EXPECT_EQ(readSecure(QStringLiteral("password")), QStringLiteral("carol-pass-3"));
    ASSERT_EQ(devices->rows().size(), 2u);
    auto* unbind = devices->findChild<QPushButton*>(QStringLiteral("unbind_button_4301"));
    ASSERT_TRUE(unbind);
    ASSERT_TRUE(devices->findChild<QPushButton*>(QStringLiteral("unbind_button_4302")));

    unbind->click();
    ASSERT_TRUE(waitUntil([this] { return model->isSignedIn(); }));
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("home"); }))
        << "success closes the devices page and the login page";
    EXPECT_EQ(backend().logOf("/api/v3/user/signin").back()["params"]["tid"], "4301");
    EXPECT_EQ(model->name(), QStringLiteral("carol"));
    const Json carol = Json::parse(backend().server->ledgerSnapshot())["users"][2];
    bool here = false;
    for (const Json& session : carol["sessions"])
        here = here || session["device"] == AppContext::instance().deviceId().toStdString();
    EXPECT_TRUE(here) << "the ledger holds this device's new session";
    ASSERT_FALSE(events(QStringLiteral("device_unbind")).empty());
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
    devices->findChild<QPushButton*>(QStringLiteral("unbind_button_4302"))->click();
    ASSERT_TRUE(waitUntil([this] { return openDialog().contains(QStringLiteral("Sign-in failed")); }));
    EXPECT_EQ(top<DevicesPage>(), devices);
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
    ASSERT_TRUE(waitUntil([devices] { return devices->rows().size() == 2; }));
    auto* other = devices->findChild<QPushButton*>(QStringLiteral("unbind_button_4102"));
    ASSERT_TRUE(other);
    other->click();
    ASSERT_TRUE(waitUntil([devices] { return devices->rows().size() == 1; }));
    EXPECT_EQ(backend().logOf("/api/v3/user/token/delete").size(), 1u);
    EXPECT_EQ(model->devicesInUse(), 1);
    EXPECT_EQ(events(QStringLiteral("device_unbind")).back()["type"], "user action");
}

TEST_F(AccountPagesTest, TheLastUseLineReadsUtcAndRefusesOldOrBadTimes)
{
    const QDateTime utc(QDate(2026, 3, 4), QTime(5, 6), Qt::UTC);
    const QString local = utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const struct {
        const char* name;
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
    writeSecure(QStringLiteral("username"), QStringLiteral("alice"));
    writeSecure(QStringLiteral("password"), QStringLiteral("alice-pass-1"));
    LoginPage* page = openLogin();
    ASSERT_TRUE(page);
    QLineEdit* password = page->passwordField()->input();
    EXPECT_EQ(page->accountField()->input()->text(), QStringLiteral("alice"));
    EXPECT_EQ(password->text(), QStringLiteral("alice-pass-1"));
    EXPECT_TRUE(page->isPrefilled());
    EXPECT_FALSE(page->passwordField()->revealButton()->isEnabled());
    EXPECT_TRUE(waitUntil([page] { return page->loginButton()->hasFocus(); })) << "ready to sign in";

    password->setFocus();
    QTest::keyClick(password, Qt::Key_Z);
    EXPECT_EQ(password->text(), QStringLiteral("z"));
    EXPECT_FALSE(page->isPrefilled());
    EXPECT_TRUE(page->passwordField()->revealButton()->isEnabled());
}

TEST_F(AccountPagesTest, RecoveryHandsTheChosenNameToTheLoginPage)
{
    LoginPage* login = openLogin();
    ASSERT_TRUE(login);
    login->passwordField()->input()->setText(QStringLiteral("typed"));
    login->findChild<QPushButton*>(QStringLiteral("recover_username_button"))->click();
    RecoveryPage* recovery = top<RecoveryPage>();
    ASSERT_TRUE(recovery);
    ASSERT_TRUE(waitUntil([recovery] { return !recovery->isLoading(); }));
    EXPECT_EQ(recovery->names(), (QStringList{QStringLiteral("bob"), QStringLiteral("c•••l")}));
    EXPECT_EQ(recovery->selected(), QStringLiteral("bob"));
    auto* button = recovery->findChild<QPushButton*>(QStringLiteral("recovery_button"));
    EXPECT_EQ(button->text(), QStringLiteral("Sign in with this account"));

    recovery->findChild<QRadioButton*>(QStringLiteral("recovered_name_1"))->click();
    EXPECT_EQ(recovery->selected(), QStringLiteral("c•••l"));
    EXPECT_EQ(button->text(), QStringLiteral("Go to sign-in")) << "a masked name is not handed back";
    button->click();
    ASSERT_TRUE(waitUntil([this, login] { return top<LoginPage>() == login; }));
    ASSERT_TRUE(waitUntil([login] { return login->passwordField()->input()->text().isEmpty(); }));
    EXPECT_EQ(login->accountField()->input()->text(), QString());

    login->findChild<QPushButton*>(QStringLiteral("recover_username_button"))->click();
    recovery = top<RecoveryPage>();
    ASSERT_TRUE(waitUntil([recovery] { return !recovery->isLoading(); }));
    recovery->findChild<QPushButton*>(QStringLiteral("recovery_button"))->click();
    ASSERT_TRUE(waitUntil([login] { return login->accountField()->input()->text() == QLatin1String("bob"); }));
}

TEST_F(AccountPagesTest, ARecoveryThatFailsEndsInTheEmptyText)
{
    backend().server->pushOverride("/api/v3/users/contact/get", overrideWith(500));
    root->router().push(QStringLiteral("recoverUsername"));
    RecoveryPage* recovery = top<RecoveryPage>();
    ASSERT_TRUE(recovery);
    ASSERT_TRUE(waitUntil([recovery] { return !recovery->isLoading(); }));
    EXPECT_TRUE(recovery->names().isEmpty());
    EXPECT_FALSE(recovery->findChild<QLabel*>(QStringLiteral("recovered_username_empty"))->isHidden());
    EXPECT_TRUE(recovery->findChild<QPushButton*>(QStringLiteral("recovery_button"))->isHidden());
}

}  // namespace
}  // namespace app::testing
