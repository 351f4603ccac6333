/*
 * Answers the controller's questions about how its tunnel is run, with one stateless class for the
 * helper and one for the packet-tunnel extension. Only the extension's status read does any work:
 * it asks through the caller's channel and turns the answer into up, down or unknown. The factory
 * picks the class, and callers see just the VpnBackEnd interface.
 */
#include "connection/vpn_back_end.h"

#include "foundation/logging.h"

#include <exception>

namespace app {

namespace {

// Windows 7 hosts cannot run the packet tunnel; this client never runs on one.
constexpr bool isWindows7Host = false;

class HelperBackEnd final : public VpnBackEnd {
public:
    bool isHelper() const override { return true; }
    // Telling nothing makes the controller take its fallback value, or keep the state it has,
    // without a channel call.
    QCoro::Task<std::optional<bool>> readStatus(ChannelCall) const override { co_return std::nullopt; }
    bool followsSelection() const override { return true; }
    bool offersProxy() const override { return true; }
    QStringList globalMethods() const override
    {
        if (isWindows7Host)
            return {QStringLiteral("proxy")};
        return {QStringLiteral("tun"), QStringLiteral("proxy")};
    }
    QString splitMethod() const override { return QStringLiteral("proxy"); }
    QString tunnelMethod() const override { return QStringLiteral("tun"); }
};

// Has a single method, "net_ext", for whole-tunnel and split routing alike, and no proxy to
// choose.
class ExtensionBackEnd final : public VpnBackEnd {
public:
    bool isHelper() const override { return false; }
    QCoro::Task<std::optional<bool>> readStatus(ChannelCall call) const override;
    bool followsSelection() const override { return false; }
    bool offersProxy() const override { return false; }
    QStringList globalMethods() const override { return {QStringLiteral("net_ext")}; }
    QString splitMethod() const override { return QStringLiteral("net_ext"); }
    QString tunnelMethod() const override { return QStringLiteral("net_ext"); }
};

QCoro::Task<std::optional<bool>> ExtensionBackEnd::readStatus(ChannelCall call) const
{
    try {
        QCoro::Task<std::optional<Json>> reading = call(QStringLiteral("get_status"));
        const std::optional<Json> answer = co_await std::move(reading);
        if (!answer || answer->is_null())
            co_return false;
        if (answer->is_boolean())
            co_return answer->get<bool>();
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("vpn status: ") + QString::fromUtf8(failure.what()));
    }
    // Reached after an exception and after an answer that is neither null nor a boolean. Neither
    // may read as down, or one failed read would show a running tunnel as stopped.
    co_return std::nullopt;
}

}  // namespace

std::unique_ptr<VpnBackEnd> makeVpnBackEnd(bool helper)
{
    if (helper)
        return std::make_unique<HelperBackEnd>();
    return std::make_unique<ExtensionBackEnd>();
}

}  // namespace app
