/*
 * Runs a network repair detached from the page that asked for it and shows its progress and
 * success over the app root. The coroutine holds both the controller and a new view, and hands
 * that view to the repair. The view's methods start further detached coroutines, so none of them
 * waits for an overlay or dialog to close.
 */
#include "connection/widgets/page_repair_view.h"

#include "backend/config_service.h"
#include "connection/widgets/repair_success_dialog.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/loading_overlay.h"

#include <algorithm>

namespace app {

namespace {

QCoro::Task<> showOverlay(std::shared_ptr<LoadingOverlay> controller, QPointer<AppRoot> root)
{
    co_await LoadingOverlay::show(std::move(controller), root);
}

QCoro::Task<> showSuccess(QPointer<AppRoot> root)
{
    co_await showDialog(root, RepairSuccessDialog::create(root ? root->configValue() : ConfigValueSource()));
}

// The controller is held for the whole repair, which runs on it.
QCoro::Task<> repair(std::shared_ptr<VpnController> vpn, std::shared_ptr<RepairView> view)
{
    QCoro::Task<> running = vpn->repairNetwork(std::move(view));
    co_await std::move(running);
}

}  // namespace

// Takes the key of the page on top at this moment, so the view must be made before any navigation.
// The root is dereferenced here and must not be null.
PageRepairView::PageRepairView(AppRoot* root) : root_(root), pageKey_(root->router().top().key) {}

bool PageRepairView::isShown() const
{
    if (!root_)
        return false;
    const QList<RouteEntry>& stack = root_->router().stack();
    return std::any_of(stack.begin(), stack.end(), [this](const RouteEntry& entry) { return entry.key == pageKey_; });
}

void PageRepairView::showLoading()
{
    // Each call makes a new controller and keeps it, because hideLoading can close the overlay
    // only through the same object.
    loading_ = LoadingOverlay::init();
    if (root_)
        startDetached(showOverlay(loading_, root_), QStringLiteral("[repair] loading overlay"));
}

void PageRepairView::hideLoading()
{
    if (loading_)
        hideLoadingDialog(*loading_);
}

void PageRepairView::showRepairSuccess()
{
    if (!root_ || successShown_)
        return;
    // Set before the dialog starts, so a second report is dropped even while the first dialog is
    // still open.
    successShown_ = true;
    startDetached(showSuccess(root_), QStringLiteral("[repair] success dialog"));
}

std::function<void(ContextPointer context)> networkRepair(std::shared_ptr<VpnController> vpn)
{
    return [vpn](ContextPointer context) {
        AppRoot* root = AppRoot::current();
        if (!isUsable(context) || !root)
            return;
        startDetached(repair(vpn, std::make_shared<PageRepairView>(root)), QStringLiteral("[repair] network repair"));
    };
}

}  // namespace app
