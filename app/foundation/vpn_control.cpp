/*
 * Makes the start-up calls of the VPN channel and keeps their answers in the object: access code,
 * engine properties and tunnel flag. turnOff trusts the flag that refreshStatus last stored, so
 * without a refresh that found the tunnel up it sends nothing.
 */
#include "foundation/vpn_control.h"

#include "foundation/startup_state.h"
#include "foundation/vpn_channel.h"

namespace app {

namespace {

// A JSON string is taken without its quotes; other values keep their JSON text, so the number 7
// gives "7".
QString textOf(const std::optional<Json>& answer)
{
    if (!answer || answer->is_null())
        return QString();
    if (answer->is_string())
        return QString::fromStdString(answer->get<std::string>());
    return QString::fromStdString(answer->dump());
}

}  // namespace

QCoro::Task<std::optional<QString>> ChannelVpnControl::readProperty(std::string key)
{
    Json arguments = Json::object();
    arguments["key"] = key;
    const std::optional<Json> answer =
        co_await invokeVpnMethodOn(channel_, QStringLiteral("tunnel_property"), std::move(arguments));
    if (!answer || !answer->is_string())
        co_return std::nullopt;
    co_return QString::fromStdString(answer->get<std::string>());
}

bool ChannelVpnControl::bundleUsesHelper(const std::filesystem::path& plugInsFolder)
{
    std::error_code ignored;
    // An error while looking makes exists return false, so an unreadable folder counts as one
    // without the extension.
    return !std::filesystem::exists(plugInsFolder / "PacketTunnel.appex", ignored);
}

QCoro::Task<> ChannelVpnControl::requestAccess()
{
    if (progress_)
        progress_->set(24);
    accessCode_ = textOf(co_await invokeVpnMethodOn(channel_, QStringLiteral("access")));
    if (progress_)
        progress_->set(25);
}

QCoro::Task<> ChannelVpnControl::readEngineProperties()
{
    // A failed read leaves the field empty, so the next call asks again.
    if (!securityVersion_)
        securityVersion_ = co_await readProperty(securityVersionPropertyKey);
    if (!deviceSignature_)
        deviceSignature_ = co_await readProperty(deviceSignaturePropertyKey);
}

QCoro::Task<> ChannelVpnControl::refreshStatus(bool, std::optional<bool> fallback, bool)
{
    if (helperBackEnd_) {
        if (fallback)
            tunneled_ = *fallback;
        co_return;
    }
    try {
        const std::optional<Json> answer = co_await invokeVpnMethodOn(channel_, QStringLiteral("get_status"));
        // An answer that is not a boolean counts as down, while a thrown failure takes the
        // fallback or, without one, keeps the previous state.
        tunneled_ = answer && answer->is_boolean() && answer->get<bool>();
    } catch (const std::exception&) {
        if (fallback)
            tunneled_ = *fallback;
    }
}

QCoro::Task<> ChannelVpnControl::turnOff()
{
    if (!tunneled_)
        co_return;
    co_await invokeVpnMethodOn(channel_, QStringLiteral("off"));
    tunneled_ = false;
}

}  // namespace app
