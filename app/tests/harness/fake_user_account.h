/*
 * Getters hand back public fields that the test fills in, and the actions mostly just count their
 * calls. The fields are independent of each other, so a test must set every one that its case
 * depends on; only the status word is worked out, from signedIn and plan.
 */
#pragma once

#include "foundation/user_account.h"

#include <QStringList>

namespace app::testing {

// An account model with a user the test describes field by field.
class FakeUserAccount final : public UserAccount {
public:
    QCoro::Task<> waitForStoredUser() override { co_return; }
    bool isSignedIn() const override { return signedIn; }
    // Roles come from two separate lists: with "vip" in modelRoles alone, hasRole("vip") is true
    // while roles() stays empty.
    bool hasRole(const QString& role) const override { return modelRoles.contains(role); }
    QStringList roles() const override { return recordRoles; }
    QString name() const override { return userName; }
    QString token() const override { return userToken; }
    QString planType() const override { return plan; }
    QString points() const override { return userPoints; }
    std::optional<QDate> planEndDate() const override { return endDate; }
    int devicesInUse() const override { return devices; }
    int deviceLimit() const override { return limit; }
    // With the defaults this gives "guest", although planType already says "free".
    QString statusWord() const override { return signedIn ? plan : QStringLiteral("guest"); }
    std::chrono::seconds remainingPlanTime() const override { return planTime; }
    QString remainingDataText() const override { return dataText; }

    QCoro::Task<std::optional<UserRefreshFailure>> refreshUser(std::chrono::milliseconds) override
    {
        ++refreshes;
        // Repeats the same outcome until the test changes it, and updates no user field.
        co_return refreshFailure;
    }
    void refreshCheckinStatus() override { ++checkinRefreshes; }
    QCoro::Task<> signOut() override
    {
        ++signOuts;
        // Only the flag is cleared; name, token and plan keep their values.
        signedIn = false;
        co_return;
    }

    bool signedIn = false;
    QStringList modelRoles;
    QStringList recordRoles;
    QString userName;
    QString userToken;
    QString plan = QStringLiteral("free");
    QString userPoints = QStringLiteral("0");
    std::optional<QDate> endDate;
    int devices = 0;
    int limit = 0;
    std::chrono::seconds planTime{3600};
    QString dataText = QStringLiteral("1 GB");
    std::optional<UserRefreshFailure> refreshFailure;
    int refreshes = 0;
    int checkinRefreshes = 0;
    int signOuts = 0;
};

}  // namespace app::testing
