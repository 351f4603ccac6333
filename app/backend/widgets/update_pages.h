#pragma once

namespace app {

class AppRoot;

// The pages of self-update and the in-app messages on the app root: the
// version page for "about" and the inbox for "inAppMessage", both over the
// registered services.
void registerUpdatePages(AppRoot& root);

}  // namespace app
