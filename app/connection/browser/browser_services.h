#pragma once

// The browser's services in the running app, over the registered ones: the
// one bookmark store, the site-logo source, and what the bookmark lists and
// the top-sites panel are given. UI thread only.

#include "connection/browser/browser_widgets.h"
#include "connection/browser/top_sites_panel.h"

#include <memory>

namespace app {

class BookmarkStore;
class ServiceLocator;
class SiteLogoSource;

// A source over the registered API client (none yet: every logo missing).
std::shared_ptr<SiteLogoSource> siteLogoSource();

// The registered store, made and registered on first use over the settings,
// the configured "bookmark_default" and `siteLogoSource`.
std::shared_ptr<BookmarkStore> bookmarkStore();

// `bookmarkStore`, the registered analytics, asked at each tap, and the
// registered configuration's values; a tapped bookmark opens on `context`.
BookmarkListServices appBookmarkListServices(ContextPointer context);

// Registers `views` as the header advertisement's view of every top-sites
// panel the app opens; without it the panels show none.
void registerTopSitesAdViews(ServiceLocator& locator, AdViewFactory views);

// The registered settings and placements, the registered header
// advertisement view, the registered API client and analytics, asked when
// used, and the registered configuration's values; the sites open on
// `context`.
TopSitesPanelServices appTopSitesPanelServices(ContextPointer context);

}  // namespace app
