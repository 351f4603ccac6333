#pragma once

#include "foundation/config_values.h"

namespace app {

class AppRoot;

// Puts the account pages on the root: "account", "accountManage", "login",
// "code", "register", "unbind" and "recoverUsername"; and the deletion behind the menu's "deleteAccount".
// The account page and the account menu ("accountMenu") offer the deletion
// while the switch "acc_deletion_status" of `featureEnabled` is on.
void registerAccountPages(AppRoot& root, FeatureSwitches featureEnabled);

}  // namespace app
