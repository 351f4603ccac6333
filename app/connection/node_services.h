#pragma once

// The node store and the country selection of the running app: made on
// first use through `AppModels` over the registered services and the VPN
// controller. Making the store starts the restore of the saved selection.

#include "connection/node_store.h"
#include "connection/region_test.h"

#include <memory>

namespace app {

class AssetResolver;
class VpnController;

// The store's side of the VPN controller.
class ControllerNodeVpn final : public NodeStoreVpn, public CountryDetection {
public:
    explicit ControllerNodeVpn(std::shared_ptr<VpnController> vpn) : vpn_(std::move(vpn)) {}

    bool isTunneled() const override;
    QCoro::Task<> setHive(Json node) override;
    QCoro::Task<> turnOff() override;
    void onNodeSelectionChanged(const std::optional<Json>& replaced, const std::optional<Json>& selected) override;
    QCoro::Task<> detectCountryOnce(std::optional<std::chrono::milliseconds> timeout) override;

private:
    std::shared_ptr<VpnController> vpn_;
};

// What the region test reaches beyond the controller and the node store:
// its screens, the account model, the tray and the remote report.
struct NodeTestHooks {
    std::shared_ptr<RegionTestScreens> screens;
    std::function<void(std::optional<QString> node)> refreshUserWithNode;
    std::function<void()> rebuildTrayMenu;
    std::function<void(const Json&)> remoteLogEvent;
    // The app root's navigation context; none before the root has started
    // and after it is gone.
    std::function<ContextPointer()> context;
};

// Installs the factories of `AppModels::nodes` and `AppModels::country`;
// the store they make probes its nodes, runs the region test and finds its
// flags with `assets`.
void installNodeModels(std::shared_ptr<VpnController> vpn, NodeTestHooks hooks, std::shared_ptr<AssetResolver> assets);

// The node store once the app has made it; null before its services are ready.
std::shared_ptr<NodeStore> currentNodeStore();

// The nodes of the first region of `type`, in the store's grouping order;
// nothing when the type has none.
std::optional<std::pair<QString, QList<NodeRecord>>> firstRegionOf(const NodeStore& store, const QString& type);

// With no node selected and no user test running, a silent test of the
// first "free" region; resolves when the test has ended.
QCoro::Task<> pickFirstFreeRegion();

}  // namespace app
