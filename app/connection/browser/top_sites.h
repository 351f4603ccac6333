#pragma once

// The top-sites catalogue: the backend's "top-sites" contents filtered for
// this app and channel, grouped by category (promoted sites also under
// "featured", once per title and link), kept per language on the locale
// model; and the measures of the featured tiles. UI-free; UI thread only.

#include "backend/session_end.h"
#include "backend/web_contents.h"
#include "foundation/config_values.h"
#include "foundation/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace app {

class ApiClient;
class LocaleModel;
class RemoteImages;

// The name "featured" lists the promoted sites.
inline constexpr auto featuredCategory = "featured";

// A site's identity among the featured ones: its title followed by its link.
QString topSiteKey(const Json& site);

struct TopSitesAudience {
    QString appId;
    QString channel;
};

// The catalogue of `items`: a map from category to its sites in delivery
// order. An item naming apps that are not this one, or excluding this
// channel (by name or wildcard, case-sensitive), is left out. Each stored
// site has its logo resolved through the content proxy, its first link (or
// null when "field_links" is not a text), its title as plain text and its
// body's links rewritten.
Json groupTopSites(const Json& items, const TopSitesAudience& audience, const ContentLinkBases& bases);

// Loads the logos of the first `count` sites of every category into `images`.
void precacheTopSiteLogos(const Json& catalogue, int count, RemoteImages& images);

// How featured tiles share a row `width` points wide: n = max(floor(w / 50)
// - 1, 5) tiles 8 points apart, each (w - 8 (n - 1)) / n wide.
struct FeaturedTileLayout {
    int perRow;
    double tileWidth;
};
FeaturedTileLayout featuredTileLayout(double width);

// Fetches with `client` (none loads nothing) the catalogue of the model's language into
// `LocaleModel::topSitesByLanguage` when it is due (never while a load runs;
// without `force` only when never loaded or announced newer), then tells
// the model's listeners and precaches as many logos of each category as
// "top_sites_precache_images" of `values` says into `images` (none
// precaches nothing). The sites are those of `audience`. A failure goes to
// the common error handling; the map keeps what was filled.
QCoro::Task<> loadTopSites(std::shared_ptr<ApiClient> client, LocaleModel& model, SessionEndSource session,
                           RemoteImages* images, TopSitesAudience audience, ConfigValueSource values,
                           bool force = false);

}  // namespace app
