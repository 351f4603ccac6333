/*
 * Turns an entry into the "resumed" state into one detached pass over the backend services. The
 * state handler compares each new state with the one before it and starts the coroutine, which
 * takes its steps in a fixed order. Without a ready discovery the pass ends right after the launch
 * time is written.
 */
#include "backend/app_resume.h"

#include "backend/api_host_discovery.h"
#include "backend/config_service.h"
#include "backend/host_recheck.h"
#include "foundation/app_lifecycle.h"
#include "foundation/clock.h"
#include "foundation/settings_store.h"

namespace app {

namespace {

using namespace std::chrono_literals;

template <typename T>
std::shared_ptr<T> ready(const std::function<std::shared_ptr<T>()>& service)
{
    // Calling an empty std::function would throw, so a lookup left empty is answered as a service
    // that is not ready.
    return service ? service() : nullptr;
}

}  // namespace

QCoro::Task<> resumeApp(std::shared_ptr<HostRetryTimer> retry, ResumeServices services)
{
    if (const auto settings = ready(services.settings))
        settings->setString(QStringLiteral("appLaunchTime"), services.clock->now().toUTC().toString(Qt::ISODateWithMs));
    const auto discovery = ready(services.discovery);
    if (!discovery)
        co_return;
    if (!discovery->hostHealthy()) {
        if (const auto recheck = ready(services.recheck))
            co_await recheck->recheckApiHosts(true);
    }
    startDetached(discovery->scheduleCheck(), QStringLiteral("[resume] host check"));
    if (retry)
        discovery->startRetryTimer(*retry);
    if (const auto config = ready(services.config)) {
        RefreshConfigOptions options;
        options.minInterval = 60s;
        config->startRefresh(std::move(options));
    }
}

void followAppResumes(QObject* owner, const AppLifecycle& lifecycle, std::shared_ptr<HostRetryTimer> retry,
                      ResumeServices services)
{
    // Shared because the lambda's captures are const: the pointer stays fixed while the string
    // behind it changes.
    auto previous = std::make_shared<QString>(lifecycle.state());
    QObject::connect(&lifecycle, &AppLifecycle::stateChanged, owner,
                     [previous, retry, services = std::move(services)](const QString& state) {
                         // From "inactive" to "resumed" counts; "resumed" reported twice in a row
                         // does not.
                         const bool returned = state == QLatin1String("resumed") && *previous != state;
                         *previous = state;
                         if (returned)
                             startDetached(resumeApp(retry, services), QStringLiteral("[resume]"));
                     });
}

}  // namespace app
