#pragma once

#include "foundation/navigation_context.h"

#include <QPointer>

namespace app {

class AppRoot;

// The navigation context over the app root: its router, its dialogs as
// overlays and the transient message ("snack_bar") at its bottom edge.
// Unmounted once the root is gone.
class RootNavigationContext final : public NavigationContext {
public:
    explicit RootNavigationContext(AppRoot* root) : root_(root) {}

    bool isMounted() const override { return !root_.isNull(); }
    void go(const QString& name, const QVariant& extra) override;
    void goLocation(const QString& location, const QVariant& extra) override;
    void push(const QString& name, const QVariant& extra) override;
    void replace(const QString& name, const QVariant& extra) override;
    bool canPop() const override;
    void pop() override;
    QString currentPath() const override;
    QCoro::Task<std::optional<bool>> showDialog(DialogRequest request) override;
    QCoro::Task<DialogAnswer> showDialogAnswer(DialogRequest request) override;
    void showMessage(const QString& text, std::chrono::milliseconds duration) override;
    // The root's.
    std::shared_ptr<NavigationServices> navigationServices() const override;
    // The root's; none once it is gone.
    std::shared_ptr<AssetResolver> assets() const override;
    // Every target and link as route opening does (aliases, shortcuts,
    // actions, links), on a context over the same root.
    void openNamedRoute(const QString& name, RouteOpening opening) override;
    void openLinkQuietly(const QString& link) override;

private:
    QPointer<AppRoot> root_;
};

}  // namespace app
