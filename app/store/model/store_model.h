#pragma once

// The one plan store of the app: the plans the backend offers now, split
// into the regular, VIP and points lists (each sorted by `comparePlans`),
// loaded per kind with a throttle per kind and language, and the one pay
// request at a time. Listeners hear `changed` only at the end of a
// successful load and when an error handler is asked to notify. UI thread
// only.

#include "backend/session_end.h"
#include "foundation/app_context.h"
#include "foundation/json.h"
#include "store/records/store_records.h"

#include <QList>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class ApiClient;
class UserModel;

// How a pay request ended. `dropped`: another payment was under way, or the
// failure ended the session; no callback ran.
enum class PayOutcome { paid, failed, dropped };

struct StoreModelServices {
    std::shared_ptr<ApiClient> client;
    // The signed-in user's access token, "" without one.
    std::function<QString()> token;
    // The app's one session end; without one a dead session is dropped.
    std::function<SessionEnd*()> sessionEnd;
    // The run's context; plans are loaded in its language.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
};

class StoreModel final : public QObject {
    Q_OBJECT

public:
    using PlansCallback = std::function<void(const QList<PlanRecord>&)>;
    using ReplyCallback = std::function<void(const Json&)>;

    explicit StoreModel(StoreModelServices services, QObject* parent = nullptr);

    const Json& lastPlanReply() const { return lastPlanReply_; }
    const QList<PlanRecord>& regularPlans() const { return regularPlans_; }
    const QList<PlanRecord>& vipPlans() const { return vipPlans_; }
    const QList<PlanRecord>& pointPlans() const { return pointPlans_; }
    bool isLoading() const { return isLoading_; }
    bool isPaying() const { return isPaying_; }
    ApiClient* apiClient() const { return services_.client.get(); }
    QString token() const;

    // Loads the plans of `kind` ("", "buy", "point"; anything else is
    // "buy") unless one is loading or the last load in this language is
    // younger than `maxAge`. A language change meanwhile loads again.
    QCoro::Task<> loadPlans(QString kind, QString token, std::optional<std::chrono::milliseconds> maxAge = std::nullopt,
                            ErrorCallback onError = {}, PlansCallback onPlans = {});
    // One payment for the whole app: a call while one runs is dropped.
    // "usdt" goes to the current pay path, every other method to the
    // light one (which is the current one outside API mode "1").
    QCoro::Task<PayOutcome> pay(QString method, Json planMap, ErrorCallback onError, ReplyCallback onResult);
    QCoro::Task<> validateCoupons(Json planMap, ErrorCallback onError, ReplyCallback onResult);
    // Redeems a card code (trimmed by the caller), then reloads `user`.
    // Once the server accepted the code the outcome is a success: `onDone`,
    // then `onSuccess` with the reply's data, even when the reload fails
    // (that failure goes to the user model's error path alone), so the user
    // is never told to retry a code that is already used. A refused code:
    // `onDone`, then `onError` (or the session end).
    QCoro::Task<> redeemCard(UserModel& user, QString code, ErrorCallback onError, std::function<void()> onDone,
                             ReplyCallback onSuccess);
    // Calls `onDone`, then ends a dead session or hands the error to `onError`.
    // False when the error went to the session end (or was dropped with no
    // screen to show it on).
    bool handleError(std::exception_ptr error, const ErrorCallback& onError, bool notify = true,
                     const std::function<void()>& onDone = {});

    // Forgets the plans and their fetch stamps in every language.
    void resetPlanStore();

Q_SIGNALS:
    void changed();

private:
    void clearLoading(const QString& kind);
    SessionEnd* sessionEnd() const;

    StoreModelServices services_;
    Json lastPlanReply_ = Json::object();
    QList<PlanRecord> regularPlans_;
    QList<PlanRecord> vipPlans_;
    QList<PlanRecord> pointPlans_;
    bool isLoading_ = false;
    bool isPaying_ = false;
};

// Whether a plan can be offered: its price map must be readable (and for a
// plan paid in money hold "rmb"), since a missing price would read as free.
bool isOfferedPlan(const PlanRecord& plan);

}  // namespace app
