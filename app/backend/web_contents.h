#pragma once

// Web contents: the lists of content items (advertisements, tours, FAQ
// entries, top sites) that the backend's content management delivers per
// type and language, the rewriting of their links towards the content proxy
// of the API host or the official web site, the advertisement store by
// placement, and the browser's default bookmarks. Everything here runs on the
// UI thread.

#include "backend/api_client.h"
#include "backend/remote_images.h"
#include "foundation/app_context.h"
#include "foundation/json.h"
#include "foundation/navigation_context.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class DelayTimer;
class SettingsStore;

// A content item as the backend delivers it (a JSON object).
using ContentItem = Json;

// The backend's content lists of `type` ("ads", "tour", "faq", "top-sites")
// in `language`. With `normaliseLanguage` the language travels with "-" for
// "_" ("zh-hans"); a 404 for such a code is asked once more with the code as
// it is. Throws ApiException for an error result; a list that cannot be read
// gives no items.
QCoro::Task<Json> fetchWebContents(ApiClient& client, QString language, QString type, bool normaliseLanguage = true,
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The common road of a per-language content load: when `type` is due for
// `language` (never loaded, announced newer by the server, or older than
// `minInterval`), fetches it with the in-flight flag set, hands the items to
// `store` and only then records the fetch. True when stored; a failure is
// logged and gives false.
QCoro::Task<bool> loadDueContents(ApiClient& client, QString type, QString language,
                                  std::chrono::milliseconds minInterval,
                                  std::optional<std::chrono::milliseconds> timeout,
                                  std::function<void(const Json& items)> store);

// Where content links lead.
struct ContentLinkBases {
    // The API host (on a message-transport host the fastest HTTP host); may be empty.
    QString apiBase;
    // The configuration's "official_web_domain"; may be empty.
    QString officialWebDomain;
    // The current language code ("zh_hans").
    QString language;

    // The bases of the running app: the registered host discovery and
    // configuration, and the locale model (filled in by the backend's
    // registration).
    static ContentLinkBases current();
};

// The API base of content links: the current host, or on a message-transport
// host ("kiv") the fastest HTTP host, empty when there is none.
QString contentApiBase(const QString& currentTransport, const QString& currentHost,
                       const std::function<std::optional<QString>()>& fastestHttpHost);

// Rewrites root-relative ("/x") and "internal:" links of a content value:
// page links prefer the official web site (unless `preferOfficialSite` is
// off while an API host is known), images and "internal:" sources come
// through the API host's content proxy. Protocol-relative links ("//cdn/x")
// stay as they are. In plain mode the value is first read as HTML text
// (tags dropped, character references decoded). A value that is not text
// is rewritten in its text form; null gives nothing.
std::optional<QString> rewriteContentLinks(const Json& value, const ContentLinkBases& bases, bool html = false,
                                           bool preferOfficialSite = true);
std::optional<QString> rewriteContentLinks(const Json& value, bool html = false, bool preferOfficialSite = true);

// The normalised copy of an advertisement item, or nothing for an item of
// an unknown type or one whose numbers or sets cannot be read. "admob"
// items are normalised too (the caller drops them).
std::optional<ContentItem> normaliseAdItem(const ContentItem& item, const ContentLinkBases& bases);

// A "field_extra_config" value: the object of its JSON text, which may be
// HTML-escaped; {} when it does not decode to an object.
Json decodeExtraConfig(const Json& value);

// An item's "|"-separated set field as a list; empty entries are kept.
QStringList contentSet(const ContentItem& item, const char* key);

// Placement name to the advertisement items listed under it, in delivery order.
using AdPlacementStore = QHash<QString, QList<ContentItem>>;

// The advertisement choice and views of the rewards subsystem: which item of
// a placement is due now, and the banner that shows it.
class AdPlacements {
public:
    virtual ~AdPlacements() = default;
    // The item of `placement` to show now, or nothing when none is due;
    // picking precaches the item's image. `forced` picks even before the
    // placement's rotation is due.
    virtual std::optional<ContentItem> pickAdForPlacement(const QString& placement, bool nonAdNetworkOnly,
                                                          bool forced) = 0;
    // Whether the placement has items at all (though none may be due now).
    virtual bool hasAdsForPlacement(const QString& placement) const = 0;
    // Shows the item's banner in the window's overlay.
    virtual void showBanner(const QString& placement, const ContentItem& item) = 0;
    // The advertisement pop-ups shown now.
    virtual int adPopupCount() const = 0;
};

// Until the rewards subsystem brings its picker and banner: nothing is due,
// nothing is shown.
class NoAdPlacements final : public AdPlacements {
public:
    std::optional<ContentItem> pickAdForPlacement(const QString&, bool, bool) override { return std::nullopt; }
    bool hasAdsForPlacement(const QString&) const override { return false; }
    void showBanner(const QString&, const ContentItem&) override {}
    int adPopupCount() const override { return 0; }
};

// What the web contents reach outside the backend client. Every hook is optional.
struct WebContentsHooks {
    // The run's context; an item not meant for its build is left out.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
    std::function<QString()> currentLanguage;
    std::function<ContentLinkBases()> linkBases;
    std::function<AdPlacements*()> placements;
    std::function<RemoteImages*()> images;
    // "ads_cache_attempts" of the configuration.
    std::function<int()> adsCacheAttempts;
    std::shared_ptr<DelayTimer> timer;
    // The navigation context the content is shown over; while none is
    // mounted no image is precached and no content item is prepared.
    std::function<ContextPointer()> context;
};

// The advertisement store of every language and its loads.
class WebContents {
public:
    WebContents(std::shared_ptr<ApiClient> client, WebContentsHooks hooks);

    // Loads the advertisements of `language` (default the current one) when
    // they are due: never loaded, announced newer by the server, or older
    // than 6 hours. The store of the language is replaced only by a complete
    // new list; an item that cannot be read is skipped. True when the
    // current language's items were loaded; never throws.
    QCoro::Task<bool> loadAds(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                              std::optional<QString> language = std::nullopt);

    // Picks (and so precaches) the advertisement of every placement of the current language.
    void prefetchLanguageContents();
    // Loads the item's image into the remote-image cache (images only, while
    // the app has a navigator context).
    void precacheContentImage(const ContentItem& item);
    // Shows the due advertisement of `placement` once its image is cached,
    // while the context that asked is still mounted.
    QCoro::Task<> prepareContentItem(QString placement);

    const QHash<QString, AdPlacementStore>& adsByLanguage() const { return adsByLanguage_; }

private:
    QString currentLanguage() const;

    std::shared_ptr<ApiClient> client_;
    WebContentsHooks hooks_;
    QHash<QString, AdPlacementStore> adsByLanguage_;
};

// The browser's bookmarks: the stored list "bookmarks" (objects only), or,
// when none was ever stored, the configured defaults ("bookmark_default");
// each bookmark holds "title", "link" and "logo".
Json loadBookmarks(SettingsStore& settings, const Json& configuredDefaults);

}  // namespace app
