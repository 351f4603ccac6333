#pragma once

#include "foundation/device_info.h"
#include "foundation/headless_start.h"
#include "foundation/service_registration.h"

#include <functional>
#include <memory>

namespace app {

class VpnController;

// What a headless run uses, over the services the service registration
// made: the start is `registerServices` with `registrations` and the app
// context's set-up over the device information `deviceInfo` reads, the stored state is the account model's stored user
// and discovery's stored host lists, the refresh is the configuration service's, forced, and the re-check is the silent
// one of the host re-check.
class RegisteredHeadlessServices final : public HeadlessServices {
public:
    RegisteredHeadlessServices(std::shared_ptr<VpnController> vpn, ServiceRegistrations registrations,
                               std::function<DeviceInfo()> deviceInfo)
        : vpn_(std::move(vpn)), registrations_(std::move(registrations)), deviceInfo_(std::move(deviceInfo))
    {}

    QCoro::Task<> startServices() override;
    QCoro::Task<> loadStoredState() override;
    QString currentApiHost() const override;
    bool userIsAdmin() const override;
    QStringList storedApiHosts() const override;
    QCoro::Task<bool> refreshConfig(QString host, QString state) override;
    QCoro::Task<> recheckApiHosts() override;

private:
    std::shared_ptr<VpnController> vpn_;
    ServiceRegistrations registrations_;
    std::function<DeviceInfo()> deviceInfo_;
};

}  // namespace app
