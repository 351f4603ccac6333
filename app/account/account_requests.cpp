/*
 * Builds the account requests, sends them through the client and turns the answers into records,
 * lists or exceptions. A request collects its parameters, awaits the client and passes the result
 * through answerData before reading it. Names typed at sign-in are classified first, and refusals
 * of the sign-in and its device check are put into words by signInReasonText. The coroutines take
 * their texts by value, so these last through the wait, but hold the client by reference, so it
 * must live until the task ends.
 */
#include "account/account_requests.h"

#include "account/account_inputs.h"
#include "account/answer_reading.h"
#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/config_values.h"
#include "foundation/value_helpers.h"

#include <stdexcept>

namespace app {

Json answerData(const ApiResult& answer, const RequestLocale& locale)
{
    return answer.dataOrThrow(locale);
}

std::optional<QString> answerText(const Json& map, const char* key)
{
    // The key is looked for before it is read, because `[]` on a const Json requires it to exist.
    // A JSON null counts as absent, so callers meet one kind of missing value.
    if (!map.is_object() || !map.contains(key) || map[key].is_null())
        return std::nullopt;
    return textOf(map[key]);
}

bool answerIsOk(const Json& data)
{
    // A missing or null status gives no text and therefore counts as a refusal, as does an answer
    // that isn't an object.
    return answerText(data, "status") == QStringLiteral("ok");
}

namespace {

bool planUsedUp(const std::optional<QString>& reason)
{
    return reason == QStringLiteral("not time") || reason == QStringLiteral("not flow");
}

// Keeps a non-empty `token`.`token` of the answer, else puts the sent token
// there; an answer without a token map cannot carry a session.
void fillSessionToken(Json& data, const QString& sent)
{
    if (!data.contains("token") || !data["token"].is_object())
        throw std::runtime_error("user status: the answer carries no session token map");
    // A token that is absent, empty or not a string is replaced: {"token":{"token":""}} with "abc"
    // sent ends up holding "abc".
    Json& token = data["token"];
    if (!token.contains("token") || !token["token"].is_string() || token["token"].get<std::string>().empty())
        token["token"] = sent.toStdString();
}

QString firstOf(const RequestLocale& locale, const QStringList& keys)
{
    return translateRequestText(locale, keys);
}

QStringList credentialKeys(const QString& kind)
{
    return {QStringLiteral("user_account_login_credential_invalid"), kind + QStringLiteral("_login_credential_invalid"),
            QStringLiteral("login_credential_invalid")};
}

// Sends the name of an account the way both sign-in requests do.
void addAccountName(Json& params, const AccountName& name)
{
    params["name"] = name.sent.toStdString();
}

void addKind(Json& params, const AccountName& name)
{
    params["type"] = name.kind.toStdString();
    // Sent only when normalising changed the text: "12345" goes out as name "8612345" with
    // original_username "12345".
    if (name.sendsOriginal())
        params["original_username"] = name.original.toStdString();
}

void requireCredentials(const AccountName& name, const QString& password, const RequestLocale& locale)
{
    // Called before anything is sent. An empty name has been classified as "username", so that
    // kind's key is the one built below.
    if (name.sent.isEmpty() || password.isEmpty()) {
        throw MessageException(firstOf(
            locale,
            {QStringLiteral("user_account_login_required_fields"), QStringLiteral("username_login_required_fields"),
             QStringLiteral("email_or_phone_login_required_fields"),
             name.kind + QStringLiteral("_login_required_fields"), QStringLiteral("login_required_fields")}));
    }
}

RequestOptions withParams(Json params)
{
    RequestOptions options;
    options.params = std::move(params);
    return options;
}

}  // namespace

QString accountPath(const ApiClient& client, const char* olderPath, const char* currentPath)
{
    return accountPath(client, QString::fromLatin1(olderPath), QString::fromLatin1(currentPath));
}

QString accountPath(const ApiClient& client, const QString& olderPath, const QString& currentPath)
{
    const std::optional<QString> version = configText(client.configValues(), QStringLiteral("api_version"));
    // Without a configured version an empty one is passed, and the current path is taken when
    // selectApiPath gives none.
    return selectApiPath(olderPath, currentPath, version.value_or(QString())).value_or(currentPath);
}

const AppContext& installationOf(const ApiClient& client, const char* what)
{
    if (!client.context())
        throw std::runtime_error(std::string(what) + ": the API client was made without the installation's context");
    return *client.context();
}

std::optional<QString> signInReasonText(const std::optional<QString>& reason, const QString& kind,
                                        const RequestLocale& locale)
{
    if (!reason)
        return std::nullopt;
    static const QStringList notFound{QStringLiteral("not found"), QStringLiteral("not found email"),
                                      QStringLiteral("not found phone"), QStringLiteral("not found username"),
                                      QStringLiteral("invalid user or password")};
    // These five reasons share one text, so the message doesn't tell an unknown name from a wrong
    // password.
    if (notFound.contains(*reason))
        return firstOf(locale, credentialKeys(kind));
    // The keys for the account's state stand before the general credential keys; for the kind
    // "phone" the second one is "phone_inactive".
    if (*reason == QLatin1String("not active user"))
        return firstOf(locale,
                       QStringList{QStringLiteral("login_account_inactive"), kind + QStringLiteral("_inactive"),
                                   QStringLiteral("account_inactive")}
                           + credentialKeys(kind));
    if (*reason == QLatin1String("suspicious activity"))
        return firstOf(locale,
                       QStringList{QStringLiteral("login_account_suspicious_activity"),
                                   kind + QStringLiteral("_suspicious_activity"),
                                   QStringLiteral("account_suspicious_activity")}
                           + credentialKeys(kind));
    if (*reason == QLatin1String("invalid link"))
        return firstOf(locale, {QStringLiteral("device_limit_reached")});
    // A reason outside the table is handed on in the server's words, so an unfamiliar one still
    // produces a message.
    return reason;
}

QCoro::Task<User> requestUserStatus(ApiClient& client, StatusQuery query)
{
    Json params{{"token", query.token.toStdString()}};
    // Options that are off or unset are left out of the parameters rather than sent as false or
    // null; an unset timeout keeps the default of RequestOptions.
    if (query.devices)
        params["devices"] = true;
    if (query.used)
        params["used"] = true;
    if (query.node)
        params["node"] = query.node->toStdString();
    RequestOptions options = withParams(std::move(params));
    if (query.timeout)
        options.timeout = *query.timeout;
    const QString path = accountPath(client, "/light/dispatch/v2?cmd=status", "/api/v3/user/get");
    const ApiResult answer = co_await client.request(path, std::move(options));
    Json data = answerData(answer, client.requestLocale());
    // A refusal isn't always an error, and the account is tested before the reason. With reason
    // "not flow", uid "0" raises "invalid token" while uid "42" goes on to give the record; uid
    // "42" with a reason that isn't about a used-up plan raises that reason.
    if (!answerIsOk(data)) {
        Json user = data.is_object() && data.contains("user") ? data["user"] : Json();
        const std::optional<QString> uid = answerText(user, "uid");
        // The exact text matters: AccessModel::handleError takes the message "invalid token" for a
        // dead session, so it is not translated.
        if (!uid || uid->isEmpty() || *uid == QLatin1String("0"))
            throw MessageException(QStringLiteral("invalid token"));
        const std::optional<QString> reason = answerText(data, "reason");
        if (!planUsedUp(reason))
            throw MessageException(reason.value_or(QString()));
    }
    // Accepted answers and used-up plans both come here. The token has to be in place before the
    // record is built from the data.
    fillSessionToken(data, query.token);
    co_return User::fromSignIn(data);
}

QCoro::Task<User> requestSessionDelete(ApiClient& client, QString token, QString sessionId)
{
    const QString path = accountPath(client, "/api/app/user/token/delete", "/api/v3/user/token/delete");
    RequestOptions options = withParams(Json{{"token", token.toStdString()}, {"tid", sessionId.toStdString()}});
    const ApiResult answer = co_await client.request(path, std::move(options));
    co_return User::fromSignIn(answerData(answer, client.requestLocale()));
}

QCoro::Task<Json> requestAccesses(ApiClient& client, QString token, std::optional<std::chrono::milliseconds> timeout)
{
    RequestOptions options = withParams(Json{{"token", token.toStdString()}});
    if (timeout)
        options.timeout = *timeout;
    const QString path = accountPath(client, "/light/dispatch/v2?cmd=accesses", "/api/v3/user/access/get");
    const ApiResult answer = co_await client.request(path, std::move(options));
    Json data = answerData(answer, client.requestLocale());
    // The reason stays untranslated because AccessModel::handleError compares it with "invalid
    // token" and "invalid user". On success the whole map is returned, and AccessModel picks the
    // "accesses" array out of it.
    if (!answerIsOk(data))
        throw MessageException(answerText(data, "reason").value_or(QString()));
    co_return data;
}

QCoro::Task<Json> checkDeviceLimitRequest(ApiClient& client, QString password, QString trimmedName)
{
    const AccountName name = AccountName::of(client.configValues(), trimmedName);
    // This check and the next come before the request, so incomplete or refused input costs no
    // round trip. The characters are tested on the name as it will be sent, that is, after a
    // phone-like text was normalised.
    requireCredentials(name, password, client.requestLocale());
    if (containsInvalidInput(client.configValues(), name.sent) || containsInvalidInput(client.configValues(), password))
        throw MessageException(firstOf(client.requestLocale(), {QStringLiteral("invalid_character")}));
    Json params = Json::object();
    addAccountName(params, name);
    params["password"] = password.toStdString();
    addKind(params, name);
    const QString path = accountPath(client, "/light/dispatch/v2?cmd=catuser", "/api/v3/user/check-device-limit");
    RequestOptions options = withParams(std::move(params));
    const ApiResult answer = co_await client.request(path, std::move(options));
    const Json data = answerData(answer, client.requestLocale());
    if (answerIsOk(data))
        co_return Json::array();
    const std::optional<QString> reason = answerText(data, "reason");
    // Only a limit refusal that lists sessions returns them. With an absent or empty list there is
    // nothing to choose from, and the same reason becomes the "device_limit_reached" text below. A
    // reason could only be read from an object, so `contains` and `[]` are applied to one here.
    if (reason == QStringLiteral("invalid link") && data.contains("tokens") && data["tokens"].is_array()
        && !data["tokens"].empty())
        co_return data["tokens"];
    throw MessageException(signInReasonText(reason, name.kind, client.requestLocale()).value_or(QString()));
}

QCoro::Task<User> signInRequest(ApiClient& client, QString password, QString trimmedName,
                                std::optional<QString> tokenId)
{
    const AccountName name = AccountName::of(client.configValues(), trimmedName);
    requireCredentials(name, password, client.requestLocale());
    const AppContext& context = installationOf(client, "sign-in");
    Json params = Json::object();
    addAccountName(params, name);
    params["password"] = password.toStdString();
    // An empty id is treated like none, so "tid" goes out only when a session is to be replaced.
    if (tokenId && !tokenId->isEmpty())
        params["tid"] = tokenId->toStdString();
    params["device_model"] = context.deviceModelName().toStdString();
    params["device_name"] = context.deviceName().toStdString();
    params["device_os_version"] = context.osVersion().toStdString();
    addKind(params, name);
    const QString path = accountPath(client, "/light/dispatch/v2?cmd=signin", "/api/v3/user/signin");
    RequestOptions options = withParams(std::move(params));
    const ApiResult answer = co_await client.request(path, std::move(options));
    const Json data = answerData(answer, client.requestLocale());
    // Here "invalid link" is an error like the other refusals and comes out as the device limit
    // text; the sessions are offered by the device check alone.
    if (!answerIsOk(data))
        throw MessageException(
            signInReasonText(answerText(data, "reason"), name.kind, client.requestLocale()).value_or(QString()));
    co_return User::fromSignIn(data);
}

QCoro::Task<QStringList> contactUsernamesRequest(ApiClient& client)
{
    RequestOptions options = withParams(Json::object());
    options.method = QStringLiteral("post");
    const QString path = QStringLiteral("/api/v3/users/contact/get");
    const ApiResult answer = co_await client.request(path, std::move(options));
    const Json data = answerData(answer, client.requestLocale());
    if (!answerIsOk(data))
        throw MessageException(answerText(data, "reason").value_or(QString()));
    QStringList names;
    // A missing list gives no names rather than an error; the answer's order and any duplicates
    // are kept.
    if (data.contains("usernames") && data["usernames"].is_array()) {
        for (const Json& name : data["usernames"])
            names.append(textOf(name));
    }
    co_return names;
}

QCoro::Task<User> requestGuestSession(ApiClient& client, EngineIdentity identity)
{
    const AppContext& context = installationOf(client, "guest session");
    // The device details go out in lower case, unlike those of the sign-in, while the engine's two
    // values are sent unaltered.
    RequestOptions options = withParams(Json{{"security_version", identity.securityVersion.toStdString()},
                                             {"device_name", context.deviceName().toLower().toStdString()},
                                             {"device_brand", context.deviceBrand().toLower().toStdString()},
                                             {"device_model", context.deviceModel().toLower().toStdString()},
                                             {"device_os_version", context.osVersion().toLower().toStdString()},
                                             {"sign", identity.deviceSignature.toStdString()}});
    options.method = QStringLiteral("post");
    options.sign = false;
    const QString path = QStringLiteral("/api/v3/guest/get");
    const ApiResult answer = co_await client.request(path, std::move(options));
    const Json data = answerData(answer, client.requestLocale());
    if (!answerIsOk(data))
        throw MessageException(answerText(data, "reason").value_or(QString()));
    co_return User::fromGuest(data);
}

}  // namespace app
