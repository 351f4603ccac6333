#pragma once

#include <functional>

namespace app {

class AppRoot;
class RemoteImages;

// The store's routes on the app root: "store", "paymentPending" and
// "paymentStatus", each page built from its route's arguments; the payment
// instructions' images load through the cache `images` gives.
void registerStorePages(AppRoot& root, std::function<RemoteImages*()> images);

// The account page's status card and its plans section: fills the two
// slots of `accountPageSections` with `AccountStatusCard` and
// `MyPlansContent`.
void fillAccountPageSections();

}  // namespace app
