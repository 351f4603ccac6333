#pragma once

// The observable account model every page reads: the current user record,
// whether it counts as signed in and which status word describes it, the
// per-user lists that the rewards and store pages fill, and the account
// operations that replace or end the session.
//
// Every operation that fetches or replaces the session ("user_status" work:
// status refreshes, sign-in, session deletes) runs behind one first-in,
// first-out lock, with the busy flag "user_status" set while one runs. Work
// that arrives meanwhile waits its turn and always ends in one of its
// callbacks; only a throttled refresh (one with a minimum interval) is
// skipped while the flag is set. A status answer is applied only when no
// sign-out, sign-in or newer answer came since its request was sent (the
// session generation), so a late answer cannot bring back a user who
// signed out. UI thread only; `changed` tells listeners.

#include "account/access_model.h"
#include "account/account_hooks.h"
#include "account/account_requests.h"
#include "account/code_requests.h"
#include "account/agent_status.h"
#include "account/user.h"
#include "backend/session_end.h"
#include "connection/async_lock.h"
#include "foundation/clock.h"
#include "foundation/config_values.h"
#include "foundation/user_account.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class AccountVpn;
class AnalyticsService;
class ApiClient;
class SecureSettings;
class SettingsStore;

using UserCallback = std::function<void(const User&)>;

// The three callbacks of an account change: on success the done callback
// runs first, on failure too (before the error).
template <typename... Result>
struct ChangeCallbacks {
    std::function<void(Result...)> onSuccess;
    ErrorCallback onError;
    std::function<void()> onDone;
};

// The verification pictures of user-name accounts by contact, process-wide:
// a newer picture replaces the older one of its contact; none is removed.
QHash<QString, QString>& verificationImages();

// The options of `UserModel::refreshUser`, all optional.
struct RefreshUserOptions {
    std::optional<QString> token;
    // Skips the refresh unless "user_status" is idle and its stamp older.
    std::optional<std::chrono::milliseconds> minInterval;
    bool devices = false;
    bool used = false;
    std::optional<QString> node;
    std::optional<std::chrono::milliseconds> timeout;
    bool markNewUser = false;
    UserCallback onSuccess;
    std::function<void()> onDone;
    ErrorCallback onError;
    // Off, a dead session reaches `onError` like any other failure.
    bool checkSession = true;
};

// One USDT withdrawal option of the rewards pages.
struct WithdrawalOption {
    QString id;
    int points = 0;
    int amount = 0;
    std::optional<QString> currency;
    static WithdrawalOption fromJson(const Json& map);
};

// The lists that belong to the current user and go when another signs in.
struct PerUserLists {
    Json pointsHistory = Json::array();
    QList<WithdrawalOption> withdrawalOptions;
    Json unusedCoupons = Json::array();
    Json usedCoupons = Json::array();
    QList<StoreCredit> storeCredits;
    Json noticeMeta = Json::object();
    QHash<QString, Json> noticesByLanguage;
    int unreadNotices = 0;
};

// The answer of a status request that a sign-out, sign-in or newer answer
// overtook; it reaches the caller's failure callback and changes nothing.
class SupersededAnswer : public std::exception {
public:
    const char* what() const noexcept override { return "user status: the session changed meanwhile"; }
};

struct UserModelServices {
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<AccessModel> access;
    std::shared_ptr<AccountVpn> vpn;
    // Whether an API host is available; sign-out waits for one.
    std::function<bool()> hostAvailable;
    // The app's one session end; none when unset.
    std::function<SessionEnd*()> sessionEnd;
    // Where the user's id, type and agent status go; none when unset.
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
    // Where the user's record is kept, and the sign-in name, password and
    // last expired order are forgotten with a deleted account; none: nothing
    // is kept or read there.
    std::shared_ptr<SecureSettings> secure;
    AccountHooks hooks;
    // The configuration whose phone patterns the shown name is read by;
    // without one the built-in patterns apply.
    ConfigValueSource configValue;
    // The time the plan's remainder is counted to.
    const Clock* clock = &systemClock();
};

class UserModel final : public QObject, public UserAccount, public SessionUser {
    Q_OBJECT

public:
    // Restores the stored record at once.
    explicit UserModel(UserModelServices services, QObject* parent = nullptr);
    ~UserModel() override;

    const std::optional<User>& current() const { return current_; }
    const QStringList& storedRoles() const { return storedRoles_; }
    const PerUserLists& lists() const { return lists_; }
    PerUserLists& lists() { return lists_; }
    const std::optional<AgentStatus>& agentStatus() const { return agentStatus_; }
    AccessModel* accessModel() const { return services_.access.get(); }
    AccountHooks& hooks() { return services_.hooks; }
    // Whether "user_status" work runs now.
    bool statusBusy() const;

    std::optional<User> loadStoredUser();
    void setUser(std::optional<User> user);
    void storeUserRecord(const User& user);
    QString userStatus() const;
    bool isNewUser() const;
    bool userNeverPurchased() const;
    void setNewUser(bool value);
    void setUserNeverPurchased(bool value);
    void setAgentStatus(std::optional<AgentStatus> status);
    void clearUserData();
    void onUserTypeChanged(const QString& status);
    // The current record's device count (the devices page after an unbind).
    void setDeviceCount(int count);
    // The current record's daily check-in counters (the check-in status).
    void setCheckinCounts(int checkedIn, int limit);
    // When the check-in status should be asked again, as its last answer
    // said; it outlives a sign-out, as the server's schedule is the device's.
    const std::optional<QDateTime>& checkinRefetchTime() const { return checkinRefetchTime_; }
    void setCheckinRefetchTime(std::optional<QDateTime> time) { checkinRefetchTime_ = std::move(time); }
    // The current order's access, as the access list found it.
    void setCurrentAccess(const Access& access);

