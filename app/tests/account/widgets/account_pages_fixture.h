#pragma once

// The account pages on the app root against testing/backend over real
// HTTPS: the English tables, the account pages registered, a user model
// ready, and the home page under the pages a test opens.

#include "account/pages/account_pages.h"
#include "account/pages/login_page.h"
#include "account/widgets/email_suggest_field.h"
#include "account/widgets/password_field.h"

#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/startup_loads.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/progress_button.h"

#include "account_fixture.h"
#include "harness/fake_navigation.h"
#include "harness/fake_platform.h"
#include "harness/fake_ui_timers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace app::testing {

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
        // The new session's reload finds the model's accesses through the registration.
        registerReady(std::shared_ptr<UserModel>(std::shared_ptr<void>(), model.get()));
        AppRootServices services;
        services.navigation = [this] { return navigation; };
        root = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>(),
                                         std::move(services));
        registerAccountPages(
            *root, pageServices(),
            [this](const QString& key) { return deletionSwitchOn && key == QLatin1String("acc_deletion_status"); },
            [this] { return localeRegion; }, [this] { return fakeTimers ? fakeTimers->make() : makeQtUiTimer(); });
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

    // The pages' services over this test's model, client, settings,
    // analytics, configuration values (those the client reads too), app
    // context and secure settings; no configuration service, content items
    // or VPN controller.
    AccountPageServices pageServices()
    {
        AccountPageServices services;
        services.user = [this] { return std::shared_ptr<UserModel>(std::shared_ptr<void>(), model.get()); };
        services.analytics = [this] { return analytics; };
        services.settings = [this] { return settings; };
        services.client = [this] { return client; };
        services.secure = [this] { return secure_; };
        services.configValue = [this](const QString& key) { return configValue(configValues, key); };
        services.context = [this] { return appContext(); };
        return services;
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

    // What the root's route openings and login pages find configured.
    std::shared_ptr<FakeNavigationServices> navigation = std::make_shared<FakeNavigationServices>();
    std::unique_ptr<AppRoot> root;
    // The feature switch "acc_deletion_status" the registered pages read.
    bool deletionSwitchOn = false;
    // The locale's region the pages' phone inputs start from.
    QString localeRegion = systemLocaleRegion();
    // The timers of the pages a test opens; QTimer ones when it names none.
    FakeUiTimers* fakeTimers = nullptr;
};

}  // namespace app::testing
