/*
 * Takes a pay reply to the screen: the link is logged or opened, then the pending page opens with
 * the reply in its extras. The helpers pass maps between the two JSON libraries as text and
 * shorten a link for logging. Links, pages and dialogs open in guarded tasks that these functions
 * do not wait for.
 */
#include "store/pages/checkout.h"

#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/route_opener.h"
#include "foundation/service_provider.h"
#include "foundation/startup.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"

#include <QJsonDocument>
#include <QUrl>

namespace app {

QVariantMap variantMapOf(const Json& map)
{
    // Anything but a JSON object ends as an empty map.
    return QJsonDocument::fromJson(QByteArray::fromStdString(map.dump())).toVariant().toMap();
}

Json jsonOfVariantMap(const QVariantMap& map)
{
    // The last argument turns parse exceptions off: a failed parse gives a discarded value instead
    // of a throw.
    return Json::parse(QJsonDocument::fromVariant(map).toJson().toStdString(), nullptr, false);
}

QString payLinkLogUrl(const QString& payurl)
{
    const QUrl url(payurl, QUrl::StrictMode);
    if (!url.isValid())
        return payurl.left(10);
    const int port = url.port();
    // QUrl gives -1 when the text names no port. Port 8443 is written as ":8443", while 443 is
    // left out.
    const bool plainPort = port == -1 || port == 0 || port == 80 || port == 443;
    return url.scheme() + QStringLiteral("://") + url.host()
        + (plainPort ? QString() : QLatin1Char(':') + QString::number(port));
}

void handlePayReply(Json reply, const QString& chosenMethod, const std::optional<QString>& fromOid,
                    ContextPointer context, const std::function<std::shared_ptr<AnalyticsService>()>& analytics)
{
    if (!reply.is_object() || !reply.contains("payurl") || reply["payurl"].is_null())
        return;
    if (!reply.contains("method") || reply["method"].is_null())
        reply["method"] = chosenMethod.toStdString();
    const QString payurl = textOf(reply["payurl"]);
    const bool isQr = reply.contains("mode") && !reply["mode"].is_null()
        && textOf(reply["mode"]).toLower() == QLatin1String("qrcode");
    const Json logged{{"url", payLinkLogUrl(payurl).toStdString()}};
    if (isQr) {
        if (const auto log = provided(analytics))
            log->logEvent(QStringLiteral("payment_link"), logged);
    } else {
        OpenLinkOptions options;
        options.eventName = QStringLiteral("launch_url_payment_link");
        options.eventParams = logged;
        // The lambda captures nothing and takes its data as parameters, which live in the
        // coroutine's frame. Captures would die with the temporary lambda at the end of this
        // statement, while the task may still be waiting.
        runGuarded([](QString link, ContextPointer on, OpenLinkOptions how) -> QCoro::Task<> {
            QCoro::Task<bool> opening = openLink(std::move(link), std::move(on), std::move(how));
            co_await std::move(opening);
        }(payurl, context, std::move(options)));
    }
    // Reached for a QR code and for an opened link alike, whatever comes of opening the link.
    OpenRouteOptions route;
    route.extras = QVariantMap{
        {"payment", variantMapOf(reply)}, {"qrcode", isQr}, {"fromOid", fromOid ? QVariant(*fromOid) : QVariant()}};
    route.replace = fromOid.has_value();
    runGuarded(openRoute(QStringLiteral("paymentPending"), std::move(context), std::move(route)));
}

void showCheckoutFailedDialog(const QString& message)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        return;
    AppDialogOptions options;
    options.title = translated(QStringLiteral("checkout_failed"));
    options.message = message;
    options.titleColour = QColor(0xFFF44336);
    options.image = [assets = root->assets()] { return errorIllustration(assets); };
    runGuarded([](AppRoot* host, AppDialogOptions dialog) -> QCoro::Task<> {
        co_await showDialog(host, AppDialog::create(std::move(dialog)));
    }(root, std::move(options)));
}

}  // namespace app
