#pragma once

// The two ways into the plan upgrade page that other pages show: the
// actions row under the order in use on the my-plans page, and the shortcut
// in the store page's title bar. Both exist only while upgrades are on
// (configuration "plan_upgrade_status", on when missing) and the store is
// not under review; otherwise they take no space.

#include "foundation/navigation_context.h"
#include "foundation/route_records.h"
#include "foundation/targeting.h"
#include "store/store_page_services.h"

#include <QPushButton>
#include <QWidget>

#include <functional>

namespace app {

class AccessModel;
class UserModel;

// Upgrades are offered: "plan_upgrade_status" of `values` on (or missing)
// and no review by `targeting`.
bool upgradesOffered(const ConfigValueSource& values, const TargetingSources& targeting);
// The order is the user's order in use, of the app `appId`.
bool isCurrentOrderOfThisApp(const Access& access, const QString& userOid, const QString& appId);

// The label of both entries.
QString upgradeEntryLabel();

// A filled button of at least 140 x 45: the icon and the label, in the
// theme's colours.
class PageIconButton final : public QPushButton {
    Q_OBJECT

public:
    PageIconButton(int codePoint, const QString& label, std::function<void()> action, QWidget* parent = nullptr);
};

// Under the order in use: "add_device_btn" (the upgrade page with the
// order's pid and one device more) and the upgrade button, both opening on
// `context`, while the configuration of `services` offers upgrades.
// Objects: "upgrade_actions_row", "add_device_btn", "plan_upgrade_button".
class UpgradeActionsRow final : public QWidget {
    Q_OBJECT

public:
    UpgradeActionsRow(const StorePageServices& services, Access access, QString userOid,
                      const TargetingSources& targeting, ContextPointer context, QWidget* parent = nullptr);
    // Whether the row shows for this order.
    static bool shownFor(const StorePageServices& services, const Access& access, const QString& userOid,
                         const TargetingSources& targeting);
};

// The store's title-bar button to the upgrade page on `context`; shown while an enabled
// order of the access model is the order of this app in use by the user of
// `services`. Object: "upgrade_shortcut".
class UpgradeShortcutButton final : public QPushButton {
    Q_OBJECT

public:
    UpgradeShortcutButton(StorePageServices services, TargetingSources targeting, ContextPointer context,
                          QWidget* parent = nullptr);
    void refresh();

private:
    StorePageServices services_;
    TargetingSources targeting_;
};

}  // namespace app
