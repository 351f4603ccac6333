#pragma once

// The ground every rewards widget suite stands on: testing/backend
// in-process over real HTTPS, alice signed in through the real account
// model, and a real app root with its navigation context on the home route.
// A suite adds its own models before the sign-in (`addModels`) and its own
// pages and configuration on the root before it is shown (`registerPages`).
#include "account/access_model.h"
#include "account/user_model.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/startup.h"
#include "foundation/startup_loads.h"
#include "foundation/theme_changes.h"
#include "foundation/user_account.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/root_navigation_context.h"
#include "rewards/model/rewards_records.h"
#include "rewards/rewards_page_services.h"
#include "store/model/store_model.h"

#include "backend_fixture.h"
#include "harness/fake_platform.h"

namespace app::testing {

inline const QString aliceToken = QStringLiteral("test-token-alice-0001");

class RewardsSignedInFixture : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        AppModels::instance().reset();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        completeStartup();
        registerReady(client);
        access = std::make_shared<AccessModel>(client);
        UserModelServices services;
        services.clock = clock_.get();
        services.secure = secure_;
        services.client = client;
        services.settings = settings;
        services.access = access;
        services.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
        services.analytics = [this] { return analytics; };
        user = std::make_shared<UserModel>(std::move(services));
        addModels();
        registerReady(user);
        // The account the pages' sign-in prompt watches, as the app registers it.
        registerReady(std::static_pointer_cast<UserAccount>(user));
        AppModels::instance().setUserFactory([this] { return user; });
        RefreshUserOptions options;
        options.token = aliceToken;
        run(user->refreshUser(std::move(options)));
        ASSERT_TRUE(user->isSignedIn());
        AppRootServices rootServices;
        rootServices.themeChanges = themeChanges;
        root = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>(),
                                         std::move(rootServices));
        registerPages(*root);
        root->resize(420, 720);
        root->show();
        root->router().go(QStringLiteral("home"));
        backend().server->clearRequestLog();
    }
    void TearDown() override
    {
        waitUntil([this] { return !user->statusBusy() && client->registry().loading.key(true).isEmpty(); });
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        clearLaunchParams();
        resetStartupCompletion();
        AppModels::instance().reset();
        store.reset();
        user.reset();
        access.reset();
        BackendFixture::TearDown();
    }
    // Models beside the user's, made before alice signs in.
    virtual void addModels() {}
    // The suite's pages and configuration, on the root before it is shown.
    virtual void registerPages(AppRoot&) {}

    static QString text(const char* key) { return translated(QString::fromLatin1(key)); }
    // The rewards pages' services over alice's model, the suite's client,
    // settings, analytics and context and the values `configValues` holds
    // when asked; no configuration service or content items.
    RewardsPageServices pageServices()
    {
        RewardsPageServices services;
        services.user = [this] { return user; };
        services.client = [this] { return client; };
        services.analytics = [this] { return analytics; };
        services.settings = [this] { return settings; };
        services.configValue = [this](const QString& key) { return configValue(configValues, key); };
        services.context = [this] { return appContext(); };
        return services;
    }

    // The configuration's values the suite's pages read; none unless a
    // suite sets them.
    ConfigValueSource configValues;

    std::shared_ptr<AccessModel> access;
    std::shared_ptr<UserModel> user;
    // The store's model, for the suites that make one.
    std::shared_ptr<StoreModel> store;
    // The root restyles when a suite rebuilds the theme through it.
    std::shared_ptr<ThemeChanges> themeChanges = std::make_shared<ThemeChanges>();
    std::unique_ptr<AppRoot> root;
};

}  // namespace app::testing
