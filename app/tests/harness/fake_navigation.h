#pragma once

#include "foundation/clipboard_writer.h"
#include "foundation/link_launcher.h"
#include "foundation/navigation_context.h"
#include "foundation/navigation_services.h"

#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <vector>

namespace app::testing {

// A navigator that records each operation and keeps a stack of paths so
// that `canPop` and `currentPath` answer as the router would. Dialogs answer
// from a script (nothing when it is empty) at once.
class FakeNavigationContext final : public NavigationContext {
public:
    explicit FakeNavigationContext(std::shared_ptr<NavigationServices> given = nullptr) : services(std::move(given)) {}

    struct Operation {
        QString kind;  // "go", "goLocation", "push", "replace", "pop"
        QString target;  // the route name or location
        QVariant extra;
    };

    bool isMounted() const override { return mounted; }
    void go(const QString& name, const QVariant& extra) override;
    void goLocation(const QString& location, const QVariant& extra) override;
    void push(const QString& name, const QVariant& extra) override;
    void replace(const QString& name, const QVariant& extra) override;
    bool canPop() const override { return paths.size() > 1; }
    void pop() override;
    QString currentPath() const override { return paths.isEmpty() ? QString() : paths.last(); }
    QCoro::Task<std::optional<bool>> showDialog(DialogRequest request) override;
    void showMessage(const QString& text, std::chrono::milliseconds duration) override;
    std::shared_ptr<NavigationServices> navigationServices() const override { return services; }
    std::shared_ptr<AssetResolver> assets() const override { return assetResolver; }
    // The openers set below, else the defaults of every context.
    void openNamedRoute(const QString& name, RouteOpening opening) override
    {
        routeOpener ? routeOpener(name, opening) : NavigationContext::openNamedRoute(name, opening);
    }
    void openLinkQuietly(const QString& link) override
    {
        linkOpener ? linkOpener(link) : NavigationContext::openLinkQuietly(link);
    }

    // "push nodes", "goLocation /store?type=vip", ...
    QStringList summary() const;

    std::shared_ptr<NavigationServices> services;
    std::shared_ptr<AssetResolver> assetResolver;
    bool mounted = true;
    QStringList paths{QStringLiteral("/")};
    std::vector<Operation> operations;
    std::vector<DialogRequest> dialogs;
    std::deque<std::optional<bool>> dialogAnswers;
    std::vector<std::pair<QString, std::chrono::milliseconds>> messages;
    std::function<void(const QString& name, RouteOpening opening)> routeOpener;
    std::function<void(const QString& link)> linkOpener;
};

// The system's link handling: it can open the schemes in `openable`, records
// every query and launch, and answers launches with `launchResult`.
class FakeLinkLauncher final : public LinkLauncher {
public:
    QCoro::Task<bool> canLaunch(QUrl url) override
    {
        asked.append(url);
        co_return openable.contains(url.scheme());
    }
    QCoro::Task<bool> launch(QUrl url) override
    {
        launched.append(url);
        co_return launchResult;
    }

    QStringList openable{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                         QStringLiteral("tg")};
    bool launchResult = true;
    QList<QUrl> asked;
    QList<QUrl> launched;
};

class FakeClipboardWriter final : public ClipboardWriter {
public:
    QCoro::Task<> setText(QString value) override
    {
        text = value;
        co_return;
    }
    QString text;
};

// The configuration, account and connection services as the test sets them;
// the actions are counted, and a repair also runs `repair` when set; copies
// go to `clipboard` and links to `launcher`.
class FakeNavigationServices final : public NavigationServices {
public:
    QString configText(const QString& key) const override { return config.value(key); }
    bool nodeRegionMasking() const override { return masking; }
    QString anonymousStartPage() const override { return anonymousPage; }
    QString menuRouteOf(const QString& name) const override { return menuRoutes.value(name, name); }
    SessionLinkHosts sessionLinkHosts() const override { return linkHosts; }
    ApiHostStatus apiHostStatus() const override { return hostStatus; }
    void recheckApiHosts(bool reset) override { rechecks.append(reset); }
    bool isSignedIn() const override { return signedIn; }
    void signOut() override { ++signOuts; }
    void repairNetwork(ContextPointer context) override
    {
        ++repairs;
        if (repair)
            repair(std::move(context));
    }
    void requestAccountDeletion(ContextPointer) override { ++deletions; }
    QCoro::Task<> showBackupDomain(ContextPointer) override
    {
        ++backupDomains;
        co_return;
    }
    LinkLauncher& linkLauncher() override { return *launcher; }
    ClipboardWriter& clipboardWriter() override { return *clipboard; }

    QMap<QString, QString> config;
    QMap<QString, QString> menuRoutes;
    SessionLinkHosts linkHosts;
    ApiHostStatus hostStatus{true, QString(), true};
    QList<bool> rechecks;
    bool masking = false;
    QString anonymousPage;
    bool signedIn = false;
    int signOuts = 0;
    int repairs = 0;
    std::function<void(ContextPointer context)> repair;
    int deletions = 0;
    int backupDomains = 0;
    std::shared_ptr<LinkLauncher> launcher = std::make_shared<FakeLinkLauncher>();
    std::shared_ptr<FakeClipboardWriter> clipboard = std::make_shared<FakeClipboardWriter>();
};

}  // namespace app::testing
