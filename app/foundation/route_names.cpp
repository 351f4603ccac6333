#include "foundation/route_names.h"

#include "foundation/logging.h"

#include <QDesktopServices>
#include <QHash>
#include <QUrl>

#include <vector>

namespace app {

namespace {

const QHash<QString, QString>& aliases()
{
    static const QHash<QString, QString> table = [] {
        // Vectors, not initializer lists: a list inside a pair would outlive its elements.
        const std::pair<const char*, std::vector<const char*>> groups[] = {
            {"storeFront", {"storefront", "store-front"}},
            {"nodesRegular", {"nodesregular", "nodes-regular"}},
            {"nodesVip", {"nodesvip", "nodes-vip"}},
            {"accountManage", {"accountmanage", "account-manage"}},
            {"planUpgrade", {"planupgrade", "plan-upgrade"}},
            {"storeVip", {"storevip", "store-vip"}},
            {"shareHistory", {"sharehistory", "share-history"}},
            {"topSites", {"topsites", "top-sites"}},
            {"liveChat", {"livechat", "live-chat"}},
            {"telegramGroup", {"telegramgroup", "telegram-group"}},
            {"toursReset", {"tours-reset", "toursreset", "tourReset", "tour-reset", "tourreset"}},
            {"bugReport", {"bugreport", "bug-report"}},
            {"featureRequest", {"featurerequest", "feature-request"}},
            {"backupDomain", {"backupdomain", "backup-domain"}},
            {"repairNetwork", {"repairnetwork", "repair-network"}},
            {"couponCenter", {"couponcenter", "coupon-center"}},
        };
        QHash<QString, QString> built;
        for (const auto& [canonical, names] : groups)
            for (const char* alias : names)
                built.insert(QLatin1String(alias), QLatin1String(canonical));
        return built;
    }();
    return table;
}

RouteOpener& opener()
{
    static RouteOpener installed;
    return installed;
}

std::function<void(const QString&)>& linkOpener()
{
    static std::function<void(const QString&)> installed;
    return installed;
}

}  // namespace

QString normaliseRouteName(const QString& name) { return aliases().value(name, name); }

void setRouteOpener(RouteOpener next) { opener() = std::move(next); }

void setDefaultRouteOpener(RouteOpener next)
{
    if (!opener())
        opener() = std::move(next);
}

void openNamedRoute(const QString& name, RouteOpening opening)
{
    if (!opener()) {
        appLog(QStringLiteral("open route ") + name + QStringLiteral(": no route opener installed"));
        return;
    }
    opener()(name, opening);
}

void setLinkOpener(std::function<void(const QString& link)> next) { linkOpener() = std::move(next); }

void openLinkQuietly(const QString& link)
{
    if (linkOpener()) {
        linkOpener()(link);
        return;
    }
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")) {
        appLog(QStringLiteral("open link: refused a link that is not http, https or mailto"));
        return;
    }
    QDesktopServices::openUrl(url);
}

}  // namespace app
