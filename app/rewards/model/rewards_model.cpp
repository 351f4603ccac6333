#include "rewards/model/rewards_model.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "foundation/app_lifecycle.h"
#include "foundation/clock.h"
#include "foundation/route_records.h"
#include "rewards/model/rewards_records.h"
#include "rewards/model/rewards_requests.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace app {

namespace {

using namespace std::chrono_literals;

// One refresher's key: whether it is due, its loading flag and its stamp.
class RefreshKey {
public:
    RefreshKey(ApiClient& client, const char* key) : client_(client), key_(QString::fromLatin1(key)) {}

    bool due(std::optional<std::chrono::milliseconds> minInterval) const
    {
        RefreshQuery query;
        query.useServerStamp = false;
        // An age of zero is always old enough, whatever the clock's resolution.
        if (minInterval && minInterval->count() > 0)
            query.minInterval = minInterval;
        return client_.needsRefresh(key_, query);
    }
    void setLoading(bool loading) { client_.registry().loading.insert(key_, loading); }
    void stamp() { client_.markFetched(key_); }

private:
    ApiClient& client_;
    QString key_;
};

Json listAt(const Json& data, const char* key)
{
    if (!data.is_object() || !data.contains(key) || data[key].is_null())
        return Json::array();
    if (!data[key].is_array())
        throw std::runtime_error(std::string("rewards reply: \"") + key + "\" is not a list");
    return data[key];
}

// Every element must be a map, else the whole refresh fails.
const Json& mapElement(const Json& element)
{
    if (!element.is_object())
        throw std::runtime_error("rewards reply: a list element is not a map");
    return element;
}

std::optional<AgentStatus> agentOf(const Json& data, bool required)
{
    if (!data.is_object() || !data.contains("agent") || data["agent"].is_null())
        return std::nullopt;
    if (!data["agent"].is_object()) {
        if (required)
            throw std::runtime_error("rewards reply: \"agent\" is not a map");
        return std::nullopt;
    }
    return AgentStatus::fromJson(data["agent"]);
}

void runDone(const RewardsActionCallbacks& callbacks)
{
    if (callbacks.onDone)
        callbacks.onDone();
}

// Reloads the user record after an accepted action; a failure goes to the
// model's error path with no caller action, so it cannot reverse the outcome.
QCoro::Task<> reloadUserAfterAction(UserModel& user)
{
    RefreshUserOptions options;
    co_await user.refreshUser(std::move(options));
}

// The steps every list refresher shares around its own `load`, which sends
// the request and stores the answer: the throttle, the loading flag cleared
// on every path, the stamp, the notification, and a failure that keeps the
// previous list and goes to the model's error path.
template <typename Load>
QCoro::Task<> runRefresh(UserModel& user, ApiClient& client, const char* name,
                         std::optional<std::chrono::milliseconds> minInterval, bool stamp, Load load)
{
    RefreshKey key(client, name);
    if (!key.due(minInterval))
        co_return;
    key.setLoading(true);
    try {
        co_await load();
        if (stamp)
            key.stamp();
        key.setLoading(false);
        user.notifyListeners();
    } catch (...) {
        key.setLoading(false);
        user.handleError(std::current_exception());
    }
}

}  // namespace

QCoro::Task<> refreshAgentStatus(UserModel& user, ApiClient& client,
                                 std::optional<std::chrono::milliseconds> minInterval, AgentCallback onLoaded)
{
    // A lambda that owns a callback is named and handed to the task outside
    // the await: as a temporary inside it, it would be destroyed twice.
    auto load = [&user, &client, onLoaded]() -> QCoro::Task<> {
        const Json data = co_await agentStatusRequest(client, user.token());
        user.setAgentStatus(agentOf(data, false));
        if (onLoaded)
            onLoaded(user.agentStatus());
    };
    QCoro::Task<> refreshing = runRefresh(user, client, "agent_status", minInterval, true, std::move(load));
    co_await std::move(refreshing);
}

QCoro::Task<> refreshStoreCredits(UserModel& user, ApiClient& client,
                                  std::optional<std::chrono::milliseconds> minInterval, std::function<void()> onLoaded)
{
    // A lambda that owns a callback is named and handed to the task outside
    // the await: as a temporary inside it, it would be destroyed twice.
    auto load = [&user, &client, onLoaded]() -> QCoro::Task<> {
        const Json data = co_await storeCreditsRequest(client, user.token());
        QList<StoreCredit> cards;
        for (const Json& element : listAt(data, "credits"))
            cards.append(StoreCredit::fromJson(mapElement(element)));
        std::stable_partition(cards.begin(), cards.end(),
                              [](const StoreCredit& card) { return card.state == QLatin1String("enable"); });
        user.lists().storeCredits = std::move(cards);
        if (onLoaded)
            onLoaded();
    };
    QCoro::Task<> refreshing = runRefresh(user, client, "store_credits", minInterval, true, std::move(load));
    co_await std::move(refreshing);
}

QCoro::Task<> refreshPointsHistory(UserModel& user, ApiClient& client)
{
    auto load = [&user, &client]() -> QCoro::Task<> {
        const Json data = co_await pointsHistoryRequest(client, user.token());
        Json entries = Json::array();
        for (const Json& element : listAt(data, "points_histories")) {
            Json entry = mapElement(element);
            entries.push_back(std::move(readPointsHistoryEntry(entry)));
        }
        sortPointsHistory(entries);
        user.lists().pointsHistory = std::move(entries);
    };
    co_await runRefresh(user, client, "share_history", std::nullopt, false, std::move(load));
}

