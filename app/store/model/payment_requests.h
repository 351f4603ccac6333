#pragma once

// The store's backend requests. Each answers the reply's "data" when it has
// no "error" and its status is "ok"; another status raises a
// `MessageException` with the reason mapped by the request's table, an
// "error" map an `ApiException`. Reasons are compared as whole texts.

#include "account/user.h"
#include "backend/session_end.h"
#include "foundation/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class AccessModel;
class AppContext;
class ApiClient;
class UserModel;
class VpnControl;

// The plans of `kind` ("", "buy" or "point"); the reason untranslated.
QCoro::Task<Json> fetchPlanPrices(ApiClient& client, QString kind, QString token);

// The plan map of a pay or coupon request, keys in the order the server
// signs them: "pid", "currency" (none), "link" (extra devices as text),
// then "coupons" and "upgrading_from_oid" when given.
Json makePlanMap(const std::optional<QString>& pid, qint64 extraDevices, std::optional<QStringList> coupons,
                 std::optional<QString> upgradingFromOid = std::nullopt);

QCoro::Task<Json> payWithApi(ApiClient& client, QString token, QString method, Json planMap);
// The light endpoint in API mode "1", `payWithApi` otherwise.
QCoro::Task<Json> payWithLightEndpoint(ApiClient& client, QString token, QString method, Json planMap);
// A refusal for a minimum order amount names the amount in the language of
// `appContext`.
QCoro::Task<Json> validateCouponsRequest(ApiClient& client, QString token, Json planMap,
                                         std::shared_ptr<const AppContext> appContext);
QCoro::Task<bool> cancelPayment(ApiClient& client, QString upgradingFromOid, QString token);
QCoro::Task<Json> fetchUpgradeDiscount(ApiClient& client, QString upgradingFromOid, int devices,
                                       std::optional<QString> pid, QString token);
QCoro::Task<Json> fetchUserCoupons(ApiClient& client, QString token);

// The order `oid` for polling: {"order": Access, "upgrade": Access} as far
// as the reply holds them; an empty map after a failure, which has gone
// through the access model's error path.
QCoro::Task<Json> fetchAccess(AccessModel& access, ApiClient& client, QString oid, QString token,
                              bool includeUpgrade = false);
// True when the backend cancelled the pending upgrade of `oid`.
QCoro::Task<bool> cancelUpgrade(AccessModel& access, ApiClient& client, QString oid, QString token);
// Refills the user's unused and used coupons (once at a time, busy key
// "user_coupons") and tells the user model's listeners.
QCoro::Task<> refreshCoupons(UserModel& user, ApiClient& client);
// Redeems a store-credit or gift card code: "cardno", "token". An empty
// code is refused before sending ("redemption_code_required"), an unknown
// one ("not found", "record not found") with "redemption_code_invalid".
QCoro::Task<Json> redeemCardRequest(ApiClient& client, QString token, QString code);

// Makes the order `oid` the one in use: the answer is a sign-in answer for
// it (also when its time or data is used up); any other answer raises, with
// its reason when it gives one.
QCoro::Task<User> switchPlanRequest(ApiClient& client, QString token, QString oid);
// Switches and installs the answered user: current, stored, its status
// stamp taken, the tunnel of `vpn` off when the new order has no time or
// data left; then `onSuccess` and the listeners. Failures go through the
// user model's error path.
QCoro::Task<> switchPlan(UserModel& user, ApiClient& client, QString oid, ErrorCallback onError,
                         std::function<void(const User&)> onSuccess, std::function<std::shared_ptr<VpnControl>()> vpn);

}  // namespace app
