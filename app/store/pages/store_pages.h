#pragma once

namespace app {

class AppRoot;

// The store's routes on the app root: "store", "paymentPending" and
// "paymentStatus", each page built from its route's arguments.
void registerStorePages(AppRoot& root);

// The account page's status card and its plans section: fills the two
// slots of `accountPageSections` with `AccountStatusCard` and
// `MyPlansContent`.
void fillAccountPageSections();

}  // namespace app
