#pragma once

#include "harness/app_test_fixture.h"
#include "harness/recording_analytics.h"
#include "shared_backend.h"

#include "backend/api_client.h"
#include "foundation/config_values.h"

#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <memory>

namespace app {
class LocaleModel;
}

namespace app::testing {

// A test against the shared backend: ready settings, the app context of a
// fixed build, recorded analytics, a healthy static host on the backend and
// an API client that trusts its CA. The clock stands after the stamps of
// the backend's data, so that its "last_modified" times are old news.
class BackendFixture : public AppTestFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    static SharedBackend& backend() { return sharedBackend(); }

    // Runs the event loop until `done` holds, at most `limitMs` (a bound
    // against a hang, not a timing assert).
    static bool waitUntil(const std::function<bool()>& done, int limitMs = 10'000);

    std::vector<Json> events(const QString& name) const;

    std::shared_ptr<RecordingAnalytics> analyticsClient = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<AnalyticsService> analytics;
    std::shared_ptr<StaticApiHosts> hosts = std::make_shared<StaticApiHosts>();
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<ApiClient> client;
    // Called when a reply's "last_modified" announces a newer configuration.
    std::function<void()> onNewerConfigStamp;
    // The locale model the client's failure texts are told in; the App's
    // own while none is set.
    std::shared_ptr<LocaleModel> requestLocale;
    // The configuration values the client was made with, as they stand when
    // it asks: every key absent while none is set.
    ConfigValueSource configValues;
};

}  // namespace app::testing
