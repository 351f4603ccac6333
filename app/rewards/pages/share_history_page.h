#pragma once

// The page of "shareHistory": the points history as a table of date,
// activity (with a tag leading to the card an activity produced) and
// points. It fetches when it opens for a signed-in user and after each
// sign-in while open, never merely because the account model notified.
// Objects: "shareHistory" (the page), "history_loading", "history_table",
// per row "history_date_<n>", "history_activity_<n>", "history_points_<n>"
// and "history_card_<n>" (n from 0).

#include "rewards/rewards_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/json.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_page.h"

class QGridLayout;
class QProgressBar;

namespace app {

class PageFrame;

// The activity text of one history entry: its activity key (with the
// entry's reward type first), filled with the entry's values and the
// status, reward type, item and amount texts, the amount in the app
// language `language`.
QString historyActivityText(const Json& entry, const QString& language);
// The status of an entry through "<activity>_<status>", else the status;
// "not_applicable" translated without one.
QString historyStatusText(const Json& entry);

class ShareHistoryPage final : public AppPage {
    Q_OBJECT

public:
    // A gift card's page opens on `context`.
    ShareHistoryPage(RewardsPageServices services, ContextPointer context, ApiHostActions hostActions = {},
                     QWidget* parent = nullptr);
    bool reloadNeeded() const { return reloadNeeded_; }
    void retranslate() override;

private:
    void onDependenciesChanged();
    void rebuild();

    RewardsPageServices services_;
    ContextPointer context_;
    PageFrame* frame_ = nullptr;
    QProgressBar* loading_ = nullptr;
    QGridLayout* table_ = nullptr;
    bool reloadNeeded_ = false;
    bool signedIn_ = false;
};

}  // namespace app
