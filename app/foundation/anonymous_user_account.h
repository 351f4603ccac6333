#pragma once

#include "foundation/user_account.h"

namespace app {

// The stand-in for the account model until the account subsystem is part of
// the library: nobody is signed in and no guest record exists, so the status
// word is "anonymous", there is no plan time and no traffic, and refreshing
// or signing out has nothing to do. The app entry registers it only when no
// account model is registered.
class AnonymousUserAccount final : public UserAccount {
public:
    QCoro::Task<> waitForStoredUser() override { co_return; }
    bool isSignedIn() const override { return false; }
    bool hasRole(const QString&) const override { return false; }
    QStringList roles() const override { return {}; }
    QString name() const override { return {}; }
    QString token() const override { return {}; }
    QString planType() const override { return QStringLiteral("free"); }
    QString points() const override { return QStringLiteral("0"); }
    std::optional<QDate> planEndDate() const override { return std::nullopt; }
    int devicesInUse() const override { return 0; }
    int deviceLimit() const override { return 0; }
    QString statusWord() const override { return QStringLiteral("anonymous"); }
    std::chrono::seconds remainingPlanTime() const override { return std::chrono::seconds(0); }
    QString remainingDataText() const override { return QStringLiteral("0 B"); }
    QCoro::Task<std::optional<UserRefreshFailure>> refreshUser(std::chrono::milliseconds) override
    {
        co_return std::nullopt;
    }
    void refreshCheckinStatus() override {}
    QCoro::Task<> signOut() override { co_return; }
};

}  // namespace app
