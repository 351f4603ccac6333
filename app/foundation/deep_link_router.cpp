/*
 * Receives links over a platform channel, keeps the one the app was opened with, and turns each
 * later one into navigation. A later link waits for start-up to finish, may be swapped for its
 * fallback when the app's version is out of range, then changes the screen and opens its pushed
 * names on top. The context is fetched afresh for each link, since the router itself holds no
 * screen state. Parameters are read into a map of first values, while the repeated pushed names
 * are taken from the link itself.
 */
#include "foundation/deep_link_router.h"

#include "foundation/navigation_context.h"
#include "foundation/navigation_services.h"
#include "foundation/route_opener.h"
#include "foundation/router.h"
#include "foundation/version.h"

#include "foundation/logging.h"
#include "foundation/start_detached.h"

#include <QUrlQuery>
#include <qcoro/qcorosignal.h>

namespace app {

namespace {

// Tasks whose call builds temporaries are named before they are awaited:
// GCC 12 destroys a temporary aggregate in a co_await expression twice.
using namespace std::chrono_literals;

using QueryParams = QMap<QString, QString>;

// A repeated key keeps its first value: "a=1&a=2" gives a=1. The map sorts by key, so the link's
// own order is lost here.
QueryParams firstValues(const QUrl& link)
{
    QueryParams params;
    for (const auto& [key, value] : QUrlQuery(link).queryItems(QUrl::FullyDecoded)) {
        if (!params.contains(key))
            params.insert(key, value);
    }
    return params;
}

std::optional<QString> valueOf(const QueryParams& params, const char* key)
{
    const auto found = params.constFind(QString::fromLatin1(key));
    return found == params.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

// The screen's path: the link's path without a leading "open", "launch" or
// "launchapp" segment (only the first one).
QString targetPathOf(const QUrl& link)
{
    // Empty segments are dropped, so "/open//news/" gives "/news", and "/open" alone gives "/".
    QStringList segments = link.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    static const QStringList openers{QStringLiteral("open"), QStringLiteral("launch"), QStringLiteral("launchapp")};
    if (!segments.isEmpty() && openers.contains(segments.first()))
        segments.removeFirst();
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

// The arguments of a pushed name: each "<name>-<key>" parameter under its key.
QVariantMap pushArgumentsOf(const QString& name, const QueryParams& params)
{
    // The dash is part of the prefix: for the name "order", "order-id=7" gives id=7, while
    // "orders-id=7" is passed over.
    const QString prefix = name + QLatin1Char('-');
    QVariantMap arguments;
    for (auto param = params.cbegin(); param != params.cend(); ++param) {
        if (param.key().startsWith(prefix))
            arguments.insert(param.key().mid(prefix.size()), param.value());
    }
    return arguments;
}

bool isContactName(const QString& name)
{
    static const QStringList names{QStringLiteral("liveChat"),       QStringLiteral("telegram"),
                                   QStringLiteral("telegramGroup"),  QStringLiteral("website"),
                                   QStringLiteral("featureRequest"), QStringLiteral("bugReport")};
    return names.contains(name);
}

QString locationOf(const QUrl& link, const QString& targetPath, const NavigationServices& services)
{
    // Query and fragment stay percent-encoded, so an encoded "&" or "#" inside a value is not
    // taken for a separator later.
    const QString queryPart = link.hasQuery() ? QLatin1Char('?') + link.query(QUrl::FullyEncoded) : QString();
    const QString fragmentPart = link.hasFragment() ? QLatin1Char('#') + link.fragment(QUrl::FullyEncoded) : QString();
    // With masking on, a signed-out user goes to the anonymous start page, and the link's path,
    // query and fragment are all dropped.
    if (services.nodeRegionMasking() && !services.isSignedIn() && !services.anonymousStartPage().isEmpty())
        return QLatin1Char('/') + services.anonymousStartPage();
    return targetPath + queryPart + fragmentPart;
}

}  // namespace

QCoro::Task<> ChannelDeepLinkSource::listen(Listener listener)
{
    // The handler is set before "listen" is sent, so a link the program delivers straight away
    // finds a receiver.
    channel_->setCallHandler(
        [listener = std::move(listener)](QString method, Json arguments) -> QCoro::Task<HostReply> {
            if (method != QLatin1String("handleLink"))
                co_return HostReply::notImplemented();
            // An argument that is not a string is ignored but still answered with success.
            if (arguments.is_string())
                listener(QString::fromStdString(arguments.get<std::string>()));
            co_return HostReply::success();
        });
    co_await channel_->invokeMethod(QStringLiteral("listen"), Json::object());
}

void ChannelDeepLinkSource::cancel()
{
    channel_->setCallHandler({});
}

QCoro::Task<std::optional<QString>> ChannelDeepLinkSource::initialLink()
{
    const HostReply reply = co_await channel_->invokeMethod(QStringLiteral("getInitialLink"), Json::object());
    // A failed reply and a value that is not a string both count as no link.
    if (!reply.isSuccess() || !reply.value().is_string())
        co_return std::nullopt;
    co_return QString::fromStdString(reply.value().get<std::string>());
}

DeepLinkRouter::DeepLinkRouter(std::shared_ptr<DelayTimer> timer, std::function<ContextPointer()> context,
                               std::function<QString()> appVersion)
    : timer_(std::move(timer)), context_(std::move(context)), appVersion_(std::move(appVersion))
{}

DeepLinkRouter::~DeepLinkRouter()
{
    // The source is shared and may outlive the router, so it is told to stop delivering.
    if (source_)
        source_->cancel();
}

QCoro::Task<> DeepLinkRouter::init(std::shared_ptr<DeepLinkSource> source)
{
    source_ = std::move(source);
    try {
        co_await subscribeAndAsk();
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("deep links: ") + QString::fromUtf8(failure.what()));
    }
    // Reached after a failure too, so waiting callers are released either way. The flag is set
    // before the signal, so callers that come later return at once.
    initialised_ = true;
    Q_EMIT initialised();
}

QCoro::Task<> DeepLinkRouter::whenInitialised()
{
    if (!initialised_)
        co_await qCoro(this, &DeepLinkRouter::initialised);
}

QCoro::Task<> DeepLinkRouter::subscribeAndAsk()
{
    // The listener holds the router weakly: links that arrive once the app
    // root has let it go are dropped.
    std::weak_ptr<DeepLinkRouter> self = weak_from_this();
    auto listening = source_->listen([self](const QString& link) {
        if (auto router = self.lock())
            router->handleLater(link);
    });
    co_await listening;
    const std::optional<QString> initial = co_await source_->initialLink();
    if (!initial)
        co_return;
    const QUrl parsed(*initial, QUrl::StrictMode);
    // An invalid link leaves the initial "/" in place.
    if (parsed.isValid())
        initialLink_ = parsed;
}

QCoro::Task<> DeepLinkRouter::handleLater(QString link)
{
    // Keeps the router alive across both waits, because the listener drops the returned task and
    // holds only a weak reference.
    auto self = shared_from_this();
    co_await startupCompletion();
    auto handling = handleDeepLink(QUrl(link), false);
    co_await handling;
}

QCoro::Task<> DeepLinkRouter::handleDeepLink(QUrl link, bool startup)
{
    const ContextPointer context = context_ ? context_() : nullptr;
    if (!isUsable(context))
        co_return;
    QueryParams params = firstValues(link);

    // A missing fallback counts as "/", so an unsupported version lands there. An empty or
    // malformed one is invalid and leaves the original link in force.
    const QUrl fallback(valueOf(params, "fallback").value_or(QStringLiteral("/")), QUrl::StrictMode);
    if (fallback.isValid()
        && isVersionOutsideRange(valueOf(params, "max_version"), valueOf(params, "min_version"), appVersion_())) {
        link = fallback;
        // Read again so that the pushed names and their arguments come from the fallback; the
        // fallback's own version range is not tested.
        params = firstValues(link);
    }

    QString targetPath = targetPathOf(link);
    const bool pushOnly = targetPath == QLatin1String("/push");
    // A "/push" link that arrives while the app runs leaves the current screen alone and only
    // opens its names; at start-up it goes to "/" first.
    if (!pushOnly || startup) {
        if (pushOnly || (startup && targetPath == RouteTable::locationOf(QStringLiteral("init"))))
            targetPath = QStringLiteral("/");
        const QString location = locationOf(link, targetPath, *navigationServicesOf(context));
        const QVariant extra = startup ? QVariant(startupPass()) : QVariant();
        if (context->currentPath() == targetPath && context->canPop()) {
            // Going home first and back after a moment rebuilds the page with
            // the link's new arguments.
            context->go(QStringLiteral("home"), extra);
            co_await timer_->sleep(50ms);
            // The context may have been unmounted during the pause, so it is tested again before
            // use.
            if (!isUsable(context))
                co_return;
        }
        context->goLocation(location, extra);
    }

    if (valueOf(params, "push").value_or(QString()).isEmpty())
        co_return;
    // Read from the link because the map holds one value per key: "push=a&push=b" opens a, then b.
    for (QString name : QUrlQuery(link).allQueryItemValues(QStringLiteral("push"), QUrl::FullyDecoded)) {
        // Gathered before a contact name is exchanged for its menu route, since the prefix is the
        // name as the link spells it.
        const QVariantMap arguments = pushArgumentsOf(name, params);
        if (isContactName(name)) {
            const QString route = navigationServicesOf(context)->menuRouteOf(name);
            if (!route.isEmpty())
                name = route;
        }
        OpenRouteOptions options;
        // A push without arguments of its own leaves a shortcut's extras in force.
        if (!arguments.isEmpty())
            options.extras = arguments;
        options.origin = LinkOrigin::Outside;
        // Started in order, not awaited: an action's dialog does not hold
        // back the names after it.
        startDetached(openRoute(name, context, std::move(options)), QStringLiteral("[links] open ") + name);
    }
}

}  // namespace app
