#pragma once

#include "foundation/api_host_status.h"
#include "foundation/clipboard_writer.h"
#include "foundation/link_launcher.h"
#include "foundation/navigation_context.h"
#include "foundation/session_links.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace app {

// What route opening, deep links and the page frames use of the
// configuration, account, backend and connection services and of the system.
// Those subsystems implement it; until they are part of the library
// `NoNavigationServices` stands in (nothing configured, nobody signed in,
// every host chosen and official, the actions do nothing, links go to the
// desktop's handlers and copies to the application's clipboard).
class NavigationServices {
public:
    virtual ~NavigationServices() = default;

    // A text of the remote configuration ("home_popup", "shop_popup", ...);
    // empty when absent.
    virtual QString configText(const QString& key) const = 0;
    // The remote flag node_region_masking as the configuration applied it.
    virtual bool nodeRegionMasking() const = 0;
    // The remote anonymous start page as applied; empty when none.
    virtual QString anonymousStartPage() const = 0;
    // The route of the menu item {"route": name} once normalised (for the
    // contact names, the configured link; the name itself when none).
    virtual QString menuRouteOf(const QString& name) const = 0;
    // The provider's hosts that the app's own links may carry the session's
    // token and uid to; none until host discovery runs.
    virtual SessionLinkHosts sessionLinkHosts() const = 0;
    // What the page frames show of the API host; every host chosen and
    // official until host discovery runs.
    virtual ApiHostStatus apiHostStatus() const = 0;
    // The host re-check of the frames' host actions (silent off; `reset`
    // puts the app back to its built-in id); not awaited.
    virtual void recheckApiHosts(bool reset) = 0;

    virtual bool isSignedIn() const = 0;
    // Starts the sign-out of the account model; not awaited.
    virtual void signOut() = 0;
    // The network repair that follows the "repairNetwork" confirmation.
    virtual void repairNetwork(ContextPointer context) = 0;
    // The account deletion confirmation and request.
    virtual void requestAccountDeletion(ContextPointer context) = 0;
    // The backup-domain dialog over `context`; resolves when it closes.
    virtual QCoro::Task<> showBackupDomain(ContextPointer context) = 0;
    // The system's handling of the links that leave the app.
    virtual LinkLauncher& linkLauncher() = 0;
    // The clipboard that the copy action writes to.
    virtual ClipboardWriter& clipboardWriter() = 0;
};

class NoNavigationServices final : public NavigationServices {
public:
    QString configText(const QString&) const override { return {}; }
    bool nodeRegionMasking() const override { return false; }
    QString anonymousStartPage() const override { return {}; }
    QString menuRouteOf(const QString& name) const override { return name; }
    SessionLinkHosts sessionLinkHosts() const override { return {}; }
    ApiHostStatus apiHostStatus() const override { return {true, QString(), true}; }
    void recheckApiHosts(bool) override {}
    bool isSignedIn() const override { return false; }
    void signOut() override {}
    void repairNetwork(ContextPointer) override {}
    void requestAccountDeletion(ContextPointer) override {}
    QCoro::Task<> showBackupDomain(ContextPointer) override { co_return; }
    LinkLauncher& linkLauncher() override { return links_; }
    ClipboardWriter& clipboardWriter() override { return clipboard_; }

private:
    QtLinkLauncher links_;
    QtClipboardWriter clipboard_;
};

// The services of `context`; `NoNavigationServices` when it has none or is null.
std::shared_ptr<NavigationServices> navigationServicesOf(const ContextPointer& context);

}  // namespace app
