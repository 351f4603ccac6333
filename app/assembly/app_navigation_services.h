#pragma once

#include "foundation/clipboard_writer.h"
#include "foundation/link_launcher.h"
#include "foundation/navigation_services.h"

#include <functional>
#include <memory>

namespace app {

// The actions that other subsystems bring to route opening.
struct AppNavigationHooks {
    // The network repair that follows the "repairNetwork" confirmation (the
    // connection's, over its VPN controller); without one the repair does
    // nothing.
    std::function<void(ContextPointer context)> repairNetwork;
    // The account deletion's confirmation and request (the account's);
    // without one the action is logged and shows nothing.
    std::function<void(ContextPointer context)> requestAccountDeletion;
};

// What route opening, deep links and the page frames reach of the running
// App: texts and derived values of the registered configuration service, the
// registered account model, the hosts and status of the registered host
// discovery and the registered host re-check, the network repair and account
// deletion of `hooks`, and the backup-domain dialog over the app root with
// the configured address; links leave the app through `links` and copies go
// to `clipboard`.
// Every service is looked up when it is asked; one that is not ready
// answers as nothing configured and nobody signed in.
class AppNavigationServices final : public NavigationServices {
public:
    AppNavigationServices(AppNavigationHooks hooks, std::shared_ptr<LinkLauncher> links,
                          std::shared_ptr<ClipboardWriter> clipboard)
        : hooks_(std::move(hooks)), links_(std::move(links)), clipboard_(std::move(clipboard))
    {}

    QString configText(const QString& key) const override;
    bool nodeRegionMasking() const override;
    QString anonymousStartPage() const override;
    QString menuRouteOf(const QString& name) const override;
    SessionLinkHosts sessionLinkHosts() const override;
    ApiHostStatus apiHostStatus() const override;
    void recheckApiHosts(bool reset) override;
    bool isSignedIn() const override;
    // Until the account subsystem registers its model, the stand-in has
    // nobody to sign out: that is logged and nothing is shown.
    void signOut() override;
    void repairNetwork(ContextPointer context) override;
    void requestAccountDeletion(ContextPointer context) override;
    QCoro::Task<> showBackupDomain(ContextPointer context) override;
    LinkLauncher& linkLauncher() override { return *links_; }
    ClipboardWriter& clipboardWriter() override { return *clipboard_; }

private:
    AppNavigationHooks hooks_;
    const std::shared_ptr<LinkLauncher> links_;
    const std::shared_ptr<ClipboardWriter> clipboard_;
};

}  // namespace app
