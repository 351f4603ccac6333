// The diagnostics panel's source switch in the running app: the backend's
// re-check steps, the registered settings and configuration, and the secure
// account registered for the new app id.
#include "connection/diagnostics.h"

#include "backend/backend_services.h"
#include "backend/config_service.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"

namespace app {

SourceSwitchHooks registeredSourceSwitchHooks()
{
    SourceSwitchHooks hooks;
    hooks.reload = withBackendRecheckHooks({});
    hooks.appContext = hooks.reload.appContext;
    hooks.reload.refreshConfig = []() -> QCoro::Task<> {
        const auto config = ServiceLocator::instance().readyOrNull<ConfigService>();
        if (!config)
            co_return;
        // A source the backend refuses fails the switch, so no saved copy
        // of the old source's configuration stands in for it.
        RefreshConfigOptions options;
        options.useSavedCopyOnError = false;
        const RefreshOutcome outcome = co_await config->refreshConfig(std::move(options));
        if (!outcome.succeeded())
            std::rethrow_exception(outcome.error);
    };
    hooks.settings = [] { return ServiceLocator::instance().readyOrNull<SettingsStore>(); };
    hooks.config = [] { return ServiceLocator::instance().readyOrNull<ConfigService>(); };
    hooks.useSecureAccount = [](const QString& appId) {
        ServiceLocator::instance().get<SecureSettings>()->useOptions(SecureStorageOptions::forApp(appId));
    };
    return hooks;
}

}  // namespace app
