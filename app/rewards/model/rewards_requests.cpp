/*
 * Builds, sends and checks the backend calls behind the rewards features. Each request packs its
 * fields into JSON, awaits `send`, then opens the reply through `dataOf`, which can raise before
 * "status" is looked at. `okData` joins the two checks for the usual case; the agent status,
 * points history and check-in requests test the status themselves because they accept more
 * replies. `client` is held by reference across the await, so it must outlive the task.
 */
#include "rewards/model/rewards_requests.h"

#include "account/account_requests.h"
#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "backend/message_exception.h"
#include "foundation/app_models.h"

#include <functional>
#include <optional>
#include <stdexcept>

namespace app {

namespace {

using ReasonText = std::function<QString(const QString& reason)>;

QString asReceived(const QString& reason)
{
    return reason;
}

std::optional<QString> textAt(const Json& data, const char* key)
{
    if (!data.is_object() || !data.contains(key) || data[key].is_null())
        return std::nullopt;
    return textOf(data[key]);
}

Json dataOf(const ApiResult& answer, const ApiClient& client)
{
    return answer.dataOrThrow(client.requestLocale());
}

bool isOk(const Json& data)
{
    // Without a "status", or when the data is no object, an empty optional is compared with "ok",
    // so the reply counts as not ok.
    return textAt(data, "status") == QStringLiteral("ok");
}

// Does not return: callers rely on the throw to keep a refused reply from going on as data.
[[noreturn]] void refuse(const Json& data, const ReasonText& text)
{
    const std::optional<QString> reason = textAt(data, "reason");
    if (!reason)
        throw std::runtime_error("rewards request: a refusal without a reason");
    throw MessageException(text(*reason));
}

// The data of a reply that passes the usual test.
Json okData(const ApiResult& answer, const ApiClient& client, const ReasonText& text = asReceived)
{
    const Json data = dataOf(answer, client);
    if (!isOk(data))
        refuse(data, text);
    return data;
}

// Path and parameters are taken by value, so they live in the coroutine's frame while it is
// suspended.
QCoro::Task<ApiResult> send(ApiClient& client, QString path, Json params)
{
    RequestOptions options;
    options.params = std::move(params);
    co_return co_await client.request(path, std::move(options));
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

}  // namespace

QCoro::Task<Json> agentStatusRequest(ApiClient& client, QString token)
{
    Json params{{"token", utf8(token)}};
    const ApiResult answer = co_await send(client, QStringLiteral("/api/v3/user/agent/status"), std::move(params));
    const Json data = dataOf(answer, client);
    // A user who is no agent is a normal outcome, so that one reason passes with its data. A
    // refusal without a reason still goes to `refuse`, since an empty optional differs from the
    // text.
    if (!isOk(data) && textAt(data, "reason") != QStringLiteral("not active agent"))
        refuse(data, asReceived);
    co_return data;
}

QCoro::Task<Json> storeCreditsRequest(ApiClient& client, QString token)
{
    Json params{{"token", utf8(token)}};
    // The status test runs inside the coroutine, so a refusal reaches the caller when it awaits
    // the task.
    co_return okData(co_await send(client, QStringLiteral("/api/v3/store_credit/get"), std::move(params)), client);
}

QCoro::Task<Json> pointsHistoryRequest(ApiClient& client, QString token)
{
    const QString path = accountPath(client, "/api/app/user/points_history", "/api/v3/user/points_history");
    Json params{{"token", utf8(token)}};
    const Json data = dataOf(co_await send(client, path, std::move(params)), client);
    // `isOk` alone would turn away a reply without "status", so the test applies just when the key
    // is there: {"status": "failed"} is refused, a bare list passes.
    if (data.is_object() && data.contains("status") && !isOk(data))
        refuse(data, asReceived);
    co_return data;
}

QCoro::Task<Json> withdrawalOptionsRequest(ApiClient& client, QString token)
{
    Json params{{"token", utf8(token)}};
    co_return okData(co_await send(client, QStringLiteral("/api/v3/user/usdt/withdrawal-options"), std::move(params)),
                     client);
}

QCoro::Task<Json> checkinRequest(ApiClient& client, QString token, bool skipCheckin)
{
    const QString path = accountPath(client, "/light/dispatch/v2?cmd=checkin", "/api/v3/user/checkin");
    Json params{{"token", utf8(token)}, {"skip_checkin", skipCheckin}};
    const Json data = dataOf(co_await send(client, path, std::move(params)), client);
    // Thrown from the whole map instead of through `refuse`, which would keep just the reason
    // text.
    if (!skipCheckin && !isOk(data))
        throw ApiException(data, client.requestLocale());
    co_return data;
}

QCoro::Task<Json> redeemPointsRequest(ApiClient& client, QString pid, QString token, QString redeemMethod)
{
    const QString path = accountPath(client, "/light/dispatch/v2?cmd=exchange", "/api/v3/points/redeem");
    Json params{{"pid", utf8(pid)}, {"token", utf8(token)}, {"redeem_method", utf8(redeemMethod)}};
    co_return okData(co_await send(client, path, std::move(params)), client);
}

QCoro::Task<Json> usdtWithdrawRequest(ApiClient& client, QString token, QString optionId)
{
    Json params{{"token", utf8(token)}, {"option_id", utf8(optionId)}};
    co_return okData(co_await send(client, QStringLiteral("/api/v3/user/usdt/withdraw"), std::move(params)), client);
}

QCoro::Task<Json> agentApplyRequest(ApiClient& client, QString token)
{
    Json params{{"token", utf8(token)}};
    co_return okData(co_await send(client, QStringLiteral("/api/v3/user/agent/apply"), std::move(params)), client);
}

QCoro::Task<Json> agentUpdateRequest(ApiClient& client, QString token, QString email, QString walletAddress)
{
    Json params{{"token", utf8(token)}, {"email", utf8(email)}, {"usdt_wallet_address", utf8(walletAddress)}};
    const ApiResult answer = co_await send(client, QStringLiteral("/api/v3/user/agent/update"), std::move(params));
    // Called only for a refusal that has a reason. The two known reasons become translated texts;
    // another one is kept as the server wrote it.
    co_return okData(answer, client, [](const QString& reason) {
        if (reason == QLatin1String("not active agent"))
            return translated(QStringLiteral("not_active_agent_msg"));
        if (reason == QLatin1String("invalid withdrawal info"))
            return translated(QStringLiteral("invalid_withdrawal_info_msg"));
        return reason;
    });
}

}  // namespace app
