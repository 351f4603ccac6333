#pragma once

#include "foundation/analytics_client.h"
#include "foundation/json.h"

#include <QList>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace app {

struct PackageInfo;

// One checked-out item of the store's checkout event.
struct CheckoutAnalyticsItem {
    std::optional<QString> category;
    // The devices the plan includes.
    int includedDevices = 1;
    std::optional<QString> id;
    QString name;
    // The devices the user chose.
    int chosenDevices = 1;
    // The plan's price in yuan.
    double price = 0;
};

// The app's one wrapper around the analytics client. It remembers the default
// parameters and user properties the app has set, cleans parameters into the
// forms the client accepts, and never lets an analytics failure reach the
// caller: a refused or failed call is dropped.
class AnalyticsService {
public:
    explicit AnalyticsService(std::shared_ptr<AnalyticsClient> client);

    // The service factory: initialises this process's client once (any failure
    // leaves the service without a client) and clears the user property "type".
    static QCoro::Task<std::shared_ptr<AnalyticsService>> create(PackageInfo package);

    void logEvent(const QString& name, std::optional<Json> parameters = std::nullopt);
    void logScreenView(const QString& screenName);
    void setDefaultParameters(Json parameters);
    void setUserProperty(const QString& name, const std::optional<QString>& value);
    void setUserId(const QString& uid);

    // The store's checkout: "begin_checkout" with "value", "currency" "CNY",
    // "items" and, when there are any, "coupon" (the coupons joined by ",").
    void logCheckout(double value, const QStringList& coupons, const QList<CheckoutAnalyticsItem>& items);
    // The map of one checkout item, in the key order the analytics client expects.
    static Json checkoutItemOf(const CheckoutAnalyticsItem& item);

    const Json& defaultParameters() const { return defaultParameters_; }
    const Json& userProperties() const { return userProperties_; }

    // Cleans `parameters` in place: booleans become 1 or 0; unless `keepNulls`,
    // values that are neither texts nor numbers (nothing included) become their
    // text form; texts are cut to 100 characters. Without `keepNulls` the
    // cleaned copy is returned, with it nothing (only the in-place change counts).
    static std::optional<Json> sanitiseParameters(Json& parameters, bool keepNulls);

private:
    template <typename Call>
    void guarded(const char* what, Call call);

    std::shared_ptr<AnalyticsClient> client_;
    Json defaultParameters_ = Json::object();
    Json userProperties_ = Json::object();
};

}  // namespace app
