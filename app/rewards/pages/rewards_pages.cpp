/*
 * Connects the rewards' route names to the constructors of their pages on the app root.
 * Registration only stores builders; a page is made when its builder runs, from the arguments of
 * that request. Each builder keeps its own copy of the services and host actions but refers to the
 * root itself, which must therefore outlive the builders.
 */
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

// A missing key and a null value both give nullopt, while an empty text that is present is passed
// on as an empty string.
std::optional<QString> textArgument(const QVariantMap& arguments, const char* key)
{
    const QVariant value = arguments.value(QString::fromLatin1(key));
    return value.isValid() && !value.isNull() ? std::optional<QString>(value.toString()) : std::nullopt;
}

QWidget* couponCentre(RewardsPageServices services, const PageRequest& request, ContextPointer context,
                      ApiHostActions hostActions)
{
    // A missing or non-numeric "tab" converts to 0, which selects the first tab.
    return new CouponCentre(std::move(services), request.arguments.value(QStringLiteral("tab")).toInt(),
                            textArgument(request.arguments, "code"), std::make_shared<QtClipboardReader>(),
                            std::move(context), std::move(hostActions));
}

}  // namespace

void registerRewardsPages(AppRoot& root, std::function<RemoteImages*()> images, RewardsPageServices services)
{
    // Read once at registration and copied into the builders, so host actions set on the root
    // later do not reach these pages.
    const ApiHostActions hostActions = root.hostActions();
    const auto coupons = [services, &root, hostActions](const PageRequest& request) {
        return couponCentre(services, request, root.context(), hostActions);
    };
    root.setPageBuilder(QStringLiteral("couponCenter"), coupons);
    // Shares the builder of "couponCenter", which does not look at the route name: the tab depends
    // on the "tab" argument alone.
    root.setPageBuilder(QStringLiteral("redeem"), coupons);
    root.setPageBuilder(QStringLiteral("share"),
                        [services, images, &root, hostActions](const PageRequest& request) -> QWidget* {
                            // The image cache and the context are asked for at each build, not at
                            // registration. An empty `images` function gives the page a null
                            // cache.
                            return new ReferralCentre(services, textArgument(request.arguments, "scrollTo"),
                                                      images ? images() : nullptr, root.context(), hostActions);
                        });
    root.setPageBuilder(QStringLiteral("agentPage"),
                        [services, images, &root, hostActions](const PageRequest& request) -> QWidget* {
                            // Without an "onBack" argument the page gets false.
                            return new AgentPage(services, request.arguments.value(QStringLiteral("onBack")).toBool(),
                                                 images ? images() : nullptr, root.context(), hostActions);
                        });
    root.setPageBuilder(QStringLiteral("shareHistory"), [services, &root, hostActions](const PageRequest&) -> QWidget* {
        return new ShareHistoryPage(services, root.context(), hostActions);
    });
    root.setPageBuilder(QStringLiteral("refer"), [services, &root, hostActions](const PageRequest&) -> QWidget* {
        return new ReferAppPage(root.context(), hostActions, services.configValue);
    });
}

}  // namespace app
