#pragma once

// What the store's pages, cards and dialogs reach of the app's services.
// Each provider is asked where it is used, so a service that is not ready
// when a page is built is still found later; one left empty, or not ready,
// skips its step. The registration (appStorePageServices) fills them over
// the service locator, a test with its own objects.

#include "foundation/app_context.h"
#include "foundation/config_values.h"

#include <functional>
#include <memory>

namespace app {

class AnalyticsService;
class ConfigService;
class SettingsStore;
class UserModel;
class VpnControl;

struct StorePageServices {
    // The account model whose user, token and coupons the pages read and
    // refresh after a payment or a plan switch.
    std::function<std::shared_ptr<UserModel>()> user;
    // Where the checkout, payment and plan switch events are logged.
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
    // Where the store page keeps how often it showed the VIP pop-up.
    std::function<std::shared_ptr<SettingsStore>()> settings;
    // The configuration the store page refreshes as it opens.
    std::function<std::shared_ptr<ConfigService>()> config;
    // The connection a switch to a used-up plan turns off.
    std::function<std::shared_ptr<VpnControl>()> vpn;
    // The remote configuration's values: the store's limits, notice and
    // switches, the payment methods and inquiry link, whether upgrades are
    // offered and the HTML test of the payment instructions.
    ConfigValueSource configValue;
    // The run's context: the app whose orders may be upgraded, whether the
    // screen is a large one and the language of the amounts.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
};

}  // namespace app
