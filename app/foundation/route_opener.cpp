/*
 * Decides what a target name or link does: move between pages, run an in-app action, or go to the
 * system's launcher. openRoute resolves aliases, then shortcuts, then tries pages and actions, and
 * passes a name it does not know to openLink. openLink works the other way round, asking the
 * launcher first and falling back to openRoute. The fallback switches openExternal off, which
 * keeps the two from calling each other endlessly. Dialogs and launches suspend, so the context is
 * checked again before it is used for navigation or messages afterwards.
 */
#include "foundation/route_opener.h"

#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/clipboard_writer.h"
#include "foundation/link_launcher.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_services.h"
#include "foundation/router.h"
#include "foundation/service_locator.h"
#include "foundation/session_links.h"
#include "foundation/settings_store.h"

#include <QHash>

namespace app {

namespace {

// Tasks whose call builds temporaries are named before they are awaited:
// GCC 12 destroys a temporary aggregate in a co_await expression twice.
using namespace std::chrono_literals;

// Built once on first use and flattened to one entry per alias. No canonical name is itself an
// alias in the table, so a single look-up is enough; keep that true when adding groups.
const QHash<QString, QString>& aliases()
{
    static const QHash<QString, QString> table = [] {
        const QList<std::pair<QStringList, QString>> groups{
            {{"storefront", "store-front"}, "storeFront"},
            {{"nodesregular", "nodes-regular"}, "nodesRegular"},
            {{"nodesvip", "nodes-vip"}, "nodesVip"},
            {{"accountmanage", "account-manage"}, "accountManage"},
            {{"planupgrade", "plan-upgrade"}, "planUpgrade"},
            {{"storevip", "store-vip"}, "storeVip"},
            {{"sharehistory", "share-history"}, "shareHistory"},
            {{"topsites", "top-sites"}, "topSites"},
            {{"livechat", "live-chat"}, "liveChat"},
            {{"telegramgroup", "telegram-group"}, "telegramGroup"},
            {{"tours-reset", "toursreset", "tourReset", "tour-reset", "tourreset"}, "toursReset"},
            {{"bugreport", "bug-report"}, "bugReport"},
            {{"featurerequest", "feature-request"}, "featureRequest"},
            {{"backupdomain", "backup-domain"}, "backupDomain"},
            {{"repairnetwork", "repair-network"}, "repairNetwork"},
            {{"couponcenter", "coupon-center"}, "couponCenter"},
        };
        QHash<QString, QString> built;
        for (const auto& [names, canonical] : groups) {
            for (const QString& name : names)
                built.insert(name, canonical);
        }
        return built;
    }();
    return table;
}

// The shortcut names: a route with the extras it opens with when the caller gave none.
struct Shortcut {
    QString route;
    QVariantMap extras;
};

// Compares canonical names only, so the alias look-up has to come first: "store-vip" matches
// nothing here until it has become "storeVip".
std::optional<Shortcut> shortcutOf(const QString& name)
{
    if (name == QLatin1String("nodesRegular"))
        return Shortcut{QStringLiteral("nodes"), {{QStringLiteral("type"), QStringLiteral("regular")}}};
    if (name == QLatin1String("nodesVip"))
        return Shortcut{QStringLiteral("nodes"), {{QStringLiteral("type"), QStringLiteral("vip")}}};
    if (name == QLatin1String("storeVip"))
        return Shortcut{QStringLiteral("store"), {{QStringLiteral("type"), QStringLiteral("vip")}}};
    return std::nullopt;
}

// Without a ready analytics service the event is dropped silently, so callers need no check of
// their own.
void logEvent(const QString& name, std::optional<Json> parameters = std::nullopt)
{
    if (auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
        analytics->logEvent(name, std::move(parameters));
}

// The translation of `key`, or the empty text when the tables lack it.
QString translationOrEmpty(const QString& key)
{
    return translateKey(AppModels::instance().locale(), key, QString());
}

// Only links of the app itself to the provider's own hosts get the
// session's {{token}} and {{uid}}; links from outside keep the two
// placeholders as they stand.
QString expanded(const QString& link, LinkOrigin origin, const ContextPointer& context)
{
    if (origin == LinkOrigin::App)
        return expandAppLinkPlaceholders(link, navigationServicesOf(context)->sessionLinkHosts());
    // When the expansion yields no value, the link becomes empty, which launchableUrl rejects and
    // openLink does not open as a route.
    return expandPlaceholders(link).value_or(QString());
}

// The link as a URI the system may be given; nothing when it is empty, does
// not parse, or comes from outside with a scheme other than web or mail.
std::optional<QUrl> launchableUrl(const QString& link, LinkOrigin origin)
{
    if (link.isEmpty())
        return std::nullopt;
    // Tolerant, as links in configurations and messages are often not
    // strictly encoded ("{{version}}" in a query); the parser encodes them.
    const QUrl url(link);
    // A bare name such as "store" parses as a relative URL, so a valid result can still have an
    // empty scheme.
    if (!url.isValid())
        return std::nullopt;
    if (origin == LinkOrigin::Outside && !isExternalScheme(url.scheme()))
        return std::nullopt;
    return url;
}

// Uses the context without a null check, so callers must have made sure that it is usable. With
// nothing to pop, the current page stays.
void popWhenReplacing(const ContextPointer& context, bool replace)
{
    if (replace && context->canPop())
        context->pop();
}

QCoro::Task<> repairNetwork(ContextPointer context)
{
    DialogRequest request;
    request.key = QStringLiteral("repairNetwork");
    request.showClose = true;
    request.title = translateFirstOf(AppModels::instance().locale(),
                                     {QStringLiteral("repair_network_title"), QStringLiteral("repair_network")});
    request.lines = {translationOrEmpty(QStringLiteral("repair_network_desc"))};
    request.linesFromTranslations = true;
    request.dismissLabel = translated(QStringLiteral("repair_network"));
    auto showing = context->showDialog(std::move(request));
    const std::optional<bool> result = co_await showing;
    // Closing the dialog without an answer gives no value, which also differs from true, so only
    // an explicit yes starts the repair.
    if (result != true)
        co_return;
    navigationServicesOf(context)->repairNetwork(context);
    logEvent(QStringLiteral("repair_network"));
}

QCoro::Task<> showNotices(ContextPointer context)
{
    DialogRequest request;
    request.key = QStringLiteral("notice");
    request.title = translated(QStringLiteral("notice_contact_title"));
    request.startAligned = true;
    const std::shared_ptr<NavigationServices> services = navigationServicesOf(context);
    // Both configured texts go into one dialog, home before shop. An empty one is skipped, and the
    // "no_notice" line appears only when both are empty.
    for (const char* key : {"home_popup", "shop_popup"}) {
        const QString text = services->configText(QString::fromLatin1(key));
        if (!text.isEmpty())
            request.lines.append(text);
    }
    if (request.lines.isEmpty())
        request.lines = {translated(QStringLiteral("no_notice"))};
    auto showing = context->showDialog(std::move(request));
    // Logged once the dialog has been requested, without waiting for it to close.
    logEvent(QStringLiteral("show_all_notices"));
    co_await showing;
}

QCoro::Task<> resetTours(ContextPointer context)
{
    DialogRequest request;
    request.kind = DialogRequest::Kind::Confirm;
    request.key = QStringLiteral("toursReset");
    request.title = translated(QStringLiteral("tours_reset"));
    // Without a translation the dialog shows only its title and buttons instead of an empty line.
    const QString message = translationOrEmpty(QStringLiteral("tours_reset_msg"));
    if (!message.isEmpty())
        request.lines = {message};
    request.linesFromTranslations = true;
    request.confirmLabel = translated(QStringLiteral("reset"));
    auto confirming = context->showDialog(std::move(request));
    if (co_await confirming != true)
        co_return;
    // The settings store removes synchronously, so the removal has completed
    // by the time the event is logged and home is opened.
    if (auto settings = ServiceLocator::instance().readyOrNull<SettingsStore>())
        settings->remove(QStringLiteral("tours"));
    logEvent(QStringLiteral("tours_reset"));
    // The page may have gone while the dialog was open; the tours stay reset even if home can no
    // longer be opened.
    if (isUsable(context))
        context->go(QStringLiteral("home"), QVariant());
}

bool isPageRoute(const QString& name)
{
    return RouteTable::homeChildren().contains(name);
}

}  // namespace

QString normaliseRouteName(const QString& name)
{
    return aliases().value(name, name);
}

// The parameters are taken by value because the coroutine outlives the call whenever it suspends;
// references to a caller's name or options could dangle by then.
QCoro::Task<> openRoute(QString name, ContextPointer context, OpenRouteOptions options)
{
    if (!isUsable(context))
        co_return;
    name = normaliseRouteName(name);
    // For example, "nodes-vip" becomes "nodesVip" and then the route "nodes" with type "vip".
    // Extras given by the caller replace the shortcut's as a whole; the two maps are not merged.
    if (const std::optional<Shortcut> shortcut = shortcutOf(name)) {
        name = shortcut->route;
        if (!options.extras.isValid())
            options.extras = shortcut->extras;
    }
    // Home is opened with go whatever reset and replace say. For the other pages reset is tested
    // first, so it wins when both are set.
    if (name == QLatin1String("home")) {
        context->go(name, options.extras);
    } else if (isPageRoute(name)) {
        if (options.reset)
            context->go(name, options.extras);
        else if (options.replace)
            context->replace(name, options.extras);
        else
            context->push(name, options.extras);
    } else if (name == QLatin1String("logout")) {
        navigationServicesOf(context)->signOut();
        popWhenReplacing(context, options.replace);
    } else if (name == QLatin1String("repairNetwork")) {
        co_await repairNetwork(context);
    } else if (name == QLatin1String("notice")) {
        co_await showNotices(context);
    } else if (name == QLatin1String("toursReset")) {
        co_await resetTours(context);
    } else if (name == QLatin1String("backupDomain")) {
        const std::shared_ptr<NavigationServices> services = navigationServicesOf(context);
        auto showing = services->showBackupDomain(context);
        co_await showing;
    } else if (name == QLatin1String("deleteAccount")) {
        // The fallback for names that match no page and no action. With openExternal off, such a
        // name ends here and nothing happens.
        navigationServicesOf(context)->requestAccountDeletion(context);
    } else if (options.openExternal) {
        OpenLinkOptions link;
        link.eventName = QStringLiteral("launch_url_route");
        link.origin = options.origin;
        auto opening = openLink(name, context, std::move(link));
        co_await opening;
        // The wait for the launcher may outlast the page, so the context is checked again before
        // it is popped.
        if (isUsable(context))
            popWhenReplacing(context, options.replace);
    }
}

QCoro::Task<bool> canOpenLink(QString link, ContextPointer context, bool noExpand, LinkOrigin origin)
{
    // Callers that have already expanded the link pass noExpand, so the launcher is asked about
    // exactly the text they hold.
    if (!noExpand)
        link = expanded(link, origin, context);
    const std::optional<QUrl> url = launchableUrl(link, origin);
    if (!url)
        co_return false;
    try {
        const std::shared_ptr<NavigationServices> services = navigationServicesOf(context);
        auto asking = services->linkLauncher().canLaunch(*url);
        // Awaited inside the try block so that an error raised while the launcher is working also
        // ends as false; handing its task on would let the error reach the caller.
        co_return co_await asking;
    } catch (const std::exception&) {
        co_return false;
    }
}

QString launchedUrlParameter(const QUrl& url)
{
    // QUrl reports -1 when the link names no port. Ports 80 and 443 are left out whatever the
    // scheme, while 8443 gives ":8443".
    const int port = url.port();
    const bool defaultPort = port == -1 || port == 0 || port == 80 || port == 443;
    const QString portPart = defaultPort ? QString() : QLatin1Char(':') + QString::number(port);
    // Leaving out the query and fragment also keeps placeholder values filled in there out of the
    // analytics event.
    return url.scheme() + QStringLiteral("://") + url.host() + portPart + url.path();
}

QCoro::Task<bool> launchLink(QString link, ContextPointer context, OpenLinkOptions options)
{
    if (!options.noExpand)
        link = expanded(link, options.origin, context);
    const std::optional<QUrl> url = launchableUrl(link, options.origin);
    if (!url)
        co_return false;
    try {
        // The local pointer keeps the services, and with them the launcher, alive while the launch
        // is pending.
        const std::shared_ptr<NavigationServices> services = navigationServicesOf(context);
        auto launching = services->linkLauncher().launch(*url);
        // The event is logged after the launch has been requested but before its result is known,
        // so a launch that ends with false is logged too.
        const QString eventName = options.eventName.value_or(QStringLiteral("launch_url"));
        if (!eventName.isEmpty()) {
            Json parameters{{"url", launchedUrlParameter(*url).toStdString()}};
            // Merging anything but an object would throw, so other values are ignored. A "url"
            // given by the caller overrides the one built here.
            if (options.eventParams && options.eventParams->is_object())
                parameters.update(*options.eventParams);
            logEvent(eventName, std::move(parameters));
        }
        co_return co_await launching;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Expands the link once at the start, so the check, the launch and the route fallback all work on
// the same text. The result tells which way was taken, not whether the launch or the route
// succeeded.
QCoro::Task<bool> openLink(QString link, ContextPointer context, OpenLinkOptions options)
{
    if (!options.noExpand)
        link = expanded(link, options.origin, context);
    auto asking = canOpenLink(link, context, true, options.origin);
    if (co_await asking) {
        // The link is already expanded; without this launchLink would expand it a second time.
        options.noExpand = true;
        auto launching = launchLink(link, context, options);
        co_await launching;
        co_return true;
    }
    if (link.isEmpty())
        co_return false;
    // Removes a single "#": "#store" opens the route "store", while "##store" would be looked up
    // as "#store".
    if (link.startsWith(QLatin1Char('#')))
        link.remove(0, 1);
    OpenRouteOptions route;
    // With openExternal left on, openRoute would send an unknown name back to openLink, and the
    // two would go round without end.
    route.openExternal = false;
    route.origin = options.origin;
    auto opening = openRoute(link, std::move(context), std::move(route));
    co_await opening;
    co_return false;
}

QCoro::Task<> copyToClipboard(ContextPointer context, QString text, QString label)
{
    const std::shared_ptr<NavigationServices> services = navigationServicesOf(context);
    auto writing = services->clipboardWriter().setText(text);
    co_await writing;
    // The text is on the clipboard by now; only the message is skipped when the page has gone.
    if (!isUsable(context))
        co_return;
    // With the default empty label, {text} is simply removed from the message.
    context->showMessage(translated(QStringLiteral("clipboard_copied")).replace(QStringLiteral("{text}"), label), 4s);
}

}  // namespace app
