/*
 * Loads the plans on offer, sends pay, coupon and card requests, and turns a failure into either a
 * session end or an error callback. A load asks the client whether the kind is due, reads the
 * reply into local lists, then moves them into the members behind the getters and emits `changed`.
 * The requests are coroutines, so other code can run and change the members at each wait. Their
 * failures all meet in handleError.
 */
#include "store/model/store_model.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "store/model/payment_requests.h"

#include <algorithm>
#include <stdexcept>

namespace app {

namespace {

const QString plansKey = QStringLiteral("plans");

// An unknown kind is loaded as "buy": "vip" becomes "buy", while "" and "point" stay as they are.
// The result becomes part of the registry keys.
QString normalisedKind(const QString& kind)
{
    return kind.isEmpty() || kind == QLatin1String("point") ? kind : QStringLiteral("buy");
}

// The match is exact and case-sensitive: "Invalid token" would count as an ordinary error.
bool endsSession(const QString& message)
{
    return message == QLatin1String("invalid token") || message == QLatin1String("invalid user");
}

// The sort is stable, so plans that compare equal keep the order of the reply.
void sortPlans(QList<PlanRecord>& plans)
{
    std::stable_sort(plans.begin(), plans.end(), planSortsBefore);
}

}  // namespace

bool isOfferedPlan(const PlanRecord& plan)
{
    if (!plan.price || !plan.price->is_object())
        return false;
    return plan.isPointPlan() || plan.price->contains("rmb");
}

StoreModel::StoreModel(StoreModelServices services, QObject* parent) : QObject(parent), services_(std::move(services))
{}

QString StoreModel::token() const
{
    return services_.token ? services_.token() : QString();
}

SessionEnd* StoreModel::sessionEnd() const
{
    return services_.sessionEnd ? services_.sessionEnd() : nullptr;
}

// `kind` must be the normalised one, so that the key equals the one loadPlans set: "plans" and
// "point" make "planspoint".
void StoreModel::clearLoading(const QString& kind)
{
    isLoading_ = false;
    if (services_.client)
        services_.client->registry().loading.insert(plansKey + kind, false);
}

QCoro::Task<> StoreModel::loadPlans(QString kindGiven, QString token, std::optional<std::chrono::milliseconds> maxAge,
                                    ErrorCallback onError, PlansCallback onPlans)
{
    // Read once before the wait: it is both the group of the throttle and the value compared after
    // the reply to notice a language change.
    const QString language = services_.appContext->languageCode();
    const QString kind = normalisedKind(kindGiven);
    if (!services_.client)
        co_return;
    ApiClient& client = *services_.client;
    RefreshQuery query;
    query.useServerStamp = false;
    query.suffix = kind;
    query.minInterval = maxAge;
    query.group = language;
    if (!client.needsRefresh(plansKey, query))
        co_return;
    isLoading_ = true;
    client.registry().loading.insert(plansKey + kind, true);
    bool reload = false;
    try {
        const Json reply = co_await fetchPlanPrices(client, kind, token);
        const Json prices = reply.value("prices", Json::array());
        if (!prices.is_array())
            throw std::runtime_error("plans: \"prices\" is not a list");
        // The lists change only once the whole reply has been read.
        QList<PlanRecord> regular, vip, points;
        for (const Json& entry : prices) {
            if (!entry.is_object())
                throw std::runtime_error("plans: an entry is not a map");
            PlanRecord plan = PlanRecord::fromJson(entry);
            if (!isOfferedPlan(plan))
                continue;
            (plan.isPointPlan() ? points : plan.isVip() ? vip : regular).append(std::move(plan));
        }
        sortPlans(regular);
        sortPlans(vip);
        sortPlans(points);
        lastPlanReply_ = reply;
        client.markFetched(plansKey, false, kind);
        // What a reply replaces depends on the kind: "" sets all three lists, "buy" the regular
        // and VIP ones, "point" the points list alone.
        if (kind != QLatin1String("point")) {
            regularPlans_ = std::move(regular);
            vipPlans_ = std::move(vip);
        }
        // A points plan in a "buy" reply joins the points list too.
        if (kind != QLatin1String("buy") || !points.isEmpty())
            pointPlans_ = std::move(points);
        // The callback gets all three lists, also those this kind left untouched, and runs while
        // isLoading() is still true.
        if (onPlans)
            onPlans(pointPlans_ + regularPlans_ + vipPlans_);
        clearLoading(kind);
        reload = services_.appContext->languageCode() != language;
        if (!reload)
            Q_EMIT changed();
    } catch (...) {
        clearLoading(kind);
        handleError(std::current_exception(), onError, false);
        co_return;
    }
    // The reply was asked for in the old language, so `changed` was held back, though `onPlans`
    // has already run once. The second load has no age limit. It stands outside the try block, so
    // its failure is handled once, by the inner call.
    if (reload) {
        const std::optional<std::chrono::milliseconds> noMaxAge;
        co_await loadPlans(kind, token, noMaxAge, onError, onPlans);
    }
}

QCoro::Task<PayOutcome> StoreModel::pay(QString method, Json planMap, ErrorCallback onError, ReplyCallback onResult)
{
    if (isPaying_ || !services_.client)
        co_return PayOutcome::dropped;
    // No wait lies between the check and this line, so two calls cannot both get past it.
    isPaying_ = true;
    try {
        ApiClient& client = *services_.client;
        const QString sessionToken = token();
        Json reply;
        if (method == QLatin1String("usdt"))
            reply = co_await payWithApi(client, sessionToken, method, planMap);
        else
            reply = co_await payWithLightEndpoint(client, sessionToken, method, planMap);
        if (onResult)
            onResult(reply);
        // Cleared after `onResult`, so a payment started from inside that callback is dropped.
        isPaying_ = false;
        co_return PayOutcome::paid;
    } catch (...) {
        isPaying_ = false;
        co_return handleError(std::current_exception(), onError, false) ? PayOutcome::failed : PayOutcome::dropped;
    }
}

QCoro::Task<> StoreModel::validateCoupons(Json planMap, ErrorCallback onError, ReplyCallback onResult)
{
    if (!services_.client)
        co_return;
    try {
        const QString sessionToken = token();
        const Json reply =
            co_await validateCouponsRequest(*services_.client, sessionToken, planMap, services_.appContext);
        if (onResult)
            onResult(reply);
    } catch (...) {
        handleError(std::current_exception(), onError, false);
    }
}

QCoro::Task<> StoreModel::redeemCard(UserModel& user, QString code, ErrorCallback onError, std::function<void()> onDone,
                                     ReplyCallback onSuccess)
{
    Json data;
    try {
        // Thrown rather than returned, so that a missing client still runs `onDone` and takes the
        // error path.
        if (!services_.client)
            throw std::runtime_error("card redeem: no API client");
        data = co_await redeemCardRequest(*services_.client, user.token(), std::move(code));
    } catch (...) {
        handleError(std::current_exception(), onError, true, onDone);
        co_return;
    }
    // `user` is held by reference across the waits, so it must outlive the task.
    co_await user.refreshUser(RefreshUserOptions{});
    if (onDone)
        onDone();
    if (onSuccess)
        onSuccess(data);
}

bool StoreModel::handleError(std::exception_ptr error, const ErrorCallback& onError, bool notify,
                             const std::function<void()>& onDone)
{
    if (onDone)
        onDone();
    std::optional<QString> message = errorMessageOf(error);
    // An error without a message gets the generic translated one and is replaced as a whole, so
    // that `onError` receives that same text.
    if (!message) {
        message = translated(QStringLiteral("unexpected_error"));
        error = std::make_exception_ptr(MessageException(*message));
    }
    if (endsSession(*message)) {
        // `onError` is not called here but handed to the session end, and only if that has a
        // mounted context.
        SessionEnd* session = sessionEnd();
        if (session && session->hasMountedContext())
            session->handleInvalidSession(error, onError, notify);
        return false;
    }
    if (onError)
        onError(error);
    if (notify)
        Q_EMIT changed();
    return true;
}

void StoreModel::resetPlanStore()
{
    lastPlanReply_ = Json::object();
    regularPlans_.clear();
    vipPlans_.clear();
    pointPlans_.clear();
    if (services_.client) {
        // These are the three values normalisedKind can return; a kind added there needs its stamp
        // cleared here as well.
        for (const QString& kind : {QString(), QStringLiteral("buy"), QStringLiteral("point")})
            services_.client->markFetched(plansKey + kind, true);
    }
}

}  // namespace app
