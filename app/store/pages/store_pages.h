#pragma once

namespace app {

class AppRoot;

// The store's routes on the app root: "store", "paymentPending" and
// "paymentStatus", each page built from its route's arguments.
void registerStorePages(AppRoot& root);

}  // namespace app
