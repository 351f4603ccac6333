/*
 * Forwards the network repair's host checks to whichever ApiHostDiscovery currentDiscovery returns
 * at the time of the call. Each method fetches it anew, and the two coroutines keep the shared
 * pointer in their frame, so the discovery stays alive until the awaited work ends even when
 * another one takes its place meanwhile.
 */
#include "connection/discovery_repair_hosts.h"

#include "backend/api_host_discovery.h"
#include "foundation/logging.h"

namespace app {

namespace {

const char* const noDiscovery = "no API host discovery is registered";

}  // namespace

QCoro::Task<Json> DiscoveryRepairHosts::checkHost()
{
    const std::shared_ptr<ApiHostDiscovery> discovery = currentDiscovery();
    if (!discovery) {
        appLog(QStringLiteral("[repair] host check skipped: ") + QString::fromLatin1(noDiscovery));
        co_return Json{{"error", {{"raw", std::string("StateError: ") + noDiscovery}, {"message", noDiscovery}}}};
    }
    // The task is named before it is awaited: GCC 12 destroys a temporary
    // argument of an awaited call twice.
    QCoro::Task<HeartbeatResult> check = discovery->checkHost(discovery->currentHost());
    const HeartbeatResult answer = co_await std::move(check);
    // A check that ends without a value answers an empty object, which carries no "error" entry.
    co_return answer.value_or(Json::object());
}

bool DiscoveryRepairHosts::hostAvailable() const
{
    const std::shared_ptr<ApiHostDiscovery> discovery = currentDiscovery();
    return discovery && discovery->hostHealthy();
}

QCoro::Task<> DiscoveryRepairHosts::discover()
{
    const std::shared_ptr<ApiHostDiscovery> discovery = currentDiscovery();
    if (!discovery) {
        appLog(QStringLiteral("[repair] host discovery skipped: ") + QString::fromLatin1(noDiscovery));
        co_return;
    }
    QCoro::Task<> run = discovery->discover({});
    co_await std::move(run);
}

}  // namespace app
