#pragma once

// The ground of the rewards' widget tests: testing/backend in-process (real
// HTTPS), alice signed in on a real user model, a real app root with its
// navigation context, "checkin_status" on, and helpers that find the
// dialogs and their texts.
#include "account/access_model.h"
#include "account/user_model.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/startup.h"
#include "foundation/startup_loads.h"
#include "foundation/user_account.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/root_navigation_context.h"
#include "rewards/model/rewards_records.h"

#include "backend_fixture.h"
#include "harness/fake_platform.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>

namespace app::testing {

inline const QString aliceToken = QStringLiteral("test-token-alice-0001");

class RewardsWidgetFixture : public BackendFixture {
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
        registerReady(user);
        registerReady(std::static_pointer_cast<UserAccount>(user));
        AppModels::instance().setUserFactory([this] { return user; });
        RefreshUserOptions options;
        options.token = aliceToken;
        run(user->refreshUser(std::move(options)));
        ASSERT_TRUE(user->isSignedIn());
        config.insert(QStringLiteral("checkin_status"), QStringLiteral("1"));
        setConfigValueSource([this](const QString& key) -> std::optional<Json> {
            if (!config.contains(key))
                return std::nullopt;
            return toJson(config.value(key));
        });
        root = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>());
        root->setPageBuilder(QStringLiteral("share"), [](const PageRequest&) -> QWidget* {
            auto* page = new QLabel(QStringLiteral("share page"));
            page->setObjectName(QStringLiteral("share_page"));
            return page;
        });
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
        setCurrentContextSource({});
        setConfigValueSource({});
        setCheckinRefetchTime(std::nullopt);
        resetStartupCompletion();
        AppModels::instance().reset();
        user.reset();
        access.reset();
        BackendFixture::TearDown();
    }
    // The dialog of that name on top, once shown.
    ModalOverlay* dialogNamed(const char* name) const
    {
        ModalOverlay* found = nullptr;
        waitUntil([&] {
            for (ModalOverlay* overlay : ModalOverlay::openOn(root.get()))
                if (overlay->findChild<QWidget*>(QString::fromLatin1(name)))
                    found = overlay;
            return found != nullptr;
        });
        return found;
    }
    static QString labelText(const QWidget* in, const char* name)
    {
        const auto* label = in ? in->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return label ? label->text() : QString();
    }
    static QStringList lines(const QWidget* in)
    {
        QStringList texts;
        for (const QLabel* label : in->findChildren<QLabel*>(QStringLiteral("popup_line")))
            texts.append(label->text());
        return texts;
    }
    void closeDialogs()
    {
        for (ModalOverlay* overlay : ModalOverlay::openOn(root.get()))
            overlay->close(std::nullopt);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static QString text(const char* key) { return translated(QString::fromLatin1(key)); }

    // The remote configuration the pages read.
    QHash<QString, QString> config;
    std::shared_ptr<AccessModel> access;
    std::shared_ptr<UserModel> user;
    std::unique_ptr<AppRoot> root;
};

}  // namespace app::testing
