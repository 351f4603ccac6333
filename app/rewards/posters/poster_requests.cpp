/*
 * Turns a poster kind and part into configuration lookups and runs the two poster requests. Style
 * lookups walk a key list from the most specific name to the most general, and colours are parsed
 * from the text found. Both requests pass their reply through one check that throws on an error or
 * refusal, then report through callbacks and the user model. They hold the user and client by
 * reference across the wait, so both must outlive the coroutine.
 */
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

// A refusal's reason: the null text when it has none, an empty (not null)
// text when the reason is there but empty.
QString reasonOf(const Json& data)
{
    if (!data.is_object() || !data.contains("reason") || data["reason"].is_null())
        return QString();
    const QString reason = textOf(data["reason"]);
    // An empty QString can also be null, so the literal pins down the non-null form;
    // `hasEmptyMessage` tells the two apart.
    return reason.isEmpty() ? QStringLiteral("") : reason;
}

// The data of an accepted reply: an error raises `ApiException`,
// another status than "ok" a `MessageException` with the reason.
Json acceptedData(const ApiResult& answer, const ApiClient& client)
{
    const Json& data = answer.dataOrThrow(client.requestLocale());
    // The object test comes first because `value` throws on other JSON types. A missing status
    // reads as null and so counts as a refusal too.
    if (!data.is_object() || data.value("status", Json()) != "ok")
        throw MessageException(reasonOf(data));
    return data;
}

// A refusal whose reason, or an error map whose "message", is there and empty.
bool hasEmptyMessage(const std::exception_ptr& error)
{
    // An exception_ptr shows its type only when rethrown, so the handlers below do the sorting.
    // `error` must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const MessageException& refusal) {
        return !refusal.message().isNull() && refusal.message().isEmpty();
    } catch (const ApiException& failure) {
        const auto& map = failure.error();
        return map && map->is_object() && map->contains("message") && (*map)["message"].is_string()
            && (*map)["message"].get<std::string>().empty();
    } catch (...) {}
    return false;
}

}  // namespace

// For "store_credit" and part "title" the order is gift_poster_title, store_credit_poster_title,
// poster_title; for "share" it is share_poster_title, poster_title. Lookups take the first hit, so
// the general key must stay last.
QStringList posterKeys(const QString& kind, const QString& part)
{
    QStringList keys;
    if (kind == QLatin1String("store_credit"))
        keys.append(QStringLiteral("gift_poster_") + part);
    keys.append(kind + QStringLiteral("_poster_") + part);
    keys.append(QStringLiteral("poster_") + part);
    return keys;
}

std::optional<QString> posterStyle(const ConfigValueSource& values, const QString& kind, const QString& part)
{
    for (const QString& key : posterKeys(kind, part))
        if (const std::optional<QString> value = configText(values, key))
            return value;
    return std::nullopt;
}

QColor posterColor(const ConfigValueSource& values, const QString& kind, const QString& part, const QColor& fallback)
{
    // A missing value becomes an empty text, fails to parse and gives the fallback. "0x80FF0000"
    // is red at alpha 128, while decimal "16711680" equals 0x00FF0000, red at alpha 0 and so
    // invisible. Bits above the lowest 32 are masked off.
    const QString value = posterStyle(values, kind, part).value_or(QString()).trimmed();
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
        // The test is per UTF-16 unit, so a character stored as a surrogate pair becomes two
        // underscores. The code "../a b" gives "brask_gift____a_b.png".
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
        acceptedData(co_await client.request(path, std::move(options)), client);
        std::optional<StoreCredit> updated;
        QList<StoreCredit>& cards = user.lists().storeCredits;
        for (StoreCredit& card : cards) {
            if (card.number != cardNumber)
                continue;
            // Just these two entries are overwritten. The rest of the card is what `toJson` writes
            // and `fromJson` reads back, so a field must be in both to survive this step.
            Json json = card.toJson();
            json["sender_name"] = senderName.toStdString();
            json["message"] = message.toStdString();
            card = StoreCredit::fromJson(json);
            updated = card;
            user.notifyListeners();
            break;
        }
        // Still inside the try block: an exception thrown by `onDone` also ends in `handleError`.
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
    // Tests presence, not content: a code that is given but empty is still sent.
    if (email.redeemCode)
        params["redeem_code"] = email.redeemCode->toStdString();
    params["sender_name"] = email.senderName.toStdString();
    params["message"] = email.message.toStdString();
    if (email.qrLink)
        params["qr_link"] = email.qrLink->toStdString();
    RequestOptions options;
    options.params = std::move(params);
    options.timeout = 60s;
    // The error is kept and dealt with after the try block, so an exception thrown by `onSuccess`
    // is not mistaken for a failed send.
    std::exception_ptr failure;
    try {
        const QString path = QStringLiteral("/api/v3/email/poster");
        acceptedData(co_await client.request(path, std::move(options)), client);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (onSuccess)
            onSuccess();
        co_return;
    }
    // The model's error path takes an empty text for no message at all and
    // hands on "unexpected_error"; the panel shows "error_503" for a refusal
    // whose text is empty, so that one goes to it as it came.
    if (hasEmptyMessage(failure)) {
        if (onError)
            onError(failure);
        user.notifyListeners();
        co_return;
    }
    user.handleError(failure, true, onError);
}

void runCallbackSafely(const std::function<void()>& action)
{
    try {
        if (action)
            action();
    } catch (...) {}
}

}  // namespace app
