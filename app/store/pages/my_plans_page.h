#pragma once

// The user's plans: the enabled orders (the one in use marked, the upgrade
// actions under it), then the disabled ones in red. Choosing another
// enabled order asks for a confirmation and switches the account to it.
// `MyPlansContent` is the one widget; the route "myPlans" wraps it in a
// page frame with its title and tour, and the account page places it as
// its plans section (headed only under the default theme). UI thread only.

#include "foundation/api_host_status.h"
#include "foundation/navigation_context.h"
#include "foundation/route_records.h"
#include "foundation/targeting.h"
#include "foundation/widgets/app_page.h"
#include "store/store_page_services.h"

#include <QList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace app {

class AccessModel;
class PageFrame;

// Objects: "my_plans", "my_plans_heading", "my_plans_loading"; per order a
// row "plan_row_<oid>" holding "plan_radio", "plan_row_name",
// "plan_row_days", "plan_row_devices" and "plan_row_paid".
class MyPlansContent final : public QWidget {
    Q_OBJECT

public:
    // The orders are those of the user of `services`; the upgrade actions
    // under the order in use follow `targeting`'s review mode and open the
    // upgrade page on `context`.
    MyPlansContent(StorePageServices services, TargetingSources targeting, ContextPointer context,
                   QWidget* parent = nullptr);

    const std::optional<QString>& currentOid() const { return currentOid_; }
    const std::optional<QString>& pendingOid() const { return pendingOid_; }
    int deviceSessions() const { return deviceSessions_; }
    bool switching() const { return switching_; }

    void dependencyPass();
    // The confirmation, then the switch; nothing without a confirmation.
    QCoro::Task<> choose(Access access);
    QCoro::Task<> switchPlan();
    void retranslate();

private:
    // What one row shows, with the order its radio chooses.
    struct RowView {
        Access access;
        bool enabled = false;
        bool current = false;
        bool checked = false;
        // The upgrade actions follow the row.
        bool upgradeActions = false;
        QString name;
        QString days;
        QString devices;
        QString paid;
        QString colour;
        bool operator==(const RowView&) const = default;
    };

    // The rows again when what they show changed: the user and the orders
    // change often with nothing new in them (each opening refreshes both),
    // and a row built anew drops a press made on the old one before its
    // release.
    void rebuild();
    QList<RowView> rowViews(const AccessModel& access) const;
    QWidget* row(const RowView& view);

    bool refreshNeeded_ = false;
    bool wasSignedIn_ = false;
    bool switching_ = false;
    std::optional<QString> pendingOid_;
    std::optional<QString> currentOid_;
    StorePageServices services_;
    TargetingSources targeting_;
    ContextPointer context_;
    int deviceSessions_ = 0;

    QLabel* heading_ = nullptr;
    QProgressBar* loading_ = nullptr;
    QLabel* planHeader_ = nullptr;
    QLabel* paidHeader_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QList<RowView> shown_;
};

// The days left of an order as the list shows them: whole days and "+"
// for a remainder.
QString planDaysText(qint64 seconds);

// The page of the route "myPlans".
class MyPlansPage final : public AppPage {
    Q_OBJECT

public:
    MyPlansPage(StorePageServices services, TargetingSources targeting, ContextPointer context,
                ApiHostActions hostActions = {}, QWidget* parent = nullptr);
    MyPlansContent* content() const { return content_; }
    void retranslate() override;

private:
    PageFrame* frame_ = nullptr;
    MyPlansContent* content_ = nullptr;
};

}  // namespace app
