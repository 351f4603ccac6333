#pragma once

// The rewards side of the account model: the refreshers that load the
// signed-in user's agent record, store credits, points history, withdrawal
// options and check-in counters into `UserModel`, and the actions that
// change the server's state (points redeem, USDT withdrawal, agent
// application and update).
//
// A refresher returns at once while its key loads (`ApiClient.loadingFlags`)
// or while its stamp is younger than the caller's interval; otherwise it
// replaces its list whole, stamps the key (not "share_history"), clears the
// loading flag on every path and tells the model's listeners. A failure
// keeps the previous list and goes to `UserModel::handleError`, which shows
// nothing itself. An action calls `onDone` exactly once when it settled,
// before `onSuccess` or `onError`. UI thread only; nothing here raises.

#include "account/agent_status.h"
#include "backend/session_end.h"
#include "foundation/clock.h"
#include "foundation/json.h"

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace app {

class ApiClient;
class AppLifecycle;
class UserModel;

using RewardsReplyCallback = std::function<void(const Json& data)>;
using AgentCallback = std::function<void(const std::optional<AgentStatus>& agent)>;

struct RewardsActionCallbacks {
    std::function<void()> onDone;
    ErrorCallback onError;
};

QCoro::Task<> refreshAgentStatus(UserModel& user, ApiClient& client,
                                 std::optional<std::chrono::milliseconds> minInterval, AgentCallback onLoaded = {});
// "enable" cards first.
QCoro::Task<> refreshStoreCredits(UserModel& user, ApiClient& client,
                                  std::optional<std::chrono::milliseconds> minInterval = std::nullopt,
                                  std::function<void()> onLoaded = {});
// Newest first; not stamped, so every call fetches unless one runs.
QCoro::Task<> refreshPointsHistory(UserModel& user, ApiClient& client);
QCoro::Task<> refreshWithdrawalOptions(UserModel& user, ApiClient& client,
                                       std::optional<std::chrono::milliseconds> minInterval);
// A status query (no check-in) at most once a second, for a signed-in user
// while an API host is healthy; failures are dropped without a word.
QCoro::Task<> refreshCheckinStatus(UserModel& user, ApiClient& client);
// The daily check-in. Accepted: the user is reloaded, then `onDone` and
// `onSuccess(reply data)` run; a reload that fails goes to the model's
// error path alone, since the server has counted the check-in. Refused or
// failed: `onDone`, then `onError` (unless the session ended).
QCoro::Task<> checkIn(UserModel& user, ApiClient& client, RewardsReplyCallback onSuccess,
                      RewardsActionCallbacks callbacks);

// "store_credit" hands the reply on without reloading the user; any other
// method reloads the user (the balance) first. Once the server accepted,
// the outcome is a success even when the reload fails: that failure goes
// to the model's error path alone, so the user is never told to retry a
// redeem that already spent the points.
QCoro::Task<> redeemPoints(UserModel& user, ApiClient& client, QString pid, QString method,
                           RewardsReplyCallback onSuccess, RewardsActionCallbacks callbacks);
// Reloads the user after the withdrawal; a failed reload is the model's
// error path alone, and the success follows either way.
QCoro::Task<> withdrawUsdt(UserModel& user, ApiClient& client, QString optionId, RewardsReplyCallback onSuccess,
                           RewardsActionCallbacks callbacks);
QCoro::Task<> applyForAgent(UserModel& user, ApiClient& client, AgentCallback onSuccess,
                            RewardsActionCallbacks callbacks);
// The two texts go exactly as typed.
QCoro::Task<> updateAgentInfo(UserModel& user, ApiClient& client, QString email, QString walletAddress,
                              AgentCallback onSuccess, RewardsActionCallbacks callbacks);

// When the check-in status should be asked again (the user model's
// `checkinRefetchTime`); nothing while there is none.
using CheckinRefetchTime = std::function<std::optional<QDateTime>()>;

// Asks the check-in status again whenever `lifecycle` returns to the
// foreground after what `refetchTime` answers then by `clock`, as long as
// `owner` lives (and `clock` with it).
void followCheckinRefetch(QObject* owner, const AppLifecycle& lifecycle, CheckinRefetchTime refetchTime,
                          std::function<void()> refresh, const Clock& clock);

}  // namespace app
