#include "rewards/pages/rewards_pages.h"

#include "foundation/launch_params.h"
#include "foundation/router.h"
#include "foundation/widgets/app_root.h"
#include "rewards/pages/agent_page.h"
#include "rewards/pages/coupon_centre.h"
#include "rewards/pages/referral_centre.h"
#include "rewards/pages/refer_app_page.h"
#include "rewards/pages/share_history_page.h"

#include <memory>

namespace app {

namespace {

std::optional<QString> textArgument(const QVariantMap& arguments, const char* key)
{
    const QVariant value = arguments.value(QString::fromLatin1(key));
    return value.isValid() && !value.isNull() ? std::optional<QString>(value.toString()) : std::nullopt;
}

QWidget* couponCentre(const PageRequest& request)
{
    return new CouponCentre(request.arguments.value(QStringLiteral("tab")).toInt(),
                            textArgument(request.arguments, "code"), std::make_shared<QtClipboardReader>());
}

}  // namespace

void registerRewardsPages(AppRoot& root, std::function<RemoteImages*()> images)
{
    root.setPageBuilder(QStringLiteral("couponCenter"), &couponCentre);
    root.setPageBuilder(QStringLiteral("redeem"), &couponCentre);
    root.setPageBuilder(QStringLiteral("share"), [images](const PageRequest& request) -> QWidget* {
        return new ReferralCentre(textArgument(request.arguments, "scrollTo"), images ? images() : nullptr);
    });
    root.setPageBuilder(QStringLiteral("agentPage"), [images, &root](const PageRequest& request) -> QWidget* {
        return new AgentPage(request.arguments.value(QStringLiteral("onBack")).toBool(), images ? images() : nullptr,
                             root.context());
    });
    root.setPageBuilder(QStringLiteral("shareHistory"),
                        [](const PageRequest&) -> QWidget* { return new ShareHistoryPage; });
    root.setPageBuilder(QStringLiteral("refer"),
                        [&root](const PageRequest&) -> QWidget* { return new ReferAppPage(root.context()); });
}

}  // namespace app
