#pragma once

// The steps of a checkout that the store page and the plan upgrade page
// share: turning a pay reply into the opened link (or a QR code) and the
// pending page, and the failure dialog.

#include "foundation/json.h"
#include "foundation/navigation_context.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class AnalyticsService;

// Nothing without a "payurl". Otherwise fills a missing "method" with the
// chosen one, opens the link in the browser (or, for mode "qrcode", only
// logs it to `analytics`), and opens "paymentPending" (replacing the page
// for an upgrade), both on `context`.
void handlePayReply(Json reply, const QString& chosenMethod, const std::optional<QString>& fromOid,
                    ContextPointer context, const std::function<std::shared_ptr<AnalyticsService>()>& analytics);
// The analytics "url" of a pay link: scheme, "://", host and port; the
// first 10 characters of a text that is no URL.
QString payLinkLogUrl(const QString& payurl);
void showCheckoutFailedDialog(const QString& message);

// Json and the navigation extras' maps.
QVariantMap variantMapOf(const Json& map);
Json jsonOfVariantMap(const QVariantMap& map);

}  // namespace app
