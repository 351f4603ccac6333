/*
 * Fills the process-wide identity record from secure storage, device facts, settings and the
 * machine check, then derives the default analytics parameters from it. App id, source and channel
 * look at the settings on each call, while the device values stay as they were last set. The order
 * of the set-up counts: package data, device id and machine result have to be in the record before
 * the parameters are built, because those are read back from it. The "init" call to the host reads
 * the same record, so it needs a completed set-up to carry real device values.
 */
#include "foundation/app_context.h"

#include "foundation/analytics_service.h"
#include "foundation/digest.h"
#include "foundation/locale_model.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/startup_state.h"
#include "foundation/vpn_channel.h"
#include "machine/linux_machine_kind.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>

namespace app {

namespace {

constexpr int largeScreenSide = 600;

// A store that is not ready, a missing key and an empty stored text all give the fallback, so a
// caller cannot tell them apart.
QString settingOr(const char* key, const QString& fallback)
{
    const auto settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
    if (!settings)
        return fallback;
    const auto value = settings->getString(QString::fromLatin1(key));
    return value && !value->isEmpty() ? *value : fallback;
}

bool firstViewIsLarge()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QSize logical = screen->size();
    // The shorter side decides, so turning the screen does not change the answer: 1280 x 600
    // counts as large, 1280 x 599 does not.
    return std::min(logical.width(), logical.height()) >= largeScreenSide;
}

QString randomDeviceId()
{
    // The digest is taken over the Base64 text of the bytes, not over the bytes themselves.
    return md5Hex(secureRandomBytes(32).toBase64());
}

Json textOrNull(bool hasValue, const QString& text)
{
    return hasValue ? Json(text.toStdString()) : Json(nullptr);
}

}  // namespace

AppContext& AppContext::instance()
{
    static AppContext context;
    return context;
}

QString AppContext::appId() const
{
    return settingOr("app", QString::fromLatin1(builtInAppId));
}

QString AppContext::sourceId() const
{
    // An override wins even when it is an empty text. The setting is looked up either way, since
    // the argument of value_or is evaluated first.
    return sourceOverride_.value_or(settingOr("resetSource", QString::fromLatin1(builtInAppId)));
}

QString AppContext::channel() const
{
    return channelOverride_.value_or(settingOr("resetChannel", QString::fromLatin1(builtInAppId)));
}

// Assigning a fresh object also drops the source and channel overrides, so both follow the
// settings again.
void AppContext::reset()
{
    *this = AppContext();
}

void AppContext::setMachine(bool physical, const QString& typeCode)
{
    physical_ = physical;
    vmTypeCode_ = typeCode.isEmpty() ? QStringLiteral("0") : typeCode;
}

void setUpAppContext(const SecureSettings& secure, const DeviceInfo& info, const ConnectionFacts& facts)
{
    AppContext& context = AppContext::instance();
    // If no package data is registered, whatever the context already holds stays in place.
    if (const auto package = ServiceLocator::instance().readyOrNull<PackageInfo>())
        context.setPackageInfo(*package);

    const QString storedId = secure.read(QStringLiteral("deviceID")).value_or(QString());
    context.deviceInfoMap_ = info.raw;
    context.systemGuid_ = info.systemGuid.value_or(QString());
    if (!storedId.isEmpty())
        context.deviceId_ = storedId;
    else
        context.deviceId_ = info.systemGuid ? md5Hex(info.systemGuid->toUtf8()) : QString();
    context.deviceName_ = info.computerName;
    context.deviceModel_ = info.model;
    context.deviceModelName_ = modelNameOf(info.model);
    context.osVersion_ = QSysInfo::productVersion();
    context.largeScreen_ = firstViewIsLarge();
    const auto registeredKind = ServiceLocator::instance().readyOrNull<machine::MachineKind>();
    const machine::LinuxMachineKind linuxKind;
    // The cast gives both branches the base type, so the conditional picks one of two existing
    // objects by reference instead of copying.
    const machine::MachineFacts machineFacts =
        machine::detectMachine(registeredKind ? *registeredKind : static_cast<const machine::MachineKind&>(linuxKind));
    context.setMachine(machineFacts.physical, QString::fromStdString(machineFacts.typeCode));
    // Without a system identifier the id is made anew at every start: it is
    // deliberately not stored, as the stored "deviceID" belongs to the backend.
    if (context.deviceId_.isEmpty())
        context.deviceId_ = randomDeviceId();

    const Json parameters = defaultAnalyticsParameters(facts);
    mergeConfigDefaults(parameters);

    // The config defaults above were merged without "test_hub"; only this copy, meant for
    // analytics, receives it.
    Json reported = parameters;
    const QString host = settingOr("host", QString());
    // On a hub host the key is present with null; otherwise it holds the configured host, which is
    // an empty text when none is set.
    reported["test_hub"] = textOrNull(!facts.apiHostIsHub, host);
    if (const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
        analytics->setDefaultParameters(std::move(reported));
}

Json defaultAnalyticsParameters(const ConnectionFacts& facts)
{
    const AppContext& context = AppContext::instance();
    // The source id travels only as "clipboard_source", while "source" carries the built-in id.
    // The comparison ignores case, so "Brask" gives null there and "partner" is sent unchanged.
    const QString source = context.sourceId();
    Json parameters = {
        {"app", context.appId().toStdString()},
        {"version", context.version().toStdString()},
        {"build", context.buildNumber().toStdString()},
        {"source", builtInAppId},
        {"channel", context.channel().toStdString()},
        {"platform", context.platform().toStdString()},
        {"device", context.deviceId().toStdString()},
        {"device_model", context.deviceModelName().toStdString()},
        {"os_version", context.osVersion().toStdString()},
        {"global_mode", facts.globalMode},
        {"clipboard_source", textOrNull(source.compare(QLatin1String(builtInAppId), Qt::CaseInsensitive) != 0, source)},
        {"is_physical_device", hidePhysicalDeviceFlag ? Json(nullptr) : Json(context.isPhysicalDevice() ? 1 : 0)},
        {"country", facts.country.toStdString()},
    };
    // Left out when both countries agree, so the presence of the key already says that they
    // differ.
    if (facts.countryManual != facts.country)
        parameters["country_manual"] = facts.countryManual.toStdString();
    return parameters;
}

QCoro::Task<> sendInitToHost(std::shared_ptr<HostChannel> channel, std::shared_ptr<StartupProgress> progress)
{
    if (progress)
        progress->set(26);
    const AppContext& context = AppContext::instance();
    // Built before the coroutine suspends, so a later change of the context does not alter this
    // call. The object lives in the coroutine's frame and stays valid until the awaited call has
    // finished.
    const Json arguments = {
        {"app", context.appId().toLower().toStdString()},
        {"device_name", context.deviceName().toLower().toStdString()},
        {"device_brand", context.deviceBrand().toLower().toStdString()},
        {"device_model", context.deviceModel().toLower().toStdString()},
        {"device_os_version", context.osVersion().toLower().toStdString()},
    };
    co_await invokeVpnMethodOn(std::move(channel), QStringLiteral("init"), arguments);
}

}  // namespace app
