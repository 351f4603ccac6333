#pragma once

#include "foundation/device_info.h"
#include "foundation/host_channel.h"
#include "foundation/json.h"
#include "foundation/package_info.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace app {

class SecureSettings;
class StartupProgress;

inline constexpr auto builtInAppId = "brask";

// What the connection and host-discovery services know when the context is
// set up; the default analytics parameters carry it.
struct ConnectionFacts {
    bool globalMode = false;
    QString country;
    QString countryManual;
    // Whether the current API host is one of the hub hosts; "test_hub" then has no value.
    bool apiHostIsHub = false;
};

// The identity of this installation and device, process-wide. The app id,
// source id and channel follow the settings until something replaces the
// source id or channel for this run.
class AppContext {
public:
    static AppContext& instance();

    QString appId() const;
    QString sourceId() const;
    QString channel() const;
    QString platform() const { return QStringLiteral("macos"); }
    QString version() const { return package_.version; }
    QString buildNumber() const { return package_.buildNumber; }
    QString bundleId() const { return package_.bundleId; }
    QString languageCode() const { return languageCode_; }
    QString osVersion() const { return osVersion_; }
    QString systemGuid() const { return systemGuid_; }
    QString deviceId() const { return deviceId_; }
    QString deviceName() const { return deviceName_; }
    QString deviceBrand() const { return QStringLiteral("apple"); }
    QString deviceModel() const { return deviceModel_; }
    QString deviceModelName() const { return deviceModelName_; }
    bool isLargeScreen() const { return largeScreen_; }
    bool isReviewDevice() const { return false; }
    const Json& deviceInfoMap() const { return deviceInfoMap_; }
    // Whether this runs on a physical machine, and the hypervisor's type
    // code otherwise (platform/machine/machine_kind.h; "0" for none known).
    bool isPhysicalDevice() const { return physical_; }
    QString vmTypeCode() const { return vmTypeCode_; }

    void setSourceId(const QString& source) { sourceOverride_ = source; }
    void setChannel(const QString& channel) { channelOverride_ = channel; }
    void setLanguageCode(const QString& code) { languageCode_ = code; }
    void setPackageInfo(PackageInfo package) { package_ = std::move(package); }
    // The machine kind's answer.
    void setMachine(bool physical, const QString& typeCode);
    void setSystemGuid(const QString& guid) { systemGuid_ = guid; }
    void setDeviceInfoMap(Json map) { deviceInfoMap_ = std::move(map); }

    // Everything a set-up fills in, back to its start value (tests).
    void reset();

private:
    friend void setUpAppContext(const SecureSettings&, const DeviceInfo&, const ConnectionFacts&);

    std::optional<QString> sourceOverride_;
    std::optional<QString> channelOverride_;
    PackageInfo package_;
    QString languageCode_ = QStringLiteral("en");
    QString osVersion_;
    QString systemGuid_;
    QString deviceId_;
    QString deviceName_;
    QString deviceModel_;
    QString deviceModelName_;
    Json deviceInfoMap_ = Json::object();
    bool physical_ = true;
    QString vmTypeCode_ = QStringLiteral("0");
    bool largeScreen_ = false;
};

// Set by no code at run time; when true, "is_physical_device" has no value.
inline constexpr bool hidePhysicalDeviceFlag = false;

// Sets the context values from `device` (device id from "deviceID" of
// `secure`, else the MD5 of the device's system identifier, else of 32
// random bytes; the machine kind from a
// registered `machine::MachineKind`, else the Linux one, either overridden by
// BRASK_MACHINE_KIND), then the default analytics parameters built from them
// and from `facts`.
void setUpAppContext(const SecureSettings& secure, const DeviceInfo& device, const ConnectionFacts& facts = {});

// The default analytics parameters of the current context, in their order.
Json defaultAnalyticsParameters(const ConnectionFacts& facts);

// The call "init" of the VPN channel `channel` that lets the desktop program
// initialise the engine.
QCoro::Task<> sendInitToHost(std::shared_ptr<HostChannel> channel, std::shared_ptr<StartupProgress> progress = nullptr);

}  // namespace app
