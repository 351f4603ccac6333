#pragma once

#include "account/pages/account_page_services.h"
#include "account/phone_country.h"
#include "foundation/config_values.h"
#include "foundation/ui_timer.h"

#include <QString>

#include <functional>

class QWidget;

namespace app {

class AppRoot;

// Puts the account pages on the root: "account", "accountManage", "login",
// "code", "register", "unbind" and "recoverUsername"; and the deletion behind the menu's "deleteAccount".
// The account page and the account menu ("accountMenu") offer the deletion
// while the switch "acc_deletion_status" of `featureEnabled` is on. The phone inputs of the pages start from the region
// `localeRegion` gives when the page is built. The verification page's
// countdowns run on timers of `timers`. What the pages reach of the app
// they ask `services` for.
void registerAccountPages(AppRoot& root, AccountPageServices services, FeatureSwitches featureEnabled,
                          std::function<QString()> localeRegion, UiTimerFactory timers);

// The remaining-time chip over the registered account model and services;
// none before the model is ready.
QWidget* makeRegisteredRemainingChip();

}  // namespace app
