/*
 * Sends events, user properties and the user id to one analytics client shared by the process.
 * Parameters are first cleaned in place by `sanitiseParameters`; the client call then runs inside
 * `guarded`, which turns a missing client or a thrown standard exception into a log line, so
 * callers see no such failure. Default parameters and user properties are also recorded in the
 * service before the client is called, so the record holds even when the client drops the call.
 */
#include "foundation/analytics_service.h"

#include "foundation/file_analytics_client.h"
#include "foundation/logging.h"
#include "foundation/package_info.h"

namespace app {

namespace {

constexpr int maxTextLength = 100;

// The client is initialised once per process, as the outside facility allows.
std::shared_ptr<AnalyticsClient> processClient(const PackageInfo& package)
{
    // Runs on the first call only: a later `package` has no effect, and a failed start stays null
    // for the rest of the process.
    static std::shared_ptr<AnalyticsClient> client = [&]() -> std::shared_ptr<AnalyticsClient> {
        try {
            return std::make_shared<FileAnalyticsClient>(AnalyticsClientOptions::forBundle(package.bundleId),
                                                         FileAnalyticsClient::defaultPath());
        } catch (const std::exception& failure) {
            appLog(QStringLiteral("analytics: client start failed: ") + QString::fromUtf8(failure.what()));
            return nullptr;
        }
    }();
    return client;
}

}  // namespace

AnalyticsService::AnalyticsService(std::shared_ptr<AnalyticsClient> client) : client_(std::move(client))
{
    // Needs `client_` already set, which the initialiser list ensures. With a null client this
    // only records the property and logs the drop.
    setUserProperty(QStringLiteral("type"), std::nullopt);
}

QCoro::Task<std::shared_ptr<AnalyticsService>> AnalyticsService::create(PackageInfo package)
{
    co_return std::make_shared<AnalyticsService>(processClient(package));
}

template <typename Call>
void AnalyticsService::guarded(const char* what, Call call)
{
    try {
        // Thrown inside the `try` so that a missing client ends in the same log line as a failing
        // call.
        if (!client_)
            throw AnalyticsClientError("analytics: client not initialised");
        call(*client_);
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("analytics %1 dropped: %2").arg(QLatin1String(what), QString::fromUtf8(failure.what())));
    }
}

void AnalyticsService::logEvent(const QString& name, std::optional<Json> parameters)
{
    Json cleaned = parameters.value_or(Json::object());
    // Without `keepNulls`, nulls, lists and nested objects become text here. That is why
    // `logCheckout` calls the client directly.
    const Json sent = sanitiseParameters(cleaned, false).value_or(Json::object());
    guarded("event", [&](AnalyticsClient& client) { client.logEvent(name, sent); });
}

Json AnalyticsService::checkoutItemOf(const CheckoutAnalyticsItem& item)
{
    Json map = {{"currency", "CNY"}};
    // A missing category or id leaves its key out instead of sending null.
    if (item.category)
        map["item_category"] = item.category->toStdString();
    // Included and chosen devices go under separate keys: 3 included and 5 chosen give "link-3"
    // here and "link-5" in `item_variant`.
    map["item_category2"] = "link-" + std::to_string(item.includedDevices);
    if (item.id)
        map["item_id"] = item.id->toStdString();
    map["item_name"] = item.name.toStdString();
    map["item_variant"] = "link-" + std::to_string(item.chosenDevices);
    map["price"] = item.price;
    map["quantity"] = 1;
    return map;
}

void AnalyticsService::logCheckout(double value, const QStringList& coupons, const QList<CheckoutAnalyticsItem>& items)
{
    Json list = Json::array();
    for (const CheckoutAnalyticsItem& item : items) {
        Json map = checkoutItemOf(item);
        // Each item is cleaned on its own because the later pass over `parameters` does not
        // descend into the list. The result is the edited `map`; the return value is empty in this
        // mode.
        sanitiseParameters(map, true);
        list.push_back(std::move(map));
    }
    Json parameters = {{"value", value}, {"currency", "CNY"}, {"items", std::move(list)}};
    if (!coupons.isEmpty())
        parameters["coupon"] = coupons.join(QLatin1Char(',')).toStdString();
    // The item list travels as a list: the cleaning keeps values that are
    // neither texts nor numbers as they are.
    sanitiseParameters(parameters, true);
    guarded("checkout",
            [&](AnalyticsClient& client) { client.logEvent(QStringLiteral("begin_checkout"), parameters); });
}

void AnalyticsService::logScreenView(const QString& screenName)
{
    logEvent(QStringLiteral("screen_view"), Json{{"screen_name", screenName.toStdString()}});
}

void AnalyticsService::setDefaultParameters(Json parameters)
{
    if (!parameters.is_object())
        return;
    // Cleaned before the merge so the record and the client get the same values. Nulls are kept
    // because the client reads them as clearing a default.
    sanitiseParameters(parameters, true);
    defaultParameters_.update(parameters);
    guarded("default parameters", [&](AnalyticsClient& client) { client.setDefaultEventParameters(parameters); });
}

void AnalyticsService::setUserProperty(const QString& name, const std::optional<QString>& value)
{
    userProperties_[name.toStdString()] = value ? Json(value->toStdString()) : Json(nullptr);
    guarded("user property", [&](AnalyticsClient& client) { client.setUserProperty(name, value); });
}

void AnalyticsService::setUserId(const QString& uid)
{
    // The default parameter is cut to the text limit, while the call below passes the full id. The
    // two are guarded separately, so a failure of the first does not stop the second.
    setDefaultParameters(Json{{"uid", uid.toStdString()}});
    guarded("user id", [&](AnalyticsClient& client) { client.setUserId(uid); });
}

std::optional<Json> AnalyticsService::sanitiseParameters(Json& parameters, bool keepNulls)
{
    if (!parameters.is_object())
        return keepNulls ? std::nullopt : std::optional<Json>(Json::object());
    // Only values are replaced, never keys added or removed, so the iteration stays valid.
    for (auto& [key, value] : parameters.items()) {
        if (value.is_boolean())
            value = value.get<bool>() ? 1 : 0;
        else if (!keepNulls && !value.is_string() && !value.is_number())
            value = textOf(value).toStdString();
        // Checked after the conversion above, so text made from a list is cut too: 130 characters
        // become the first 100.
        if (value.is_string()) {
            const QString text = toQString(value.get<std::string>());
            if (text.size() > maxTextLength)
                value = text.left(maxTextLength).toStdString();
        }
    }
    if (keepNulls)
        return std::nullopt;
    return parameters;
}

}  // namespace app
