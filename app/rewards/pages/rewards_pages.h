#pragma once

#include "rewards/rewards_page_services.h"

#include <functional>

namespace app {

class AppRoot;
class RemoteImages;

// The rewards' routes on the app root: "couponCenter" and "redeem" (the
// coupon centre on its first or its store-credit tab), "shareHistory" and
// "refer". The pages' HTML loads its images through the cache `images` gives
// when a page is built (none: they fail). What the pages reach of the app
// they ask `services` for.
void registerRewardsPages(AppRoot& root, std::function<RemoteImages*()> images, RewardsPageServices services);

}  // namespace app