    QCoro::Task<> refreshUser(RefreshUserOptions options);
    QCoro::Task<> deleteSession(QString sessionId, std::optional<QString> token = std::nullopt,
                                UserCallback onSuccess = {}, ErrorCallback onError = {});
    QCoro::Task<> signIn(QString trimmedName, QString password, std::optional<QString> tokenId, UserCallback onSuccess,
                         ErrorCallback onError);
    QCoro::Task<> checkDeviceLimit(QString trimmedName, QString password, std::function<void(const Json&)> onSuccess,
                                   ErrorCallback onError);
    QCoro::Task<> fetchContactUsernames(ErrorCallback onError, std::function<void(const QStringList&)> onSuccess);
    QCoro::Task<> signInAsGuest(ErrorCallback onError, std::function<void()> onSuccess);

    // Sends a verification code; a picture in the answer goes into
    // `verificationImages` under the contact as given. Not queued.
    QCoro::Task<> sendVerificationCode(std::optional<QString> contact, QString flow, std::optional<QString> kind,
                                       bool resend, std::function<void(const Json&)> onSuccess, ErrorCallback onError);
    // A password set with a code, or a sign-up, then the sign-in and the
    // status refresh of the new session. Both wait their turn behind other
    // "user_status" work and always end in one of the callbacks.
    QCoro::Task<> setPassword(QString contact, QString code, QString password, UserCallback onSuccess,
                              ErrorCallback onError);
    QCoro::Task<> signUp(SignUpForm form, UserCallback onSuccess, ErrorCallback onError);
    QCoro::Task<> fetchUsernameSuggestions(ErrorCallback onError, std::function<void(const QStringList&)> onSuccess);
    // The contact and password changes of the signed-in account. The contact
    // change waits its turn like the sign-in and refreshes the user after.
    QCoro::Task<> requestContactCode(QString newContact, QString type, QString password,
                                     std::optional<QString> confirmation, ChangeCallbacks<> callbacks);
    QCoro::Task<> changeContact(QString code, QString newContact, QString type, QString password,
                                ChangeCallbacks<const User&> callbacks);
    QCoro::Task<> changePassword(QString newPassword, ChangeCallbacks<> callbacks);
    // Deletes the account; once the backend confirmed, this machine forgets
    // it (user, stored credentials, "lastOid", node selection, tunnel, order
    // and plan stores) whatever else is up, and no status answer still on
    // its way brings it back.
    QCoro::Task<> deleteAccount(ErrorCallback onError, std::function<void(bool)> onSuccess);
    QCoro::Task<> signOut(bool skipServerDelete, std::function<void()> onDone);
    void handleError(std::exception_ptr error, bool notify = true, const ErrorCallback& onError = {},
                     const std::function<void()>& onDone = {}, bool checkSession = true);

    // UserAccount
    QCoro::Task<> waitForStoredUser() override { co_return; }
    bool isSignedIn() const override;
    bool hasRole(const QString& role) const override;
    QStringList roles() const override;
    QString name() const override;
    // A phone-like name without its phone punctuation.
    QString shownName() const override;
    QString token() const override;
    QString planType() const override;
    QString points() const override;
    std::optional<QDate> planEndDate() const override;
    int devicesInUse() const override;
    int deviceLimit() const override;
    QString statusWord() const override { return userStatus(); }
    std::chrono::seconds remainingPlanTime() const override;
    QString remainingDataText() const override;
    // The launch refresh: the limit as time-out, a dead session reported
    // rather than ended.
    QCoro::Task<std::optional<UserRefreshFailure>> refreshUser(std::chrono::milliseconds limit) override;
    void refreshCheckinStatus() override;
    // The sign-out of a session the server already ended: no server delete.
    QCoro::Task<> signOut() override;

    // SessionUser
    QCoro::Task<> signOut(bool keepServerSession) override;
    void notifyListeners() override { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> refreshLocked(RefreshUserOptions options);
    // Runs `request` in its turn, then the refresh of the session it gave.
    QCoro::Task<> replaceSession(std::function<QCoro::Task<User>(ApiClient&)> request, RefreshUserOptions refresh,
                                 const char* what);
    QCoro::Task<> deleteSessionLocked(QString sessionId, QString token, UserCallback onSuccess, ErrorCallback onError);
    void setBusy(bool busy);
    void markFetched(const QString& suffix = QString());
    bool hostAvailable() const;
    void storeFlag(const char* key, bool value);
    void setStatusFlag(std::optional<bool>& flag, const char* key, bool value);
    AccountSession sessionFor(const QString& type) const;
    // A list of names from `request`; its failure to `onError`, unannounced.
    QCoro::Task<> fetchNames(const char* what, QCoro::Task<QStringList> (*request)(ApiClient&), ErrorCallback onError,
                             std::function<void(const QStringList&)> onSuccess);
    QCoro::Task<> forgetDeletedAccount();

    UserModelServices services_;
    AsyncLock statusLock_;
    // Moves on at every sign-out, sign-in and applied status answer.
    quint64 generation_ = 0;
    std::optional<User> current_;
    mutable std::optional<bool> isNewUser_;
    mutable std::optional<bool> userNeverPurchased_;
    QStringList storedRoles_;
    std::optional<AgentStatus> agentStatus_;
    std::optional<QDateTime> checkinRefetchTime_;
    PerUserLists lists_;
};

}  // namespace app
