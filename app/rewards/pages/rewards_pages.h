#pragma once

namespace app {

class AppRoot;

// The rewards' routes on the app root: "couponCenter" and "redeem" (the
// coupon centre on its first or its store-credit tab), "shareHistory" and
// "refer".
void registerRewardsPages(AppRoot& root);

}  // namespace app
