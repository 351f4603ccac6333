#include "rewards/pages/rewards_pages.h"

#include "foundation/launch_params.h"
#include "foundation/router.h"
#include "foundation/widgets/app_root.h"
#include "rewards/pages/coupon_centre.h"
#include "rewards/pages/refer_app_page.h"
#include "rewards/pages/share_history_page.h"

#include <memory>

namespace app {

namespace {

std::optional<QString> codeOf(const QVariantMap& arguments)
{
    const QVariant code = arguments.value(QStringLiteral("code"));
    return code.isValid() && !code.isNull() ? std::optional<QString>(code.toString()) : std::nullopt;
}

QWidget* couponCentre(const PageRequest& request)
{
    return new CouponCentre(request.arguments.value(QStringLiteral("tab")).toInt(), codeOf(request.arguments),
                            std::make_shared<QtClipboardReader>());
}

}  // namespace

void registerRewardsPages(AppRoot& root)
{
    root.setPageBuilder(QStringLiteral("couponCenter"), &couponCentre);
    root.setPageBuilder(QStringLiteral("redeem"), &couponCentre);
    root.setPageBuilder(QStringLiteral("shareHistory"), [](const PageRequest&) -> QWidget* { return new ShareHistoryPage; });
    root.setPageBuilder(QStringLiteral("refer"), [](const PageRequest&) -> QWidget* { return new ReferAppPage; });
}

}  // namespace app
