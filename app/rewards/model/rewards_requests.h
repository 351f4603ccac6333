#pragma once

// The rewards subsystem's backend requests. Each sends the listed fields in
// order through the shared `ApiClient` and answers the reply's "data": an
// "error" map raises `ApiException`, a refusal (a data "status" other than
// "ok") a `MessageException` with the server's reason, unless the request
// says otherwise. A refusal without a reason raises an error without a
// message, which the model's error path shows as "unexpected_error".

#include "foundation/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace app {

class ApiClient;

// "not active agent" is an answer here, not a refusal.
QCoro::Task<Json> agentStatusRequest(ApiClient& client, QString token);
QCoro::Task<Json> storeCreditsRequest(ApiClient& client, QString token);
// A reply without "status" still reads; another status than "ok" refuses.
QCoro::Task<Json> pointsHistoryRequest(ApiClient& client, QString token);
QCoro::Task<Json> withdrawalOptionsRequest(ApiClient& client, QString token);
// A refusal raises an `ApiException` of the data map itself, so that its
// "reason", "error_key" and "next_available_checkin_time" reach the caller.
// With `skipCheckin` (a status query) every reply without "error" answers.
QCoro::Task<Json> checkinRequest(ApiClient& client, QString token, bool skipCheckin = false);
QCoro::Task<Json> redeemPointsRequest(ApiClient& client, QString pid, QString token, QString redeemMethod);
QCoro::Task<Json> usdtWithdrawRequest(ApiClient& client, QString token, QString optionId);
QCoro::Task<Json> agentApplyRequest(ApiClient& client, QString token);
// "not active agent" and "invalid withdrawal info" are refused with their
// translated texts.
QCoro::Task<Json> agentUpdateRequest(ApiClient& client, QString token, QString email, QString walletAddress);

}  // namespace app
