#pragma once

// The account models against testing/backend in-process over real HTTPS,
// with a VPN side that records what the models ask of it.

#include "account/account_vpn.h"
#include "account/user_model.h"

#include "backend_fixture.h"

#include <memory>

namespace app::testing {

class RecordingAccountVpn final : public AccountVpn {
public:
    bool usesHelperBackEnd() const override { return helper; }
    bool isTunneled() const override { return tunneled; }
    QCoro::Task<> pushToken() override
    {
        ++tokenPushes;
        co_return;
    }
    QCoro::Task<> turnOff() override
    {
        ++turnOffs;
        tunneled = false;
        co_return;
    }
    QCoro::Task<> readEngineProperties() override
    {
        ++propertyReads;
        identity = readIdentity;
        co_return;
    }
    EngineIdentity engineIdentity() const override { return identity; }
    QString currentIp() const override { return ip; }

    bool helper = false;
    bool tunneled = false;
    EngineIdentity identity;
    EngineIdentity readIdentity;
    QString ip;
    int tokenPushes = 0;
    int turnOffs = 0;
    int propertyReads = 0;
};

class AccountFixture : public BackendFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A user model over the shared backend; made anew when called again.
    UserModel& makeModel();
    // The model's user after a status refresh with `token` (a session of
    // the backend's data), or fails the test.
    void signInWithToken(const QString& token);
    // Runs `task` to its end.
    void await(QCoro::Task<> task) { run(std::move(task)); }
    // The paths of the request log, in order, of the account's own requests.
    QStringList accountPaths() const;

    std::shared_ptr<RecordingAccountVpn> vpn = std::make_shared<RecordingAccountVpn>();
    std::shared_ptr<AccessModel> access;
    std::unique_ptr<UserModel> model;
    AccountHooks hooks;
};

}  // namespace app::testing
