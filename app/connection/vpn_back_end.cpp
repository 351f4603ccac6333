#include "connection/vpn_back_end.h"

namespace app {

namespace {

// Windows 7 hosts cannot run the packet tunnel; this client never runs on one.
constexpr bool isWindows7Host = false;

class HelperBackEnd final : public VpnBackEnd {
public:
    bool isHelper() const override { return true; }
    bool answersStatus() const override { return false; }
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

class ExtensionBackEnd final : public VpnBackEnd {
public:
    bool isHelper() const override { return false; }
    bool answersStatus() const override { return true; }
    bool followsSelection() const override { return false; }
    bool offersProxy() const override { return false; }
    QStringList globalMethods() const override { return {QStringLiteral("net_ext")}; }
    QString splitMethod() const override { return QStringLiteral("net_ext"); }
    QString tunnelMethod() const override { return QStringLiteral("net_ext"); }
};

}  // namespace

std::unique_ptr<VpnBackEnd> makeVpnBackEnd(bool helper)
{
    if (helper)
        return std::make_unique<HelperBackEnd>();
    return std::make_unique<ExtensionBackEnd>();
}

}  // namespace app
