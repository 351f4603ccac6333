#pragma once

#include "rewards/ads/ad_banner.h"

namespace app {

class AdSelection;
struct BackendServiceOptions;
class ServiceLocator;

// Registers the advertisement selection as the app's `AdPlacements` (over
// the web contents' store, the account model and the remote-image cache,
// with its pop-ups over the app root) and hooks its unit records into the
// backend: the failed units go into host discovery's hub report, and every
// applied configuration empties the shown units. The user is targeted only
// while `options.context` gives a mounted view. Before the backend's
// services are registered.
void registerAdServices(ServiceLocator& locator, BackendServiceOptions& options);

// The registered selection once ready, else null.
AdSelection* registeredAdSelection();

// The banners' services over the service locator: the registered account
// model, analytics and selection, each looked up when it is used.
AdBannerServices appAdBannerServices();

}  // namespace app
