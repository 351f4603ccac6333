#include "rewards/posters/poster_requests.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "backend/message_exception.h"
#include "foundation/config_values.h"
#include "foundation/route_records.h"

#include <chrono>

namespace app {

namespace {

using namespace std::chrono_literals;

// The data of an accepted reply: an "error" map raises `ApiException`,
// another status than "ok" a `MessageException` with the reason.
Json acceptedData(const Json& answer)
{
    if (answer.is_object() && answer.contains("error"))
        throw ApiException(answer["error"]);
    const Json data = answer.is_object() && answer.contains("data") ? answer["data"] : Json::object();
    if (!data.is_object() || data.value("status", Json()) != "ok")
        throw MessageException(data.is_object() && data.contains("reason") ? textOf(data["reason"]) : QString());
    return data;
}

}  // namespace

QStringList posterKeys(const QString& kind, const QString& part)
{
    QStringList keys;
    if (kind == QLatin1String("store_credit"))
        keys.append(QStringLiteral("gift_poster_") + part);
    keys.append(kind + QStringLiteral("_poster_") + part);
    keys.append(QStringLiteral("poster_") + part);
    return keys;
}

std::optional<QString> posterStyle(const QString& kind, const QString& part)
{
    for (const QString& key : posterKeys(kind, part))
        if (const std::optional<QString> value = configText(key))
            return value;
    return std::nullopt;
}

QColor posterColor(const QString& kind, const QString& part, const QColor& fallback)
{
    const QString value = posterStyle(kind, part).value_or(QString()).trimmed();
    bool parsed = false;
    const qulonglong number = value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        ? value.mid(2).toULongLong(&parsed, 16)
        : value.toULongLong(&parsed, 10);
    return parsed ? QColor::fromRgba(QRgb(number & 0xFFFFFFFFu)) : fallback;
}

QString giftPosterFileName(const QString& code)
{
    QString safe = code.isEmpty() ? QStringLiteral("poster") : code;
    for (QChar& character : safe) {
        const char16_t unit = character.unicode();
        const bool kept = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z')
            || (unit >= u'0' && unit <= u'9') || unit == u'_' || unit == u'-';
        if (!kept)
            character = QLatin1Char('_');
    }
    return QStringLiteral("brask_gift_") + safe + QStringLiteral(".png");
}

QCoro::Task<> updateStoreCreditPoster(UserModel& user, ApiClient& client, QString cardNumber, QString message,
                                      QString senderName, std::function<void(std::optional<StoreCredit>)> onDone)
{
    RequestOptions options;
    options.params = Json{{"token", user.token().toStdString()},
                          {"cardno", cardNumber.toStdString()},
                          {"sender_name", senderName.toStdString()},
                          {"message", message.toStdString()}};
    try {
        const QString path = QStringLiteral("/api/v3/store_credit/poster/update");
        acceptedData(co_await client.request(path, std::move(options)));
        std::optional<StoreCredit> updated;
        QList<StoreCredit>& cards = user.lists().storeCredits;
        for (StoreCredit& card : cards) {
            if (card.number != cardNumber)
                continue;
            Json json = card.toJson();
            json["sender_name"] = senderName.toStdString();
            json["message"] = message.toStdString();
            card = StoreCredit::fromJson(json);
            updated = card;
            user.notifyListeners();
            break;
        }
        if (onDone)
            onDone(updated);
    } catch (...) {
        user.handleError(std::current_exception());
    }
}

QCoro::Task<> sendPoster(UserModel& user, ApiClient& client, PosterEmail email, std::function<void()> onSuccess,
                         ErrorCallback onError)
{
    Json params{{"token", user.token().toStdString()},
                {"to", email.to.toStdString()},
                {"pass_type", email.passType.toStdString()}};
    if (email.redeemCode)
        params["redeem_code"] = email.redeemCode->toStdString();
    params["sender_name"] = email.senderName.toStdString();
    params["message"] = email.message.toStdString();
    if (email.qrLink)
        params["qr_link"] = email.qrLink->toStdString();
    RequestOptions options;
    options.params = std::move(params);
    options.timeout = 60s;
    try {
        const QString path = QStringLiteral("/api/v3/email/poster");
        acceptedData(co_await client.request(path, std::move(options)));
    } catch (...) {
        user.handleError(std::current_exception(), true, onError);
        co_return;
    }
    if (onSuccess)
        onSuccess();
}

void runCallbackSafely(const std::function<void()>& action)
{
    try {
        if (action)
            action();
    } catch (...) {}
}

}  // namespace app
