#pragma once

// The choice of the app's own advertisements: which items of a placement
// target the current user, which one a placement shows now, and the records
// of ad-network units.
//
// The items come from the web contents' store of the current language
// (`WebContents::adsByLanguage`, filled by the ads loader). The rotation
// reads the placement's counts of the content counters: the display count
// (`shownCount`, grows with every display started) moves it on, the open
// count (`openCount`, displays on screen now) keeps a shown placement from
// being picked again. Nothing here changes a count; the banner and the
// content preparation do (`dialogOpened`, `dialogClosed`, `dialogShownOnce`).
// UI thread only.

#include "backend/web_contents.h"
#include "foundation/json.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace app {

// Who the advertisements are for: `UserModel.userStatus` and the admin role.
struct AdViewer {
    QString status = QStringLiteral("free");
    bool isAdmin = false;
};

// Ad-network unit id to {"timestamp": epoch milliseconds} of its last
// failure. This client shows no ad-network items, so nothing adds entries;
// the table is read by the selection, the hub report and the home screen.
using FailedAdUnits = QHash<QString, Json>;

// Whether `item` is shown to a viewer: the "admin" target needs an admin,
// "admin_exclude" keeps admins out, an ad-network unit that failed less than
// 20 seconds before `now` is skipped, and the targets must name the status.
bool isAdEligible(const ContentItem& item, const AdViewer& viewer, const FailedAdUnits& failed, const QDateTime& now);

struct AdSelectionSources {
    // The store by language; none before the web contents exist.
    std::function<const QHash<QString, AdPlacementStore>*()> adsByLanguage;
    std::function<QString()> currentLanguage;
    // The viewer of the root navigator's context; none without a usable
    // context, which reads as a free user who is no admin.
    std::function<std::optional<AdViewer>()> viewer;
    std::function<void(const ContentItem& item)> precache;
    std::function<QDateTime()> now;
    // Shows a picked item as a pop-up over the window.
    std::function<void(const QString& placement, const ContentItem& item)> showPopup;
};

class AdSelection final : public AdPlacements {
public:
    explicit AdSelection(AdSelectionSources sources);

    // The placement's items of the current language that target the viewer, in delivery order.
    QList<ContentItem> targetedAdsForPlacement(const QString& placement) const;
    // The weighted rotation over the placement's display count; none while
    // the placement is on screen (unless `pickWhileOpen`) or nothing targets
    // the viewer. Starts the fetch of the chosen item's picture, and of the
    // follow-up item's when the chosen one is at the last slot of its share.
    std::optional<ContentItem> pickAdForPlacement(const QString& placement, bool excludeAdmob,
                                                  bool pickWhileOpen) override;
    // The first ad-network item of the placement; none while it is on screen.
    std::optional<ContentItem> pickFirstAdForPlacement(const QString& placement) const;
    // Whether a display of the placement is open now.
    bool hasAdsForPlacement(const QString& placement) const override;
    void showBanner(const QString& placement, const ContentItem& item) override;
    int adPopupCount() const override;

    FailedAdUnits& failedAdUnits() { return failedAdUnits_; }
    const FailedAdUnits& failedAdUnits() const { return failedAdUnits_; }
    // The failed units as the hub report sends them ("failed_admob_ids").
    Json failedAdUnitIds() const;
    // Unit id to when it was last shown; emptied whenever a configuration is applied.
    QHash<QString, QDateTime>& shownAdUnits() { return shownAdUnits_; }
    void clearShownAdUnits() { shownAdUnits_.clear(); }

private:
    AdViewer viewer() const;

    AdSelectionSources sources_;
    FailedAdUnits failedAdUnits_;
    QHash<QString, QDateTime> shownAdUnits_;
};

// The advertisement pop-ups on screen now; guided tours wait while it is 1 or more.
int& openAdPopupCount();

}  // namespace app
