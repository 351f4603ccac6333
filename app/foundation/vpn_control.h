#pragma once

#include "foundation/host_channel.h"
#include "foundation/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace app {

class StartupProgress;

// What start-up and the tray use of the VPN controller. The full controller
// of the connection subsystem implements it; until then `ChannelVpnControl`
// makes the start-up calls of the VPN channel itself.
class VpnControl {
public:
    virtual ~VpnControl() = default;

    // Sets progress 24, calls "access", keeps its answer as the access code,
    // sets progress 25.
    virtual QCoro::Task<> requestAccess() = 0;
    // The two engine property reads ("tunnel_property"), once per process.
    virtual QCoro::Task<> readEngineProperties() = 0;
    // Reads the tunnel state ("get_status", never on the helper back end).
    virtual QCoro::Task<> refreshStatus(bool notify, std::optional<bool> fallback, bool internetTest) = 0;
    // Sends "off" when connected and waits until the tunnel is down.
    virtual QCoro::Task<> turnOff() = 0;

    virtual bool isTunneled() const = 0;
    virtual bool isConnected() const = 0;
    // 0 unverified, 1 verified.
    virtual int internetState() const = 0;
    virtual int internetTestsRunning() const = 0;
    // True when the packet-tunnel extension is missing from the bundle, so the
    // privileged helper runs the tunnel.
    virtual bool usesHelperBackEnd() const = 0;
};

// The property keys of the engine: the first selects its security version,
// the second the device signature.
inline constexpr auto securityVersionPropertyKey = "9d04b7a1c58e2f6b3a90d7c41e8b5f2a";
inline constexpr auto deviceSignaturePropertyKey = "5f8c1a7d2b94e06c3f71a8d5b20e9c4d";

// The start-up side of the VPN controller over the VPN channel `channel`:
// access, the property reads and the status. The back end follows from
// whether the bundle's plug-ins folder holds "PacketTunnel.appex".
class ChannelVpnControl final : public VpnControl {
public:
    // The access request sets its steps on `progress`, when given.
    ChannelVpnControl(bool helperBackEnd, std::shared_ptr<HostChannel> channel,
                      std::shared_ptr<StartupProgress> progress = nullptr)
        : helperBackEnd_(helperBackEnd), channel_(std::move(channel)), progress_(std::move(progress))
    {}
    static bool bundleUsesHelper(const std::filesystem::path& plugInsFolder);

    QCoro::Task<> requestAccess() override;
    QCoro::Task<> readEngineProperties() override;
    QCoro::Task<> refreshStatus(bool notify, std::optional<bool> fallback, bool internetTest) override;
    QCoro::Task<> turnOff() override;

    bool isTunneled() const override { return tunneled_; }
    bool isConnected() const override { return tunneled_; }
    int internetState() const override { return 0; }
    int internetTestsRunning() const override { return 0; }
    bool usesHelperBackEnd() const override { return helperBackEnd_; }

    QString accessCode() const { return accessCode_; }
    std::optional<QString> securityVersion() const { return securityVersion_; }
    std::optional<QString> deviceSignature() const { return deviceSignature_; }

private:
    QCoro::Task<std::optional<QString>> readProperty(std::string key);

    bool helperBackEnd_;
    std::shared_ptr<HostChannel> channel_;
    std::shared_ptr<StartupProgress> progress_;
    bool tunneled_ = false;
    QString accessCode_;
    std::optional<QString> securityVersion_;
    std::optional<QString> deviceSignature_;
};

}  // namespace app
