#pragma once

#include "harness/app_test_fixture.h"
#include "harness/fake_navigation.h"
#include "harness/recording_analytics.h"

#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/clipboard_writer.h"
#include "foundation/link_launcher.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_services.h"
#include "foundation/route_opener.h"
#include "foundation/router.h"

namespace app::testing {

// The navigation fixture: a fake navigator standing at "/", a fake launcher,
// clipboard and neighbour services, the English tables and a recording
// analytics client behind the real analytics service.
class NavigationTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        completeStartup();
        settings_ = readySettings();
        registerReady(analyticsService_);
        // The App's locale model fills in the session's values the test sets.
        AppModels::instance().setLocaleFactory([this] {
            LanguageSources sources;
            sources.session = [this] { return session_; };
            return LocaleModel::create(sources);
        });
        AppModels::instance().reset();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        services_->launcher = launcher_;
        services_->clipboard = clipboard_;
    }

    void TearDown() override
    {
        AppModels::instance().setLocaleFactory({});
        AppModels::instance().reset();
        resetStartupCompletion();
        AppTestFixture::TearDown();
    }

    void open(const QString& name, OpenRouteOptions options = {})
    {
        run(openRoute(name, context_, std::move(options)));
    }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<AnalyticsService> analyticsService_ = std::make_shared<AnalyticsService>(analytics_);
    std::shared_ptr<FakeNavigationServices> services_ = std::make_shared<FakeNavigationServices>();
    // The navigator over `services_`.
    std::shared_ptr<FakeNavigationContext> context_ = std::make_shared<FakeNavigationContext>(services_);
    std::shared_ptr<FakeLinkLauncher> launcher_ = std::make_shared<FakeLinkLauncher>();
    std::shared_ptr<FakeClipboardWriter> clipboard_ = std::make_shared<FakeClipboardWriter>();
    // The session's values the App's locale model fills in; empty by default.
    SessionPlaceholders session_;
};

}  // namespace app::testing
