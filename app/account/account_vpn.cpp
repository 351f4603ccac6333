/*
 * Passes each account-side call on to the shared VPN controller and keeps no state besides that
 * pointer. The header only forward-declares the controller, so its full type is included here.
 */
#include "account/account_vpn.h"

#include "connection/vpn_controller.h"

namespace app {

bool ControllerAccountVpn::usesHelperBackEnd() const
{
    return controller_->usesHelperBackEnd();
}

bool ControllerAccountVpn::isTunneled() const
{
    return controller_->isTunneled();
}

QCoro::Task<> ControllerAccountVpn::pushToken()
{
    co_await controller_->pushToken();
}

QCoro::Task<> ControllerAccountVpn::turnOff()
{
    co_await controller_->turnOff();
}

QCoro::Task<> ControllerAccountVpn::readEngineProperties()
{
    co_await controller_->readEngineProperties();
}

EngineIdentity ControllerAccountVpn::engineIdentity() const
{
    return {controller_->securityVersion(), controller_->deviceSignature()};
}

QString ControllerAccountVpn::currentIp() const
{
    return controller_->currentIp();
}

}  // namespace app
