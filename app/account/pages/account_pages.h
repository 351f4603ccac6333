#pragma once

namespace app {

class AppRoot;

// Puts the account forms on the root: "login", "unbind" and "recoverUsername".
void registerAccountPages(AppRoot& root);

}  // namespace app
