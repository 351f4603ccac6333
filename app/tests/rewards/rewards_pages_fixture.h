#pragma once

// The rewards pages' fixture: testing/backend in-process over real HTTPS,
// alice signed in through the real account model, the store model, and a
// real app root with the rewards pages registered.

#include "account/access_model.h"
#include "account/user_model.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/startup.h"
#include "foundation/startup_loads.h"
#include "foundation/user_account.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/root_navigation_context.h"
#include "rewards/pages/rewards_pages.h"
#include "store/model/store_model.h"

#include "backend_fixture.h"
#include "harness/fake_platform.h"

#include <QLabel>
#include <QPushButton>

namespace app::testing {

inline const QString aliceToken = QStringLiteral("test-token-alice-0001");

class RewardsPagesTest : public BackendFixture {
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
        services.client = client;
        services.settings = settings;
        services.access = access;
        services.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
        user = std::make_shared<UserModel>(std::move(services));
        access->attach(user.get());
        registerReady(user);
        // The account the pages' sign-in prompt watches, as the app registers it.
        registerReady(std::static_pointer_cast<UserAccount>(user));
        AppModels::instance().setUserFactory([this] { return user; });
        StoreModelServices storeServices;
        storeServices.client = client;
        storeServices.token = [this] { return user->token(); };
        storeServices.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
        store = std::make_shared<StoreModel>(std::move(storeServices));
        AppModels::instance().setStoreFactory([this] { return store; });
        RefreshUserOptions options;
        options.token = aliceToken;
        run(user->refreshUser(std::move(options)));
        ASSERT_TRUE(user->isSignedIn());
        root = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>());
        registerRewardsPages(*root);
        root->resize(420, 720);
        root->show();
        installRootContext(root.get());
        root->router().go(QStringLiteral("home"));
        backend().server->clearRequestLog();
    }
    void TearDown() override
    {
        waitUntil([this] { return !user->statusBusy() && client->registry().loading.key(true).isEmpty(); });
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        clearLaunchParams();
        setCurrentContextSource({});
        setConfigValueSource({});
        resetStartupCompletion();
        AppModels::instance().reset();
        store.reset();
        user.reset();
        access.reset();
        BackendFixture::TearDown();
    }
    // Pushes `route` and answers its page once it is on top.
    template <typename Page>
    Page* openPage(const QString& route, QVariantMap extra = {})
    {
        root->router().push(route, extra);
        EXPECT_TRUE(waitUntil([this] {
            QWidget* top = root->currentPage();
            return top && top == root->pageFor(root->router().top().key) && qobject_cast<Page*>(top);
        }));
        return qobject_cast<Page*>(root->currentPage());
    }
    // The title and lines of the dialog on top; empty without one.
    QStringList dialogTexts() const
    {
        QStringList texts;
        const QList<ModalOverlay*> shown = ModalOverlay::openOn(root.get());
        if (shown.isEmpty())
            return texts;
        for (const QLabel* label : shown.last()->findChildren<QLabel*>())
            if (label->objectName() == QLatin1String("popup_title") || label->objectName() == QLatin1String("popup_line"))
                texts.append(label->text());
        return texts;
    }
    // Presses the main button of the dialog on top.
    void closeDialog()
    {
        const QList<ModalOverlay*> shown = ModalOverlay::openOn(root.get());
        ASSERT_FALSE(shown.isEmpty());
        auto* dismiss = shown.last()->findChild<QPushButton*>(QStringLiteral("popup_dismiss_button"));
        ASSERT_NE(dismiss, nullptr);
        dismiss->click();
        ASSERT_TRUE(waitUntil([this] { return ModalOverlay::openOn(root.get()).isEmpty(); }))
            << dialogTexts().join(QLatin1Char('|')).toStdString() << " over " << ModalOverlay::openOn(root.get()).size();
    }
    static QString text(const char* key) { return translated(QString::fromLatin1(key)); }

    std::shared_ptr<AccessModel> access;
    std::shared_ptr<UserModel> user;
    std::shared_ptr<StoreModel> store;
    std::unique_ptr<AppRoot> root;
};

}  // namespace app::testing
