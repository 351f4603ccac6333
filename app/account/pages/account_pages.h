#pragma once

#include "account/phone_country.h"
#include "foundation/config_values.h"

#include <QString>

#include <functional>

namespace app {

class AppRoot;

// Puts the account pages on the root: "account", "accountManage", "login",
// "code", "register", "unbind" and "recoverUsername"; and the deletion behind the menu's "deleteAccount".
// The account page and the account menu ("accountMenu") offer the deletion
// while the switch "acc_deletion_status" of `featureEnabled` is on. The phone inputs of the pages start from the region
// `localeRegion` gives when the page is built.
void registerAccountPages(AppRoot& root, FeatureSwitches featureEnabled,
                          std::function<QString()> localeRegion = &systemLocaleRegion);

}  // namespace app
