#pragma once

// The top-sites panel: the catalogue of the current language by category,
// the theme's header (bookmarks or the search bar), the header
// advertisement, and the two check boxes. It is the page of the route
// "topSites" and, opened on connect, a modal overlay over the home screen
// that closes its own overlay after a 30-second countdown unless the user
// keeps it open. Whatever lies above it (a dialog it opened) stays.
//
// A redraw updates what changes (countdown, check boxes, the catalogue when
// the model or the category changed) and picks the header advertisement;
// while items are due but none was picked, one single-shot retry of 500 ms
// per panel asks again.
//
// Objects: "top_sites_panel", "top_sites_progress", "top_sites_empty",
// "top_sites_refresh", "top_sites_categories", "top_sites_category"
// (property "category", "selected"), "top_site_tile" and
// "top_site_featured_tile" (property "title"), "top_sites_ad",
// "top_sites_stay_open", "top_sites_countdown", "top_sites_show_on_connect",
// "top_sites_more".

#include "backend/session_end.h"
#include "backend/web_contents.h"
#include "connection/widgets/home_parts.h"
#include "foundation/config_values.h"
#include "foundation/ui_timer.h"
#include "foundation/widgets/app_page.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace app {

class ApiClient;
class AppRoot;
class RemoteImages;
class SettingsStore;
class UiTimer;

struct TopSitesPanelServices {
    std::shared_ptr<SettingsStore> settings;
    // The placement "top_sites_header"; nothing gives none.
    std::shared_ptr<AdPlacements> placements;
    // The view of an advertisement item; `changed` asks for a redraw.
    AdViewFactory adView;
    // The catalogue load; `loadTopSites` with `client` over the app's locale model when empty.
    std::function<QCoro::Task<>(bool force)> load;
    // The API client of that load, asked at each load; none loads nothing.
    std::function<std::shared_ptr<ApiClient>()> client;
    // The analytics events of the check boxes; nothing logs none.
    std::function<void(const QString& name, const Json& parameters)> logEvent;
    // The session that a load refused for an invalid session ends.
    SessionEndSource session;
    // The cache of the sites' logos and of the load's precaching, asked at
    // each draw and load; none shows and precaches no logos.
    std::function<RemoteImages*()> images;
    // The timers of the dismiss countdown and the advertisement's retry.
    UiTimerFactory timers;
    // The run's context; its app id and channel pick the sites of the load.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
    // The context the sites and the "more" link open on; none opens none.
    ContextPointer context;
    // The configuration's values: the "more" link, the header's switches and
    // address pattern, and the load's precache count. Empty: no "more" link.
    ConfigValueSource configValue;
};

class TopSitesPanel final : public AppPage {
    Q_OBJECT

public:
    TopSitesPanel(bool openedOnConnect, TopSitesPanelServices services, QWidget* parent = nullptr);
    ~TopSitesPanel() override;

    void retranslate() override;
    void startDismissCountdown();
    // The check box's new state (ticked: do not show again); nothing toggles.
    void setShowOnConnect(std::optional<bool> boxValue);
    void setStayOpen(std::optional<bool> value);
    void selectCategory(const QString& category);
    QCoro::Task<> refresh();

    int secondsLeft() const { return secondsLeft_; }
    bool counting() const;
    const QString& selectedCategory() const { return selectedCategory_; }

private:
    QCoro::Task<> runLoad(bool force);
    QCoro::Task<> checkMoreLink();
    void redraw();
    void pickHeaderAd();
    void rebuildCatalogue();
    void tick();
    void closeOwnOverlay();

    const bool openedOnConnect_;
    TopSitesPanelServices services_;
    bool showOnConnect_ = true;
    bool stayOpen_ = false;
    QString dontShowLabelKey_ = QStringLiteral("not_show_sites_again_on_connect");
    int secondsLeft_ = 30;
    std::unique_ptr<UiTimer> dismissTimer_;
    std::unique_ptr<UiTimer> adRetry_;
    QString selectedCategory_ = QStringLiteral("featured");
    std::optional<ContentItem> headerAd_;
    bool loading_ = false;
    bool moreLinkAvailable_ = false;

    QLabel* title_;
    QProgressBar* progress_;
    QWidget* empty_;
    QWidget* catalogue_;
    QVBoxLayout* categories_;
    QVBoxLayout* sites_;
    QVBoxLayout* adSlot_;
    QPointer<QWidget> adView_;
    QCheckBox* stayOpenBox_;
    QLabel* countdown_;
    QCheckBox* showOnConnectBox_;
    QPushButton* more_;
};

// Opens the panel on connect as a modal overlay over `home`'s window, over
// `services` (the app gives `appTopSitesPanelServices`, as the page of
// "topSites" has).
void openTopSitesDialog(QWidget* home, TopSitesPanelServices services);

// Installs the builder of "topSites" (the panel without countdown) on `root`.
void registerTopSitesPage(AppRoot& root);

}  // namespace app
