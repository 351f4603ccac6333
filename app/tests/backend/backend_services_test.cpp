// The backend services in the service locator: the API client over the
// registered fetch registry, reading configuration values from the
// configuration service registered after it.
#include "backend/backend_services.h"

#include "harness/app_test_fixture.h"

#include "backend/api_client.h"
#include "backend/config_service.h"
#include "foundation/launch_params.h"
#include "foundation/fetch_registry.h"
#include "foundation/service_locator.h"

namespace app::testing {
namespace {

class BackendServicesTest : public AppTestFixture {};

TEST_F(BackendServicesTest, RegistersTheClientAndTheConfigurationItReads)
{
    readySettings();
    ServiceLocator& locator = ServiceLocator::instance();
    auto registry = std::make_shared<FetchRegistry>();
    locator.registerInstance(registry);
    registerBackendServices(locator);
    run(locator.allReady());

    const auto client = locator.get<ApiClient>();
    const auto config = locator.get<ConfigService>();
    ASSERT_TRUE(client && config);
    EXPECT_EQ(&client->registry(), registry.get());
    config->applyConfig(Json{{"config", {{"req_append_clipboard_data", "source"}}}}, QStringLiteral("en"), false,
                        std::nullopt);
    EXPECT_EQ(config->configValue(QStringLiteral("req_append_clipboard_data")), Json("source"));
    mergeLaunchParams({{QStringLiteral("source"), QStringLiteral("clip")}});
    EXPECT_EQ(client->clipboardRequestParams(), Json({{"source", "clip"}}));
    clearLaunchParams();
}

}  // namespace
}  // namespace app::testing
