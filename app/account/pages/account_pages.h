#pragma once

namespace app {

class AppRoot;

// Puts the account pages on the root: "account", "accountManage", "login",
// "code", "register", "unbind" and "recoverUsername"; the deletion behind the menu's "deleteAccount";
// and the remaining-time chip into the home screen's status row.
void registerAccountPages(AppRoot& root);

}  // namespace app
