#include "connection/browser/site_logos.h"

#include "backend/api_client.h"
#include "backend/backend_services.h"
#include "backend/web_logo.h"
#include "foundation/app_models.h"
#include "foundation/service_locator.h"
#include "foundation/startup.h"

#include <QTimer>

namespace app {
namespace {

std::shared_ptr<SiteLogoSource>& installedSource()
{
    static std::shared_ptr<SiteLogoSource> source;
    return source;
}

}  // namespace

void BackendSiteLogos::fetch(const QString& url, std::function<void(const SiteLogoAnswer&)> done)
{
    if (!client_) {
        QTimer::singleShot(0, [done = std::move(done)] { done({}); });
        return;
    }
    runGuarded(WebLogo::fetchAnswer(client_, AppModels::instance().locale(), session_, 0, url,
                                    [done = std::move(done)](const WebLogoAnswer& answer, int) {
                                        done(SiteLogoAnswer{answer.logo, answer.timedOut});
                                    }));
}

std::shared_ptr<SiteLogoSource> siteLogoSource()
{
    if (const auto& source = installedSource())
        return source;
    return std::make_shared<BackendSiteLogos>(ServiceLocator::instance().readyOrNull<ApiClient>(),
                                              &registeredSessionEnd);
}

void setSiteLogoSource(std::shared_ptr<SiteLogoSource> source)
{
    installedSource() = std::move(source);
}

}  // namespace app
