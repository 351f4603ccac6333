#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace app {

// Why a refresh of the user from the server failed: the error's message.
struct UserRefreshFailure {
    QString message;
};

// What the foundation reads and asks of the account model. The account
// subsystem's `UserModel` implements it and registers it in the service
// locator; tests register fakes.
class UserAccount {
public:
    virtual ~UserAccount() = default;

    // Resolves once the stored user has been loaded at start.
    virtual QCoro::Task<> waitForStoredUser() = 0;

    virtual bool isSignedIn() const = 0;
    virtual bool hasRole(const QString& role) const = 0;
    // The role list of the current user record itself.
    virtual QStringList roles() const = 0;
    virtual QString name() const = 0;
    // The name as the account menu shows it; the name itself unless the
    // account model shapes it.
    virtual QString shownName() const { return name(); }
    virtual QString token() const = 0;
    // "free" when the user has none.
    virtual QString planType() const = 0;
    virtual QString points() const = 0;
    virtual std::optional<QDate> planEndDate() const = 0;
    virtual int devicesInUse() const = 0;
    virtual int deviceLimit() const = 0;
    // "anonymous", "guest", "new", "free", "free_purchased" or the plan type.
    virtual QString statusWord() const = 0;
    // Zero without a user or below one second.
    virtual std::chrono::seconds remainingPlanTime() const = 0;
    // "0 B" when there is no traffic left.
    virtual QString remainingDataText() const = 0;

    // Refreshes the user from the server within `limit`; nothing on success.
    virtual QCoro::Task<std::optional<UserRefreshFailure>> refreshUser(std::chrono::milliseconds limit) = 0;
    virtual void refreshCheckinStatus() = 0;
    // Signs out; errors are swallowed by the model.
    virtual QCoro::Task<> signOut() = 0;
};

// The user has the role "admin".
bool isAdmin(const UserAccount& user);

// The registered account model once it is ready, else null.
UserAccount* currentUserAccount();

}  // namespace app
