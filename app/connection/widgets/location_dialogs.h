#pragma once

// The dialogs of a region choice: the location that needs a higher plan
// (VIP and SVIP, each with the share-and-earn way out), and the region in
// which no node passed the test. `showShareAndEarnDialog` is the builder the
// plan-expired dialog and the daily check-in card share.

#include "connection/region_test.h"
#include "foundation/json.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_dialog.h"

#include <QColor>
#include <QString>
#include <QVariant>

#include <memory>

namespace app {

class LoadingOverlay;
class ThemeBase;

// The accent of the location dialogs.
inline constexpr QRgb locationAccent = 0xFFFBC02D;

// The style sheet of a dialog's full-width extra button: on the brask theme
// 0xFFEB363A in the theme's rounded rectangle, otherwise 0xFFF76525 with
// fully rounded ends; no border, at least 50 high.
QString dialogButtonStyle(const ThemeBase& theme);
// Gives the action button `id` of `dialog` the full-width extra button's style.
void styleExtraAction(AppDialog* dialog, const QString& id);

// A standard dialog with `image`, the title in `accent`, the message, the
// main button labelled with the translation of `buttonKey` (answer
// "dismiss"), and below it the full-width button "share_and_earn"
// ("popup_action_share", answer "share"); its texts are HTML by the pattern
// of `values`.
AppDialog* shareAndEarnDialog(ViewFactory image, QColor accent, QString title, QString message, QString buttonKey,
                              const ConfigValueSource& values);

// The location dialog of `userType` (the user's plan type, "free" without a
// user): "vip_location_not_allowed_*" for a VIP location, or
// "svip_location_not_allowed_*" for an SVIP one; {{user_type}} is the
// translation of the user type followed by "_user".
AppDialog* locationNotAllowedDialog(bool svip, const QString& userType, const ConfigValueSource& values);

// "region_no_server" with the red accent and the theme's error image of `assets`.
AppDialog* regionNoServerDialog(const ConfigValueSource& values, std::shared_ptr<AssetResolver> assets);

// A dialog's answer: the main button opens "store" with `storeArguments`,
// "share" opens "share", anything else (dismissed) nothing.
void navigateToStoreOrShare(const ContextPointer& context, const DialogAnswer& answer,
                            const QVariant& storeArguments = QVariant());

// The region test's screens over the app root: the progress overlay with
// its cancel button, the location dialogs and "region_no_server".
class AppRootRegionTestScreens final : public RegionTestScreens {
public:
    QCoro::Task<bool> showProgress(QString messageKey, QString cancelKey) override;
    void hideProgress() override;
    QCoro::Task<> showLocationNotAllowed(bool svip, QString userType) override;
    QCoro::Task<> showNoServer() override;

private:
    std::shared_ptr<LoadingOverlay> progress_;
};

}  // namespace app