QCoro::Task<> refreshWithdrawalOptions(UserModel& user, ApiClient& client,
                                       std::optional<std::chrono::milliseconds> minInterval)
{
    auto load = [&user, &client]() -> QCoro::Task<> {
        const Json data = co_await withdrawalOptionsRequest(client, user.token());
        QList<WithdrawalOption> options;
        for (const Json& element : listAt(data, "options"))
            options.append(WithdrawalOption::fromJson(mapElement(element)));
        user.lists().withdrawalOptions = std::move(options);
    };
    co_await runRefresh(user, client, "withdrawal_options", minInterval, true, std::move(load));
}

QCoro::Task<> refreshCheckinStatus(UserModel& user, ApiClient& client)
{
    if (!client.hosts().hostHealthy() || !user.isSignedIn())
        co_return;
    RefreshKey key(client, "checkin_stat");
    if (!key.due(1s))
        co_return;
    key.setLoading(true);
    const std::optional<QString> asked = user.current()->uid;
    try {
        const Json data = co_await checkinRequest(client, user.token(), true);
        key.stamp();
        key.setLoading(false);
        std::optional<User> current = user.current();
        if (std::optional<QDateTime> refetch = applyCheckinStatus(data, current))
            user.setCheckinRefetchTime(std::move(refetch));
        // The counters of the user asked about, never of one who came since.
        if (current && current->uid == asked && current->checkedInCount && current->checkInLimit)
            user.setCheckinCounts(*current->checkedInCount, *current->checkInLimit);
        user.notifyListeners();
    } catch (...) {
        key.setLoading(false);
    }
}

QCoro::Task<> checkIn(UserModel& user, ApiClient& client, RewardsReplyCallback onSuccess,
                      RewardsActionCallbacks callbacks)
{
    Json data;
    try {
        data = co_await checkinRequest(client, user.token(), false);
    } catch (...) {
        // A refusal carries no message of its own, which the model's error
        // path would replace; the card reads the refusal's reason, error key
        // and next time, so it is handed the error as it came.
        const std::exception_ptr refusal = std::current_exception();
        ErrorCallback onError;
        if (callbacks.onError)
            onError = [refusal, forward = callbacks.onError](std::exception_ptr) { forward(refusal); };
        user.handleError(refusal, true, onError, callbacks.onDone);
        co_return;
    }
    co_await reloadUserAfterAction(user);
    runDone(callbacks);
    if (onSuccess)
        onSuccess(data);
    user.notifyListeners();
}

QCoro::Task<> redeemPoints(UserModel& user, ApiClient& client, QString pid, QString method,
                           RewardsReplyCallback onSuccess, RewardsActionCallbacks callbacks)
{
    Json data;
    try {
        data = co_await redeemPointsRequest(client, pid, user.token(), method);
    } catch (...) {
        user.handleError(std::current_exception(), true, callbacks.onError, callbacks.onDone);
        co_return;
    }
    if (method != QLatin1String("store_credit"))
        co_await reloadUserAfterAction(user);
    runDone(callbacks);
    if (onSuccess)
        onSuccess(data);
    user.notifyListeners();
}

QCoro::Task<> withdrawUsdt(UserModel& user, ApiClient& client, QString optionId, RewardsReplyCallback onSuccess,
                           RewardsActionCallbacks callbacks)
{
    Json data;
    try {
        data = co_await usdtWithdrawRequest(client, user.token(), optionId);
    } catch (...) {
        user.handleError(std::current_exception(), true, callbacks.onError, callbacks.onDone);
        co_return;
    }
    co_await reloadUserAfterAction(user);
    runDone(callbacks);
    if (onSuccess)
        onSuccess(data);
}

namespace {

QCoro::Task<> storeAgentAnswer(UserModel& user, QCoro::Task<Json> request, AgentCallback onSuccess,
                               RewardsActionCallbacks callbacks)
{
    try {
        const Json data = co_await std::move(request);
        user.setAgentStatus(agentOf(data, true));
    } catch (...) {
        user.handleError(std::current_exception(), true, callbacks.onError, callbacks.onDone);
        co_return;
    }
    runDone(callbacks);
    if (onSuccess)
        onSuccess(user.agentStatus());
    user.notifyListeners();
}

}  // namespace

QCoro::Task<> applyForAgent(UserModel& user, ApiClient& client, AgentCallback onSuccess,
                            RewardsActionCallbacks callbacks)
{
    QCoro::Task<Json> request = agentApplyRequest(client, user.token());
    co_await storeAgentAnswer(user, std::move(request), std::move(onSuccess), std::move(callbacks));
}

QCoro::Task<> updateAgentInfo(UserModel& user, ApiClient& client, QString email, QString walletAddress,
                              AgentCallback onSuccess, RewardsActionCallbacks callbacks)
{
    QCoro::Task<Json> request = agentUpdateRequest(client, user.token(), std::move(email), std::move(walletAddress));
    co_await storeAgentAnswer(user, std::move(request), std::move(onSuccess), std::move(callbacks));
}

void followCheckinRefetch(QObject* owner, const AppLifecycle& lifecycle, CheckinRefetchTime refetchTime,
                          std::function<void()> refresh, const Clock& clock)
{
    auto previous = std::make_shared<QString>(lifecycle.state());
    QObject::connect(
        &lifecycle, &AppLifecycle::stateChanged, owner,
        [previous, refetchTime = std::move(refetchTime), refresh = std::move(refresh), &clock](const QString& state) {
            const bool returned = state == QLatin1String("resumed") && *previous != state;
            *previous = state;
            const std::optional<QDateTime> due = refetchTime ? refetchTime() : std::nullopt;
            if (returned && due && *due <= clock.now())
                refresh();
        });
}

}  // namespace app
