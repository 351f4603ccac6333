#pragma once

#include "connection/vpn_controller.h"
#include "foundation/navigation_context.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace app {

class AppRoot;
class LoadingOverlay;

// The page that started a network repair, over the app root: the repair's
// loading overlay and success dialog are overlays on the root, shown
// without waiting for them. The page counts as shown while its entry is
// still on the root's page stack (also when another page covers it) and
// the root exists. A repair that re-runs its step after a host discovery
// reports success twice; the dialog is shown once per repair all the same.
class PageRepairView final : public RepairView {
public:
    explicit PageRepairView(AppRoot* root);

    bool isShown() const override;
    void showLoading() override;
    void hideLoading() override;
    void showRepairSuccess() override;

private:
    QPointer<AppRoot> root_;
    quint64 pageKey_ = 0;
    std::shared_ptr<LoadingOverlay> loading_;
    bool successShown_ = false;
};

// The route action "repairNetwork" after its confirmation closed: `vpn`'s
// network repair over the current app root, not waited for; nothing when
// the context is gone or no root exists.
std::function<void(ContextPointer context)> networkRepair(std::shared_ptr<VpnController> vpn);

}  // namespace app
