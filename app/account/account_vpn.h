#pragma once

#include "account/account_requests.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace app {

class VpnController;

// What the account model asks of the VPN controller: the identity the tunnel
// carries, turning the tunnel off when the session ends or runs out, and the
// engine's identity for a guest session. UI thread only.
class AccountVpn {
public:
    virtual ~AccountVpn() = default;
    virtual bool usesHelperBackEnd() const = 0;
    virtual bool isTunneled() const = 0;
    // Sends the current user's identity ("set_token").
    virtual QCoro::Task<> pushToken() = 0;
    virtual QCoro::Task<> turnOff() = 0;
    // Reads the engine's security version and device signature when either
    // is still missing.
    virtual QCoro::Task<> readEngineProperties() = 0;
    virtual EngineIdentity engineIdentity() const = 0;
    // The public address a sign-up reports; empty while none is known.
    virtual QString currentIp() const = 0;
};

// The account's view of the app's one VPN controller.
class ControllerAccountVpn final : public AccountVpn {
public:
    explicit ControllerAccountVpn(std::shared_ptr<VpnController> controller) : controller_(std::move(controller)) {}

    bool usesHelperBackEnd() const override;
    bool isTunneled() const override;
    QCoro::Task<> pushToken() override;
    QCoro::Task<> turnOff() override;
    QCoro::Task<> readEngineProperties() override;
    EngineIdentity engineIdentity() const override;
    QString currentIp() const override;

private:
    std::shared_ptr<VpnController> controller_;
};

}  // namespace app
