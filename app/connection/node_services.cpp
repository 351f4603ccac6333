/*
 * Connects the node probe, the region test, the country selection and the node store to the
 * running app. `installNodeModels` builds the probe and the region test at once and leaves
 * factories with `AppModels`, which make the country selection and the store later, when the
 * services they need are ready. Most callbacks look their service up at each call, so one that
 * becomes ready later is still found. The probe and the region test hold the controller weakly,
 * while the store's adapter owns a share of it.
 */
#include "connection/node_services.h"

#include "backend/api_client.h"
#include "backend/api_host_discovery.h"
#include "backend/backend_services.h"
#include "backend/config_service.h"
#include "connection/country_selection.h"
#include "connection/vpn_controller.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/clock.h"
#include "foundation/config_values.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/user_account.h"

#include <QFileInfo>

namespace app {

bool ControllerNodeVpn::isTunneled() const
{
    return vpn_->isTunneled();
}

QCoro::Task<> ControllerNodeVpn::setHive(Json node)
{
    return vpn_->setHive(std::move(node));
}

QCoro::Task<> ControllerNodeVpn::turnOff()
{
    // Uses the controller's default argument, whereas the region test's callback in
    // `makeRegionTest` passes false.
    return vpn_->turnOff();
}

void ControllerNodeVpn::onNodeSelectionChanged(const std::optional<Json>& replaced, const std::optional<Json>& selected)
{
    vpn_->onNodeSelectionChanged(replaced, selected);
}

QCoro::Task<> ControllerNodeVpn::detectCountryOnce(std::optional<std::chrono::milliseconds> timeout)
{
    return vpn_->detectCountryOnce(timeout);
}

namespace {

std::shared_ptr<NodeProbe> makeNodeProbe(const std::shared_ptr<VpnController>& vpn, const NodeTestHooks& hooks)
{
    NodeProbeServices services;
    // The callbacks live as long as the probe; with a weak pointer they do not keep the controller
    // alive. Once it is gone, `tunneled` answers false and `setHive` does nothing.
    const std::weak_ptr<VpnController> weak = vpn;
    services.tunneled = [weak] {
        const auto controller = weak.lock();
        return controller && controller->isTunneled();
    };
    // Read anew for each call, so a probe carries the address and provider known at that moment.
    // Without a controller those three stay empty, but the country is still filled in, as it comes
    // from another model.
    services.query = [weak] {
        ProbeQuery query;
        if (const auto controller = weak.lock()) {
            query.ip = controller->currentIp();
            query.isp = controller->currentIsp();
            query.ispKeyword = controller->currentIspKeyword();
        }
        if (const auto country = AppModels::instance().country())
            query.country = country->detectedCountry();
        return query;
    };
    services.now = [] { return systemClock().now(); };
    services.setHive = [weak](Json node) -> QCoro::Task<> {
        // The locked pointer stays in the coroutine's frame, so the controller lives until its own
        // task has ended.
        if (const auto controller = weak.lock())
            co_await controller->setHive(std::move(node));
    };
    services.remoteLogEvent = hooks.remoteLogEvent;
    services.configValue = registeredConfigValue;
    // Without a ready client there are no added roots, and the list is empty.
    services.trustedRoots = [] {
        const auto client = ServiceLocator::instance().readyOrNull<ApiClient>();
        return client ? client->trustedRoots() : QList<QSslCertificate>{};
    };
    return std::make_shared<NodeProbe>(std::move(services));
}

std::shared_ptr<NodeRegionTest> makeRegionTest(const std::shared_ptr<VpnController>& vpn, const NodeTestHooks& hooks)
{
    RegionTestServices services;
    const std::weak_ptr<VpnController> weak = vpn;
    services.timer = std::make_shared<QtDelayTimer>();
    services.screens = hooks.screens;
    services.tunneled = [weak] {
        const auto controller = weak.lock();
        return controller && controller->isTunneled();
    };
    // As in the probe, each task callback simply ends when the controller is gone, so the region
    // test can await it without checking first.
    services.turnOff = [weak]() -> QCoro::Task<> {
        if (const auto controller = weak.lock())
            co_await controller->turnOff(false);
    };
    services.turnOn = [weak]() -> QCoro::Task<> {
        if (const auto controller = weak.lock())
            co_await controller->turnOn();
    };
    services.notifyListeners = [weak] {
        if (const auto controller = weak.lock())
            Q_EMIT controller->changed();
    };
    services.refreshIpInfo = [weak]() -> QCoro::Task<> {
        if (const auto controller = weak.lock())
            co_await controller->refreshIpInfo();
    };
    services.ispKeyword = [weak] {
        const auto controller = weak.lock();
        return controller ? controller->currentIspKeyword() : QString();
    };
    services.configValue = registeredConfigValue;
    services.user = [] { return currentUserAccount(); };
    services.refreshUserWithNode = hooks.refreshUserWithNode;
    services.rebuildTrayMenu = hooks.rebuildTrayMenu;
    services.remoteLogEvent = hooks.remoteLogEvent;
    // Both levels are checked: the hook itself may be unset, and a set hook may return null.
    services.pageContextExists = [context = hooks.context] { return context && context() != nullptr; };
    services.context = hooks.context;
    return std::make_shared<NodeRegionTest>(std::move(services));
}

std::shared_ptr<CountrySelection> makeRegisteredCountrySelection()
{
    const ServiceLocator& locator = ServiceLocator::instance();
    CountrySelectionServices services;
    services.settings = locator.readyOrNull<SettingsStore>();
    services.setDefaults = [](const Json& entries) {
        if (const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
            analytics->setDefaultParameters(entries);
        // Done whether or not analytics is ready, so the config defaults do not depend on it.
        mergeConfigDefaults(entries);
    };
    services.dropNodeListStamps = [] {
        if (const auto client = ServiceLocator::instance().readyOrNull<ApiClient>())
            client->markFetched(QStringLiteral("node_list"), true);
    };
    // The country has no signal of its own here: listeners of the locale model are the ones told.
    services.notify = [] { Q_EMIT AppModels::instance().locale().changed(); };
    return std::make_shared<CountrySelection>(std::move(services));
}

std::shared_ptr<NodeStore> makeNodeStore(const std::shared_ptr<ControllerNodeVpn>& vpn,
                                         const std::shared_ptr<NodeProbe>& probe,
                                         const std::shared_ptr<NodeRegionTest>& regionTest,
                                         const std::function<ContextPointer()>& context)
{
    const ServiceLocator& locator = ServiceLocator::instance();
    const auto client = locator.readyOrNull<ApiClient>();
    const auto country = AppModels::instance().country();
    // The store uses both without null checks, so none is made until both exist; the caller gets
    // null instead.
    if (!client || !country)
        return nullptr;
    NodeStoreServices services;
    services.client = client;
    services.country = country;
    // One adapter serves two interfaces: `vpn` for the engine and the tunnel, `detection` for
    // finding the country.
    services.vpn = vpn;
    services.detection = vpn;
    services.prober = probe;
    services.regionTest = regionTest;
    // No discovery service counts as no healthy host. The store then falls back to its cached
    // answers after a failed request and refuses to clear the selection.
    services.hostAvailable = [] {
        const auto discovery = ServiceLocator::instance().readyOrNull<ApiHostDiscovery>();
        return discovery && discovery->hostHealthy();
    };
    services.pageContextExists = [context] { return context && context() != nullptr; };
    services.user = [] { return currentUserAccount(); };
    services.language = [] { return AppModels::instance().locale().language(); };
    services.configValue = registeredConfigValue;
    services.secure = locator.get<SecureSettings>();
    services.assetExists = [](const QString& path) { return QFileInfo::exists(assetFilePath(path)); };
    services.setAnalyticsDefaults = [](const Json& entries) {
        if (const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
            analytics->setDefaultParameters(entries);
    };
    services.regionMasking = [] {
        const auto config = ServiceLocator::instance().readyOrNull<ConfigService>();
        return config && config->derived().nodeRegionMasking;
    };
    auto store = std::make_shared<NodeStore>(std::move(services));
    // A plain pointer, because a shared one inside the connection would keep the store alive. The
    // store is also the connection's context object, so Qt ends the connection when the store is
    // destroyed.
    NodeStore* languageListener = store.get();
    QObject::connect(&AppModels::instance().locale(), &LocaleModel::languageApplied, languageListener,
                     [languageListener](const QString& code) { runGuarded(languageListener->loadRegions(code)); });
    // Not waited for: the store is returned even if the restore is still under way.
    runGuarded(store->restoreSelection());
    return store;
}

}  // namespace

void installNodeModels(std::shared_ptr<VpnController> vpn, NodeTestHooks hooks)
{
    // Both of these must be made before `vpn` is moved into the adapter below. In the same way
    // `hooks.context` is moved only in the last step, after the region test has copied it.
    auto probe = makeNodeProbe(vpn, hooks);
    auto regionTest = makeRegionTest(vpn, hooks);
    auto nodeVpn = std::make_shared<ControllerNodeVpn>(std::move(vpn));
    AppModels::instance().setCountryFactory([] {
        return ServiceLocator::instance().readyOrNull<SettingsStore>() ? makeRegisteredCountrySelection() : nullptr;
    });
    // The factory keeps the adapter, the probe and the region test alive, and any store it makes
    // shares them.
    AppModels::instance().setNodeStoreFactory([nodeVpn, probe, regionTest, context = std::move(hooks.context)] {
        return makeNodeStore(nodeVpn, probe, regionTest, context);
    });
}

std::shared_ptr<NodeStore> currentNodeStore()
{
    return AppModels::instance().nodes();
}

std::optional<std::pair<QString, QList<NodeRecord>>> firstRegionOf(const NodeStore& store, const QString& type)
{
    const RegionNodes* regions = regionsOfType(store.enabledNodes(), type);
    // The type may be absent or have no regions. The result is a copy, so it stays valid when the
    // store regroups its nodes.
    if (!regions || regions->empty())
        return std::nullopt;
    return regions->front();
}

QCoro::Task<> pickFirstFreeRegion()
{
    const auto store = currentNodeStore();
    // Leaves an existing choice and a running test alone; a store that is not made yet ends it
    // too.
    if (!store || store->selection() || store->testRunning())
        co_return;
    if (const auto first = firstRegionOf(*store, QStringLiteral("free"))) {
        QCoro::Task<> selecting =
            store->regionTest().selectWithTest(*store, QStringLiteral("free"), first->first, first->second, true);
        co_await std::move(selecting);
    }
}

}  // namespace app
