/*
 * Registers a builder lambda for each store route on the app root and fills two section slots of
 * the account page. A builder whose page takes arguments reads the loosely typed request map
 * through the small helpers below, packs the results into the page's argument struct and returns a
 * new page. Services, targeting and host actions are copied into the lambdas at registration,
 * while the navigation context and the configuration changes are asked of the root at each build,
 * so a page gets the ones current when it opens.
 */
#include "store/pages/store_pages.h"

#include "account/pages/account_page.h"
#include "foundation/router.h"
#include "foundation/widgets/app_root.h"
#include "store/pages/account_status_card.h"
#include "store/pages/checkout.h"
#include "store/pages/my_plans_page.h"
#include "store/pages/payment_pages.h"
#include "store/pages/plan_upgrade_page.h"
#include "store/pages/store_page.h"

namespace app {

namespace {

// A missing key gives an invalid variant and so nothing, but an empty text that was passed stays a
// value: "id" set to "" yields an empty string, not nullopt. A number comes back as its text, 12
// as "12".
std::optional<QString> textArgument(const QVariantMap& arguments, const char* key)
{
    const QVariant value = arguments.value(QString::fromLatin1(key));
    return value.isNull() || !value.isValid() ? std::nullopt : std::optional<QString>(value.toString());
}

std::optional<Access> accessArgument(const QVariantMap& arguments, const char* key)
{
    // The type must match exactly. A map or a text under the key counts as not given, since
    // value<Access>() would turn it into a default-made Access that the page could not tell from a
    // real order.
    const QVariant value = arguments.value(QString::fromLatin1(key));
    return value.metaType() == QMetaType::fromType<Access>() ? std::optional<Access>(value.value<Access>())
                                                             : std::nullopt;
}

// An integer, or a text holding one; nothing otherwise.
std::optional<int> integerArgument(const QVariantMap& arguments, const char* key)
{
    const QVariant value = arguments.value(QString::fromLatin1(key));
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    // `ok` keeps a real zero apart from a failed conversion: the text " 4 " gives 4 and "0" gives
    // 0, while "4x" gives nothing.
    const int number = value.typeId() == QMetaType::QString ? value.toString().trimmed().toInt(&ok) : value.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

}  // namespace

// The builders hold `root` by reference and use it on every build, so it must outlive them.
void registerStorePages(AppRoot& root, StorePageServices services, std::function<RemoteImages*()> images,
                        TargetingSources targeting)
{
    const ApiHostActions hostActions = root.hostActions();
    root.setPageBuilder(
        QStringLiteral("store"), [&root, services, targeting, hostActions](const PageRequest& request) -> QWidget* {
            const QVariantMap& a = request.arguments;
            // An absent count stays unset, so the page can tell it from a count of 0.
            const QVariant devices = a.value(QStringLiteral("devices"));
            return new StorePage(StorePageArgs(textArgument(a, "type"), textArgument(a, "id"), textArgument(a, "pid"),
                                               devices.isNull() ? std::nullopt : std::optional<int>(devices.toInt()),
                                               textArgument(a, "coupon")),
                                 root.context(), services, targeting, hostActions, root.configChanges());
        });
    root.setPageBuilder(QStringLiteral("paymentPending"),
                        [&root, services, images, hostActions](const PageRequest& request) -> QWidget* {
                            const QVariantMap& a = request.arguments;
                            // The payment travels as a variant map and becomes Json again here;
                            // without one, toMap() gives an empty map and the page is still built.
                            PendingPayment payment(jsonOfVariantMap(a.value(QStringLiteral("payment")).toMap()),
                                                   a.value(QStringLiteral("qrcode")).toBool(),
                                                   textArgument(a, "fromOid"), accessArgument(a, "currentOrder"),
                                                   accessArgument(a, "upgradeOrder"));
                            payment.fromLink = a.value(QStringLiteral("fromLink")).toBool();
                            // `images` is called at each build, not at registration, so the cache
                            // need not exist when the routes are registered. An empty function
                            // gives the page a null cache.
                            return new PaymentPendingPage(
                                std::move(payment), root.context(), services,
                                {.tickEverySecond = true, .images = images ? images() : nullptr}, hostActions);
                        });
    root.setPageBuilder(QStringLiteral("paymentStatus"), [&root, hostActions](const PageRequest& request) -> QWidget* {
        const QVariantMap& a = request.arguments;
        // The outcome has three states: true, false, or unset when the route carries none, so a
        // missing value is not taken for a failure.
        const QVariant success = a.value(QStringLiteral("success"));
        PaymentResultArgs args(textArgument(a, "link"), textArgument(a, "status"),
                               success.isValid() && !success.isNull() ? std::optional<bool>(success.toBool())
                                                                      : std::nullopt);
        args.fromLink = a.value(QStringLiteral("fromLink")).toBool();
        return new PaymentResultPage(std::move(args), root.context(), hostActions);
    });
    root.setPageBuilder(QStringLiteral("planUpgrade"),
                        [&root, services, hostActions](const PageRequest& request) -> QWidget* {
                            // Both arguments are optional: the upgrade entries open this route
                            // with "pid" and "devices" for adding a device, and with neither for a
                            // plain upgrade.
                            return new PlanUpgradePage(PlanUpgradeArgs{textArgument(request.arguments, "pid"),
                                                                       integerArgument(request.arguments, "devices")},
                                                       root.context(), services, hostActions);
                        });
    root.setPageBuilder(QStringLiteral("myPlans"),
                        [&root, services, targeting, hostActions](const PageRequest&) -> QWidget* {
                            return new MyPlansPage(services, targeting, root.context(), hostActions);
                        });
}

void fillAccountPageSections(std::function<StorePageServices()> services, TargetingSources targeting,
                             std::function<ContextPointer()> context)
{
    // A reference to the shared slots, so the assignments below take effect for the account page
    // itself, and a second call replaces the earlier sections.
    AccountPageSections& sections = accountPageSections();
    // The card reads the user model of its services; the page's summary is its own.
    sections.statusCard = [services, context](const AccountSummary&) -> QWidget* {
        // The providers run each time a section is made, so it gets the services and context of
        // that moment. An empty provider falls back to default services or a null context.
        return new AccountStatusCard(services ? services() : StorePageServices{}, context ? context() : nullptr);
    };
    sections.myPlans = [services, targeting, context]() -> QWidget* {
        return new MyPlansContent(services ? services() : StorePageServices{}, targeting,
                                  context ? context() : nullptr);
    };
}

}  // namespace app
