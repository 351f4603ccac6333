#pragma once

#include "backend/update_services.h"

namespace app {

class AppRoot;

// The pages of self-update and the in-app messages on the app root: the
// version page for "about" and the inbox for "inAppMessage", both over
// `services` with the root's host actions.
void registerUpdatePages(AppRoot& root, UpdatePageServices services);

}  // namespace app
