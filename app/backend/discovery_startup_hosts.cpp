#include "backend/discovery_startup_hosts.h"

#include "backend/api_host_discovery.h"
#include "backend/host_recheck.h"
#include "backend/legacy_root_certificate.h"
#include "foundation/logging.h"
#include "foundation/startup.h"

namespace app {

DiscoveryStartupHosts::DiscoveryStartupHosts(std::shared_ptr<ApiHostDiscovery> discovery,
                                             std::function<HostRecheck*()> recheck)
    : discovery_(std::move(discovery)), recheck_(std::move(recheck))
{}

QCoro::Task<> DiscoveryStartupHosts::loadStoredHostLists()
{
    return discovery_->loadStoredHostLists();
}

QString DiscoveryStartupHosts::currentHost() const
{
    return discovery_->currentHost();
}

void DiscoveryStartupHosts::setCurrentHost(const QString& host)
{
    discovery_->setCurrentHost(host);
}

bool DiscoveryStartupHosts::switchedToMessageTransport() const
{
    return discovery_->preferMessageTransport();
}

bool DiscoveryStartupHosts::usesMessageTransport(const QString& host) const
{
    return discovery_->transportFor(host) == QLatin1String("kiv");
}

std::optional<QString> DiscoveryStartupHosts::fastestMessageHost() const
{
    return discovery_->fastestMessageHost();
}

QCoro::Task<Json> DiscoveryStartupHosts::checkHost(const QString& host)
{
    const HeartbeatResult result = co_await discovery_->checkHost(host);
    co_return result.value_or(Json::object());
}

void DiscoveryStartupHosts::reportTestHub()
{
    discovery_->reportTestHub();
}

void DiscoveryStartupHosts::discover(std::function<void()> onChosen, std::function<void(const Json&)> onNone,
                                     bool background)
{
    if (background)
        runGuarded(runBackgroundDiscovery(std::move(onChosen)));
    else
        runGuarded(runLaunchDiscovery(std::move(onChosen), std::move(onNone)));
}

QCoro::Task<> DiscoveryStartupHosts::runLaunchDiscovery(std::function<void()> onChosen,
                                                        std::function<void(const Json&)> onNone)
{
    // Discovery calls its healthy callback whenever a heartbeat makes a host
    // current, which can happen more than once in a run; the page hears of
    // the first only.
    auto handedOver = std::make_shared<bool>(false);
    const auto chosen = [this, handedOver, onChosen] {
        if (std::exchange(*handedOver, true))
            return;
        chosen_ = true;
        onChosen();
    };
    const auto none = [handedOver, onNone](const std::vector<Json>& failures) {
        if (std::exchange(*handedOver, true))
            return;
        onNone(Json(failures));
    };
    co_await discovery_->discover(chosen, false, std::nullopt, none);
    // A run that ends healthy without a choice of its own (the pinned host
    // answered after all) still lets the page go on.
    if (!*handedOver) {
        if (discovery_->hostHealthy())
            chosen();
        else
            none({});
    }
    if (discovery_->preferMessageTransport() && discovery_->currentTransport() != QLatin1String("kiv"))
        if (const std::optional<QString> fastest = discovery_->fastestMessageHost())
            discovery_->setCurrentHost(*fastest);
}

QCoro::Task<> DiscoveryStartupHosts::runBackgroundDiscovery(std::function<void()> onChosen)
{
    // The pinned host stays current: the run neither replaces it by a faster
    // host nor adds it to the hub lists, and `onChosen` puts it back.
    co_await discovery_->discover(std::move(onChosen), true);
}

void DiscoveryStartupHosts::handleApiHostFailure(bool recheck, const Json& failures)
{
    HostRecheck* hostRecheck = recheck_ ? recheck_() : nullptr;
    if (!hostRecheck) {
        appLog(QStringLiteral("host failure: no host re-check is registered"));
        return;
    }
    runGuarded(hostRecheck->handleApiHostFailure(failures, recheck));
}

void DiscoveryStartupHosts::trustLegacyRootCertificate()
{
    app::trustLegacyRootCertificate();
}

}  // namespace app
