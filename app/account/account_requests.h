#pragma once

// The account subsystem's backend requests. Each sends through the shared
// `ApiClient` and turns the answer into a record or an error: an "error"
// map raises `ApiException`, a refusal (a `data`.`status` other than "ok")
// raises `MessageException` with the server's reason or the text the
// reason table gives for it.

#include "account/user.h"
#include "backend/api_result.h"
#include "foundation/json.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace app {

class ApiClient;

// The current path, or the older one while the configuration `client` was
// made with has "api_version" "1".
QString accountPath(const ApiClient& client, const char* olderPath, const char* currentPath);
QString accountPath(const ApiClient& client, const QString& olderPath, const QString& currentPath);

struct StatusQuery {
    QString token;
    bool devices = false;
    bool used = false;
    std::optional<QString> node;
    std::optional<std::chrono::milliseconds> timeout;
};

// The user record of a status answer. A refusal without an account is a
// dead session ("invalid token"); one for a used-up plan ("not time",
// "not flow") still gives the record.
QCoro::Task<User> requestUserStatus(ApiClient& client, StatusQuery query);
// Deletes the session `sessionId` of the account of `token`; the answer's record.
QCoro::Task<User> requestSessionDelete(ApiClient& client, QString token, QString sessionId);
// The `data` of an access-list answer.
QCoro::Task<Json> requestAccesses(ApiClient& client, QString token, std::optional<std::chrono::milliseconds> timeout);

// The device-limit check before a sign-in: empty when the account may sign
// in on this device, the account's sessions when its limit is reached.
QCoro::Task<Json> checkDeviceLimitRequest(ApiClient& client, QString password, QString trimmedName);
// The sign-in proper; `tokenId` replaces that session of the account.
QCoro::Task<User> signInRequest(ApiClient& client, QString password, QString trimmedName,
                                std::optional<QString> tokenId);
// The user names offered for recovery on this device.
QCoro::Task<QStringList> contactUsernamesRequest(ApiClient& client);

// The engine's identity that a guest session is granted to.
struct EngineIdentity {
    QString securityVersion;
    QString deviceSignature;
};
QCoro::Task<User> requestGuestSession(ApiClient& client, EngineIdentity identity);

// The message of a sign-in refusal's reason (the same table for the device
// check and the sign-in), in `locale`'s language; nothing for no reason.
std::optional<QString> signInReasonText(const std::optional<QString>& reason, const QString& kind,
                                        const RequestLocale& locale);

}  // namespace app
