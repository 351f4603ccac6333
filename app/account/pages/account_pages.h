#pragma once

#include "account/phone_country.h"

#include <QString>

#include <functional>

namespace app {

class AppRoot;

// Puts the account pages on the root: "account", "accountManage", "login",
// "code", "register", "unbind" and "recoverUsername"; and the deletion behind the menu's "deleteAccount".
// The phone inputs of the pages start from the region `localeRegion` gives
// when the page is built.
void registerAccountPages(AppRoot& root, std::function<QString()> localeRegion = &systemLocaleRegion);

}  // namespace app
