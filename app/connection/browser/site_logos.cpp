/*
 * Fetches a site's logo through the backend and hands the answer to a callback, later even when
 * there is no client.
 */
#include "connection/browser/site_logos.h"

#include "backend/api_client.h"
#include "backend/web_logo.h"
#include "foundation/app_models.h"
#include "foundation/startup.h"

#include <QTimer>

namespace app {

void BackendSiteLogos::fetch(const QString& url, std::function<void(const SiteLogoAnswer&)> done)
{
    if (!client_) {
        // Put off to the event loop, because callers may rely on `done` not running inside
        // `fetch`.
        QTimer::singleShot(0, [done = std::move(done)] { done({}); });
        return;
    }
    runGuarded(WebLogo::fetchAnswer(client_, AppModels::instance().locale(), session_, 0, url,
                                    [done = std::move(done)](const WebLogoAnswer& answer, int) {
                                        done(SiteLogoAnswer{answer.logo, answer.timedOut});
                                    }));
}

}  // namespace app
