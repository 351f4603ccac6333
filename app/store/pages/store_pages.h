#pragma once

#include "foundation/navigation_context.h"
#include "foundation/targeting.h"
#include "store/store_page_services.h"

#include <functional>

namespace app {

class AppRoot;
class RemoteImages;

// The store's routes on the app root: "store", "paymentPending" and
// "paymentStatus", each page built from its route's arguments over
// `services`; the payment instructions' images load through the cache
// `images` gives; the store and my-plans pages offer upgrades by
// `targeting`'s review mode.
void registerStorePages(AppRoot& root, StorePageServices services, std::function<RemoteImages*()> images,
                        TargetingSources targeting);

// The account page's status card and its plans section: fills the two
// slots of `accountPageSections` with `AccountStatusCard` and
// `MyPlansContent`, whose upgrade actions follow `targeting`; both are made
// over the services `services` gives and open their routes on the context
// `context` gives when they are made (none: nowhere).
void fillAccountPageSections(std::function<StorePageServices()> services, TargetingSources targeting,
                             std::function<ContextPointer()> context);

}  // namespace app
