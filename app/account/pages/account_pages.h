#pragma once

namespace app {

class AppRoot;

// Puts the account pages on the root: "account", "accountManage", "login",
// "code", "register", "unbind" and "recoverUsername"; and the deletion behind the menu's "deleteAccount".
void registerAccountPages(AppRoot& root);

}  // namespace app
