#pragma once

// Where the browser pieces and the rule editor get a site's logo: one
// time-limited request per site, answered once. `BackendSiteLogos` asks
// the backend (`WebLogo`, 3 seconds); tests give their own. UI thread only.

#include "backend/session_end.h"

#include <QString>

#include <functional>
#include <memory>

namespace app {

class ApiClient;

struct SiteLogoAnswer {
    // The logo as base64 text; empty when none came.
    QString logo;
    // The time limit passed before the backend answered.
    bool timedOut = false;
};

class SiteLogoSource {
public:
    virtual ~SiteLogoSource() = default;
    // Calls `done` exactly once, never from inside this call.
    virtual void fetch(const QString& url, std::function<void(const SiteLogoAnswer&)> done) = 0;
};

class BackendSiteLogos final : public SiteLogoSource {
public:
    // Without a client every logo is answered as missing; a refusal for an
    // invalid session ends the one of `session`.
    BackendSiteLogos(std::shared_ptr<ApiClient> client, SessionEndSource session)
        : client_(std::move(client)), session_(std::move(session))
    {}
    void fetch(const QString& url, std::function<void(const SiteLogoAnswer&)> done) override;

private:
    std::shared_ptr<ApiClient> client_;
    SessionEndSource session_;
};

}  // namespace app
