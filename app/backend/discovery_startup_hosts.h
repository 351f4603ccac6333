#pragma once

#include "foundation/startup_page_services.h"

#include <functional>
#include <memory>

namespace app {

class ApiHostDiscovery;
class HostRecheck;

// Host discovery as the start-up page drives it. A discovery run hands over
// once: the first usable host calls `onChosen`, a run that ends without one
// calls `onNone` with its grouped failures, so one run never starts the
// page's load twice. UI thread only.
class DiscoveryStartupHosts final : public StartupHosts {
public:
    // `recheck` gives the registered re-check when it is there (it is made
    // after this object, with screens of the app root).
    DiscoveryStartupHosts(std::shared_ptr<ApiHostDiscovery> discovery, std::function<HostRecheck*()> recheck);

    QCoro::Task<> loadStoredHostLists() override;
    QString currentHost() const override;
    void setCurrentHost(const QString& host) override;
    bool hostChosen() const override { return chosen_; }
    void markHostChosen() override { chosen_ = true; }
    bool switchedToMessageTransport() const override;
    bool usesMessageTransport(const QString& host) const override;
    std::optional<QString> fastestMessageHost() const override;
    QCoro::Task<Json> checkHost(const QString& host) override;
    void reportTestHub() override;
    void discover(std::function<void()> onChosen, std::function<void(const Json& failures)> onNone,
                  bool background) override;
    void handleApiHostFailure(bool recheck, const Json& failures) override;
    void trustLegacyRootCertificate() override;

private:
    QCoro::Task<> runLaunchDiscovery(std::function<void()> onChosen, std::function<void(const Json&)> onNone);
    QCoro::Task<> runBackgroundDiscovery(std::function<void()> onChosen);

    std::shared_ptr<ApiHostDiscovery> discovery_;
    std::function<HostRecheck*()> recheck_;
    // `apiHostChosen`: set once a usable host has been chosen in this process.
    bool chosen_ = false;
};

}  // namespace app
