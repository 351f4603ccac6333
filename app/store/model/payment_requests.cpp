/*
 * Turns store operations into backend requests and their replies into checked data. Every request
 * but the plan switch follows one path: withParams packs the parameters, the client is awaited,
 * and dataOrThrow lets through only a reply whose status is "ok", while a refusal becomes an
 * exception worded by the reason function passed in. Order polling, upgrade cancelling, the coupon
 * refresh and the plan switch's outer step catch failures and hand them to their model's
 * handleError. Models and the client are held by reference across suspensions, so callers must
 * keep them alive until the task ends.
 */
#include "store/model/payment_requests.h"

#include "account/access_model.h"
#include "account/account_requests.h"
#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/route_records.h"
#include "foundation/service_provider.h"
#include "backend/config_service.h"
#include "foundation/vpn_control.h"
#include "store/records/price_format.h"
#include "store/records/store_records.h"

#include <QHash>

#include <functional>

namespace app {

namespace {

using ReasonText = std::function<std::optional<QString>(const std::optional<QString>& reason, const Json& data)>;

// Missing, null and a reply that is not an object all count as no reason. The key is tested first
// because [] on a const Json must not be given an absent key.
std::optional<QString> reasonOf(const Json& data)
{
    if (!data.is_object() || !data.contains("reason") || data["reason"].is_null())
        return std::nullopt;
    return textOf(data["reason"]);
}

// The reply's "data" on success; the refusal's reason through `text`.
Json dataOrThrow(const ApiResult& answer, const RequestLocale& locale, const ReasonText& text)
{
    // The reply's own check comes first, so an "error" reply raises here and does not reach the
    // status test.
    const Json data = answer.dataOrThrow(locale);
    // A reply without a status, or one that is not an object, is treated as a refusal too.
    if (data.is_object() && data.contains("status") && textOf(data["status"]) == QLatin1String("ok"))
        return data;
    const std::optional<QString> reason = reasonOf(data);
    // A dead session keeps its own words whatever the table says, so that
    // the error path can end the session rather than show "error_500".
    if (reason == QLatin1String("invalid token") || reason == QLatin1String("invalid user"))
        throw MessageException(*reason);
    // For example, status "failed" with reason "system busy" becomes the translation of
    // "payment_gateway_busy" through lightPayText, while untranslated throws "system busy" itself.
    const std::optional<QString> message = text(reason, data);
    // A refusal without a reason carries no message; the model's error path
    // turns that into "unexpected_error".
    if (!message)
        throw std::runtime_error("store request: a refusal without a reason");
    throw MessageException(*message);
}

// For requests that pass on the backend's own wording. An absent reason stays absent, so
// dataOrThrow then raises its runtime_error instead of a message.
std::optional<QString> untranslated(const std::optional<QString>& reason, const Json&)
{
    return reason;
}

// The reasons both pay paths share, as text keys.
std::optional<QString> payReasonKey(const QString& reason)
{
    // The match includes case and spaces, so "Invalid amount" finds nothing. A miss gives nullopt
    // rather than a default key because the two callers fall back differently: lightPayText to the
    // raw reason, apiPayText to its coupon table.
    static const QHash<QString, QString> keys{{"not found payment", "payment_gateway_error"},
                                              {"invalid bill", "payment_gateway_error"},
                                              {"invalid input", "payment_gateway_error"},
                                              {"not connect redis", "payment_gateway_error"},
                                              {"invalid amount", "payment_invalid_amount"},
                                              {"system busy", "payment_gateway_busy"},
                                              {"not found pid", "plan_not_found"}};
    const auto found = keys.constFind(reason);
    return found == keys.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

// A reason outside the shared table is shown as the backend wrote it, and an absent one stays
// absent.
std::optional<QString> lightPayText(const std::optional<QString>& reason, const Json&)
{
    if (!reason)
        return std::nullopt;
    const std::optional<QString> key = payReasonKey(*reason);
    return key ? translated(*key) : *reason;
}

// Unlike lightPayText this yields a text for every refusal: the shared keys are tried first, then
// the coupon reasons, and whatever is left, an absent reason included, becomes "error_500".
std::optional<QString> apiPayText(const std::optional<QString>& reason, const Json&)
{
    static const QHash<QString, QString> coupons{{"not found coupon", "coupon_not_found"},
                                                 {"found duplicate coupon", "duplicate_coupon"},
                                                 {"invalid coupon", "invalid_coupon_code"}};
    const QString given = reason.value_or(QString());
    if (const std::optional<QString> key = payReasonKey(given))
        return translated(*key);
    return translated(coupons.value(given, QStringLiteral("error_500")));
}

// A missing setting reads as an empty mode, which is not "1", so light payments then go through
// payWithApi.
QString apiMode(const ApiClient& client)
{
    return configText(client.configValues(), QStringLiteral("api_version")).value_or(QString());
}

// The method here belongs to the request options. It is separate from a "method" entry inside
// params, which carries a price kind or a payment method.
RequestOptions withParams(Json params, std::optional<QString> method = std::nullopt)
{
    RequestOptions options;
    options.params = std::move(params);
    options.method = std::move(method);
    return options;
}

// Plan map entries overwrite parameters of the same name, so a plan map must not bring its own
// "token" or "method". Nulls are copied too, such as the "currency" of makePlanMap. A plan map
// that is not an object adds nothing.
Json withPlanMap(Json params, const Json& planMap)
{
    if (planMap.is_object()) {
        for (const auto& [key, value] : planMap.items())
            params[key] = value;
    }
    return params;
}

// The fallback covers a missing key, a null and a map that is not an object; a present but empty
// text is kept.
QString textOr(const Json& map, const char* key, const QString& fallback)
{
    return map.is_object() && map.contains(key) && !map[key].is_null() ? textOf(map[key]) : fallback;
}

// The coupons of one list of a coupons reply; an entry that is not a coupon
// fails the refresh.
Json couponList(const Json& data, const char* key)
{
    Json list = Json::array();
    for (const Json& entry : data.value(key, Json::array())) {
        // The parsed record is discarded. The list keeps the raw entry, so its readers see the
        // backend's fields unchanged.
        CouponRecord::fromJson(entry);
        list.push_back(entry);
    }
    return list;
}

}  // namespace

QCoro::Task<Json> fetchPlanPrices(ApiClient& client, QString kind, QString token)
{
    // The kind travels as the parameter "method"; the method of the request options stays unset.
    RequestOptions options = withParams(Json{{"method", kind.toStdString()}, {"token", token.toStdString()}});
    const QString path = accountPath(client, "/light/dispatch/v2?cmd=price", "/api/v3/plan/get");
    const ApiResult answer = co_await client.request(path, std::move(options));
    co_return dataOrThrow(answer, client.requestLocale(), untranslated);
}

// Pid and currency stay in the map as null when there is no value, whereas coupons and the order
// being upgraded are left out entirely. A given but empty coupon list is still written, as an
// empty list.
Json makePlanMap(const std::optional<QString>& pid, qint64 extraDevices, std::optional<QStringList> coupons,
                 std::optional<QString> upgradingFromOid)
{
    // A negative device count is raised to zero before it becomes text: 3 gives "3" and -2 gives
    // "0".
    Json map{{"pid", pid ? toJson(*pid) : Json()},
             {"currency", nullptr},
             {"link", std::to_string(std::max<qint64>(0, extraDevices))}};
    if (coupons)
        map["coupons"] = toJson(*coupons);
    if (upgradingFromOid)
        map["upgrading_from_oid"] = upgradingFromOid->toStdString();
    return map;
}

QCoro::Task<Json> payWithApi(ApiClient& client, QString token, QString method, Json planMap)
{
    // The plan map goes in as it is: coupons remain a list and a null currency stays null, where
    // the light endpoint sends flat texts.
    RequestOptions options =
        withParams(withPlanMap(Json{{"token", token.toStdString()}, {"method", method.toStdString()}}, planMap),
                   QStringLiteral("post"));
    const ApiResult answer = co_await client.request(QStringLiteral("/api/v3/pay"), std::move(options));
    co_return dataOrThrow(answer, client.requestLocale(), apiPayText);
}

QCoro::Task<Json> payWithLightEndpoint(ApiClient& client, QString token, QString method, Json planMap)
{
    // The plan map is handed on untouched, so the flattening below applies to mode "1" alone.
    if (apiMode(client) != QLatin1String("1"))
        co_return co_await payWithApi(client, std::move(token), std::move(method), std::move(planMap));
    const Json map = planMap.is_object() ? planMap : Json::object();
    QStringList codes;
    // Anything but a list counts as no coupons. The codes "A" and "B" are sent as "A,B"; with none
    // the parameter is still present, but empty.
    if (map.contains("coupons") && map["coupons"].is_array())
        codes = toStringList(map["coupons"]);
    // Null or missing values become texts here: an empty one for pid and currency, "0" for the
    // device count. A map from makePlanMap therefore sends an empty currency.
    Json params{{"pid", textOr(map, "pid", QString()).toStdString()},
                {"currency", textOr(map, "currency", QString()).toStdString()},
                {"method", method.toStdString()},
                {"link", textOr(map, "link", QStringLiteral("0")).toStdString()},
                {"token", token.toStdString()},
                {"coupons", codes.join(QLatin1Char(',')).toStdString()}};
    // Left out rather than sent empty, so a purchase that upgrades nothing carries no such
    // parameter.
    if (map.contains("upgrading_from_oid") && !map["upgrading_from_oid"].is_null())
        params["upgrading_from_oid"] = textOf(map["upgrading_from_oid"]).toStdString();
    RequestOptions options = withParams(std::move(params));
    const ApiResult answer = co_await client.request(QStringLiteral("/light/spy/pay/v2"), std::move(options));
    co_return dataOrThrow(answer, client.requestLocale(), lightPayText);
}

QCoro::Task<Json> validateCouponsRequest(ApiClient& client, QString token, Json planMap,
                                         std::shared_ptr<const AppContext> appContext)
{
    // Used only to pick and format the minimum amount of a refusal; the request sends the plan
    // map's own value. As makePlanMap leaves the currency null, its maps are looked up under
    // "rmb".
    const QString currency =
        planMap.is_object() ? textOr(planMap, "currency", QStringLiteral("rmb")) : QStringLiteral("rmb");
    RequestOptions options =
        withParams(withPlanMap(Json{{"token", token.toStdString()}}, planMap), QStringLiteral("post"));
    const QString path = accountPath(client, "/api/v2/coupons/validate", "/api/v3/coupons/validate");
    const ApiResult answer = co_await client.request(path, std::move(options));
    // The lambda can capture by reference because dataOrThrow calls it before returning, with no
    // suspension in between. Storing it for later would leave both references dangling.
    co_return dataOrThrow(
        answer, client.requestLocale(),
        [&currency, &appContext](const std::optional<QString>& reason, const Json& data) {
            static const QHash<QString, QString> keys{{"inactive coupon", "inactive_coupon"},
                                                      {"not yet valid coupon", "not_yet_valid_coupon"},
                                                      {"coupon usage limit reached", "usage_limit_reached_coupon"},
                                                      {"user usage limit reached", "usage_limit_reached_user"},
                                                      {"not first time buyer", "not_first_time_buyer_coupon"},
                                                      {"not paid user", "not_paid_user_coupon"},
                                                      {"not found pid", "plan_not_found"}};
            // An absent reason matches no entry and ends as "invalid_coupon", so a refusal carries
            // a message even then.
            const QString given = reason.value_or(QString());
            if (given == QLatin1String("below minimum order amount")) {
                QString amount;
                // Having a reason proves that data is an object, which value() needs; it throws on
                // other types. Only the first invalid coupon is looked at.
                const Json invalid = data.value("invalid_coupons", Json());
                if (invalid.is_array() && !invalid.empty() && invalid[0].is_object()) {
                    const Json minimum = invalid[0].value("minimum_order_amount", Json());
                    const std::string key = currency.toStdString();
                    // With a minimum of 50 under "rmb" the amount is a colon followed by 50
                    // formatted as money. The colon is part of the amount, so the sentence ends
                    // without one when the minimum is missing, not a number or given only in other
                    // currencies. appContext must not be null when this branch is taken.
                    if (minimum.is_object() && minimum.contains(key) && minimum[key].is_number())
                        amount = QStringLiteral(": ")
                            + formatMoney(appContext->languageCode(), minimum[key].get<double>(), currency);
                }
                return std::optional<QString>(
                    translateKey(AppModels::instance().locale(), QStringLiteral("minimum_amount_required_coupon"),
                                 std::nullopt, nullptr, Json{{"amount", amount.toStdString()}}));
            }
            return std::optional<QString>(translated(keys.value(given, QStringLiteral("invalid_coupon"))));
        });
}

QCoro::Task<bool> cancelPayment(ApiClient& client, QString upgradingFromOid, QString token)
{
    RequestOptions options =
        withParams(Json{{"upgrading_from_oid", upgradingFromOid.toStdString()}, {"token", token.toStdString()}});
    const QString path = accountPath(client, "/api/app/upgrade/cancel", "/api/v3/pay/cancel");
    const ApiResult answer = co_await client.request(path, std::move(options));
    // Called for its check alone; the data is dropped. The outcome is true or an exception, never
    // false, and cancelUpgrade is what turns a failure into false.
    dataOrThrow(answer, client.requestLocale(), untranslated);
    co_return true;
}

QCoro::Task<Json> fetchUpgradeDiscount(ApiClient& client, QString upgradingFromOid, int devices,
                                       std::optional<QString> pid, QString token)
{
    Json params{{"upgrading_from_oid", upgradingFromOid.toStdString()}, {"token", token.toStdString()}};
    if (pid)
        params["pid"] = pid->toStdString();
    // Zero or a negative count leaves "link" out, unlike makePlanMap, which then sends "0".
    if (devices > 0)
        params["link"] = std::to_string(devices);
    RequestOptions options = withParams(std::move(params));
    const QString path = accountPath(client, "/api/app/upgrade/discount", "/api/v3/pay/discount");
    const ApiResult answer = co_await client.request(path, std::move(options));
    co_return dataOrThrow(answer, client.requestLocale(), untranslated);
}

QCoro::Task<Json> fetchUserCoupons(ApiClient& client, QString token)
{
    RequestOptions options = withParams(Json{{"token", token.toStdString()}});
    // One reply brings both the unused and the used coupons; refreshCoupons takes them apart.
    const ApiResult answer = co_await client.request(QStringLiteral("/api/v3/user/coupon/get"), std::move(options));
    co_return dataOrThrow(answer, client.requestLocale(), untranslated);
}

QCoro::Task<Json> redeemCardRequest(ApiClient& client, QString token, QString code)
{
    // Tested before any request is built. The exception is kept in the task and reaches the caller
    // when it is awaited.
    if (code.isEmpty())
        throw MessageException(translated(QStringLiteral("redemption_code_required")));
    RequestOptions options = withParams(Json{{"cardno", code.toStdString()}, {"token", token.toStdString()}});
    const QString path = accountPath(client, "/light/dispatch/v2?cmd=card", "/api/v3/store_credit/redeem");
    const ApiResult answer = co_await client.request(path, std::move(options));
    co_return dataOrThrow(answer, client.requestLocale(),
                          [](const std::optional<QString>& reason, const Json&) -> std::optional<QString> {
                              // Any other reason passes through in the backend's words, and an
                              // absent one stays absent.
                              if (reason == QLatin1String("not found") || reason == QLatin1String("record not found"))
                                  return translated(QStringLiteral("redemption_code_invalid"));
                              return reason;
                          });
}

// A failure and a reply without orders both give an empty object, so a poller cannot tell them
// apart by the result alone.
QCoro::Task<Json> fetchAccess(AccessModel& access, ApiClient& client, QString oid, QString token, bool includeUpgrade)
{
    try {
        Json params{{"oid", oid.toStdString()}, {"token", token.toStdString()}};
        if (includeUpgrade)
            params["include_upgrade_access"] = "true";
        RequestOptions options = withParams(std::move(params));
        const QString path = accountPath(client, "/api/app/access", "/api/v3/access/get");
        const ApiResult answer = co_await client.request(path, std::move(options));
        const Json data = dataOrThrow(answer, client.requestLocale(), untranslated);
        Json result = Json::object();
        // dataOrThrow has already shown that data is an object. The round trip through Access
        // gives callers the record's own JSON form instead of the raw reply, and an exception from
        // parsing is handled like a failed request.
        if (data.contains("access") && data["access"].is_object())
            result["order"] = Access::fromJson(data["access"]).toJson();
        if (data.contains("upgrade_access") && data["upgrade_access"].is_object())
            result["upgrade"] = Access::fromJson(data["upgrade_access"]).toJson();
        co_return result;
    } catch (...) {
        access.handleError(std::current_exception(), false);
    }
    co_return Json::object();
}

// Makes a plain yes or no of cancelPayment, which reports a refusal by throwing: the exception
// goes to the access model and the caller gets false.
QCoro::Task<bool> cancelUpgrade(AccessModel& access, ApiClient& client, QString oid, QString token)
{
    try {
        co_return co_await cancelPayment(client, std::move(oid), std::move(token));
    } catch (...) {
        access.handleError(std::current_exception(), false);
    }
    co_return false;
}

QCoro::Task<> refreshCoupons(UserModel& user, ApiClient& client)
{
    const QString key = QStringLiteral("user_coupons");
    RefreshQuery query;
    query.useServerStamp = false;
    // When no refresh is due the task ends here, without notifying the listeners.
    if (!client.needsRefresh(key, query))
        co_return;
    // Set before the first suspension, so the key already reads as busy while the request is out.
    // Both the success and the failure path have to clear it, or it would stay busy.
    client.registry().loading.insert(key, true);
    try {
        const Json data = co_await fetchUserCoupons(client, user.token());
        // Both lists are checked before either is stored. If the used list holds a bad entry, the
        // user keeps both old lists rather than a new one beside an old one.
        Json unused = couponList(data, "unused_coupons");
        Json used = couponList(data, "used_coupons");
        user.lists().unusedCoupons = std::move(unused);
        user.lists().usedCoupons = std::move(used);
        // The fetch is marked once the lists are in place, and the busy flag is cleared before the
        // listeners run, so they find new lists and an idle key.
        client.markFetched(key);
        client.registry().loading.insert(key, false);
        user.notifyListeners();
    } catch (...) {
        client.registry().loading.insert(key, false);
        user.handleError(std::current_exception());
    }
}

QCoro::Task<User> switchPlanRequest(ApiClient& client, QString token, QString oid)
{
    RequestOptions options = withParams(Json{{"token", token.toStdString()}, {"oid", oid.toStdString()}});
    const QString path = accountPath(client, "/api/app/user_plan/switch", "/api/v3/user/plan/switch");
    const ApiResult answer = co_await client.request(path, std::move(options));
    // Only the reply's own check is used here, since the stricter helper above would throw for a
    // used-up order, whose status is not "ok".
    const Json data = answer.dataOrThrow(client.requestLocale());
    // Only a sign-in answer for the order may become the current user: a
    // refusal read as one would be a user without uid or token. An order
    // whose time or data is used up still answers one.
    const std::optional<QString> reason = reasonOf(data);
    const bool ok = data.is_object() && data.contains("status") && textOf(data["status"]) == QLatin1String("ok");
    const bool usedUp = reason == QLatin1String("not time") || reason == QLatin1String("not flow");
    User user = User::fromSignIn(data.is_object() ? data : Json::object());
    // The token is required in either case: "not flow" with a token is accepted, "not flow"
    // without one throws that reason, and "ok" with neither token nor reason raises the
    // runtime_error.
    if ((!ok && !usedUp) || user.token.isEmpty()) {
        if (reason)
            throw MessageException(*reason);
        throw std::runtime_error("plan switch: no sign-in answer");
    }
    co_return user;
}

QCoro::Task<> switchPlan(UserModel& user, ApiClient& client, QString oid, ErrorCallback onError,
                         std::function<void(const User&)> onSuccess, std::function<std::shared_ptr<VpnControl>()> vpn)
{
    try {
        // Without a current user the request still goes out, with an empty token.
        const QString token = user.current() ? user.current()->token : QString();
        User answered = co_await switchPlanRequest(client, token, std::move(oid));
        // From here on the code reads user.current(), since answered has been moved from. If the
        // request throws, none of these steps has run and the previous user stays.
        user.setUser(std::move(answered));
        user.storeUserRecord(*user.current());
        client.markFetched(QStringLiteral("user_status"));
        // A switch also succeeds for an order with nothing left, so the reason is tested again,
        // now in the installed user's data.
        const std::optional<QString> reason = reasonOf(user.current()->data);
        if (reason == QLatin1String("not time") || reason == QLatin1String("not flow"))
            if (const auto connection = provided(vpn))
                startDetached(connection->turnOff(), QStringLiteral("[store] switched to a used-up plan"));
        // Runs before the listeners hear of the change. An exception from it reaches the catch
        // below, but the installed user is not rolled back.
        if (onSuccess)
            onSuccess(*user.current());
        Q_EMIT user.changed();
    } catch (...) {
        user.handleError(std::current_exception(), true, onError);
    }
}

}  // namespace app
