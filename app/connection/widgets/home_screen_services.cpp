// The home screen's services in the running app: its account over the
// registered `UserModel`, the road's services over the backend's, and the
// hooks' services over the controller, the backend and the page itself.
#include "connection/widgets/home_screen.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/api_host_discovery.h"
#include "backend/backend_services.h"
#include "backend/config_service.h"
#include "backend/home_notices.h"
#include "backend/host_recheck.h"
#include "backend/in_app_messages.h"
#include "backend/web_contents.h"
#include "connection/node_services.h"
#include "connection/vpn_controller.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/clock.h"
#include "foundation/home_screen_hooks.h"
#include "foundation/logging.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/menu_lists.h"
#include "foundation/theme.h"

namespace app {

namespace {

using namespace std::chrono_literals;

// The result may be null, so callers test it at each use. Callbacks that look a service up when
// they run, rather than when the page is built, also find one that became ready in between.
template <typename T>
std::shared_ptr<T> ready()
{
    return ServiceLocator::instance().readyOrNull<T>();
}

// A discovery service that is not ready yet counts as no host, just like one without a healthy
// host.
bool apiHostAvailable()
{
    const auto discovery = ready<ApiHostDiscovery>();
    return discovery && discovery->hostHealthy();
}

// When `entry` of the current language was last fetched.
std::optional<QDateTime> lastFetched(const QString& entry)
{
    const auto client = ready<ApiClient>();
    if (!client)
        return std::nullopt;
    // The times are kept per language code, then per entry. An entry fetched only under "en"
    // therefore reads as never fetched once the language is "de", and the result is empty, as it
    // is without a client.
    const auto& byGroup = client->registry().fetchedByGroup;
    const auto table = byGroup.constFind(AppContext::instance().languageCode());
    if (table == byGroup.constEnd() || !table->contains(entry))
        return std::nullopt;
    return table->value(entry);
}

// Each reading is taken from the model at the moment of the call and nothing is cached. The model
// must not be null, since no method tests it; `appHomeScreenServices` creates this object only
// when there is a model.
class ModelHomeUser final : public HomeUser {
public:
    explicit ModelHomeUser(std::shared_ptr<UserModel> model) : model_(std::move(model)) {}

    bool hasRecord() const override { return model_->current().has_value(); }
    bool isSignedIn() const override { return model_->isSignedIn(); }
    std::chrono::seconds remainingPlanTime() const override { return model_->remainingPlanTime(); }
    QString remainingDataText() const override { return model_->remainingDataText(); }
    std::optional<QString> planType() const override
    {
        // Without a record the answer is empty instead of the model's plan type, so the road can
        // tell "no account" from a plan.
        return hasRecord() ? std::optional<QString>(model_->planType()) : std::nullopt;
    }
    bool isAdmin() const override { return model_->hasRole(QStringLiteral("admin")); }
    QCoro::Task<> refreshBeforeConnect(QString node) override
    {
        // The local share lives in the coroutine's frame, so the model outlasts the wait even if
        // this object is destroyed meanwhile. No member is touched after the await.
        const std::shared_ptr<UserModel> model = model_;
        RefreshUserOptions options;
        options.used = true;
        // An empty node name leaves the option unset instead of passing on an empty one.
        if (!node.isEmpty())
            options.node = node;
        // The road's own limit is handed to the request, as connecting waits for this refresh.
        options.timeout = ConnectRoad::refreshLimit;
        QCoro::Task<> refreshing = model->refreshUser(std::move(options));
        co_await std::move(refreshing);
    }

private:
    std::shared_ptr<UserModel> model_;
};

// What the hooks reach of the app, for one home screen.
class AppHomeServices final : public HomeServices {
public:
    // `vpn` must be set, because its calls are made without a null test. `model` may be null,
    // which reads as signed out with no plan time left.
    AppHomeServices(HomeScreen& page, std::shared_ptr<VpnController> vpn, std::shared_ptr<UserModel> model)
        : page_(&page), vpn_(std::move(vpn)), model_(std::move(model))
    {}

    // The page follows the controller from the start hook on.
    void notifyHomeScreen() override
    {
        if (page_)
            page_->followController();
    }
    bool isTunneled() const override { return vpn_->isTunneled(); }
    void setTunneled(bool tunneled) override
    {
        vpn_->setTunneledFlag(tunneled);
        // The signal comes after the flag is set, so a listener that reads the controller on
        // `changed()` finds the new value.
        Q_EMIT vpn_->changed();
    }
    QCoro::Task<HostReply> onOtherHostCall(QString method, Json arguments) override
    {
        // Holds the controller in the coroutine's frame until the reply is there, independent of
        // this object's lifetime.
        const std::shared_ptr<VpnController> vpn = vpn_;
        QCoro::Task<HostReply> handling = vpn->onHostMessage(std::move(method), std::move(arguments));
        co_return co_await std::move(handling);
    }
    bool isConnected() const override { return vpn_->isConnected(); }
    int internetState() const override { return vpn_->internetState(); }
    QString routingMode() const override { return vpn_->routingKind(); }
    bool usesHelperBackEnd() const override { return vpn_->usesHelperBackEnd(); }
    // An unset code and an empty one look the same to the hooks.
    QString accessCode() const override { return vpn_->accessCode().value_or(QString()); }
    QCoro::Task<> requestAccess() override { return vpn_->requestAccess(); }
    QCoro::Task<> syncStatus() override { return vpn_->refreshStatus(true, vpn_->isTunneled(), true); }
    QCoro::Task<> turnOff() override { return vpn_->turnOff(); }
    bool hasPublicIp() const override { return !vpn_->currentIp().isEmpty(); }
    // The shared country detection, with retries.
    QCoro::Task<> lookUpPublicIp() override { return vpn_->publicAddress().detectCountryShared(true); }

    bool hasApiHost() const override { return apiHostAvailable(); }
    QCoro::Task<> recheckApiHosts() override
    {
        // `recheck` stays in scope across the await and so keeps the service alive. When the
        // service is not ready the task simply finishes.
        if (const auto recheck = ready<HostRecheck>())
            co_await recheck->recheckApiHosts(true);
    }
    bool isSignedIn() const override { return model_ && model_->isSignedIn(); }
    // Zero seconds stands for a missing model as well as for a plan that has run out; `isSignedIn`
    // tells the two apart when someone is signed in.
    qint64 remainingPlanSeconds() const override { return model_ ? model_->remainingPlanTime().count() : 0; }
    std::optional<QDateTime> lastUserRefresh() const override { return lastFetched(QStringLiteral("user_status")); }
    void refreshUser() override
    {
        // The hook does not wait: `runGuarded` takes the task. No minimum interval is set here,
        // unlike in `refreshUserThrottled`, so the spacing is left to the hooks, which have
        // `lastUserRefresh` for it.
        if (model_)
            runGuarded(model_->refreshUser(RefreshUserOptions{}));
    }
    std::optional<QDateTime> lastConfigFetch() const override { return lastFetched(QStringLiteral("config")); }
    void refreshConfig() override
    {
        if (const auto config = ready<ConfigService>())
            config->startRefresh(RefreshConfigOptions{});
    }
    // The daily check-in's status comes with the rewards pages.
    std::optional<QDateTime> checkInDue() const override { return std::nullopt; }
    void refreshCheckInStatus() override
    {
        if (model_)
            model_->refreshCheckinStatus();
    }

    void prepareContent(const QString& item) override
    {
        // The request is dropped, not queued, when the web contents are not ready.
        if (const auto contents = ready<WebContents>())
            runGuarded(contents->prepareContentItem(item));
    }
    void showHomePopup() override
    {
        // Two things can be absent here and in the notice calls below: the page, once it is
        // destroyed, and its notices object. The page has to be tested first, as the notices are
        // reached through it.
        if (page_ && page_->notices())
            page_->notices()->showHomePopup();
    }
    void showPlanExpiryNotice() override
    {
        if (page_ && page_->notices())
            page_->notices()->showPlanExpiryNotice();
    }
    void applyChannelReset() override
    {
        if (page_ && page_->notices())
            page_->notices()->applyChannelReset();
    }
    void checkForUpdate() override
    {
        if (page_ && page_->notices())
            page_->notices()->checkForUpdate();
    }
    void startMinuteTimer() override
    {
        if (page_)
            page_->startMinuteTimer();
    }
    void refreshHomeScreen() override
    {
        if (page_)
            page_->refreshScreen();
    }

private:
    // The page holds these services, so the pointer back does not own it. It turns null when the
    // page is destroyed, which makes late calls from a hook do nothing.
    QPointer<HomeScreen> page_;
    std::shared_ptr<VpnController> vpn_;
    std::shared_ptr<UserModel> model_;
};

GuestFlowServices appGuestFlowServices()
{
    GuestFlowServices services;
    // A plain pointer without a share: the temporary share ends with this statement, so something
    // else has to keep the model alive.
    services.model = ready<UserModel>().get();
    services.settings = ready<SettingsStore>();
    services.configValue = &registeredConfigValue;
    // This lambda is a coroutine and captures nothing on purpose: captures would live in the
    // closure, not in the coroutine's frame, and could be gone after a suspension.
    services.refreshConfig = []() -> QCoro::Task<> {
        // No maximum age: fetched anew unless a fetch runs already.
        if (const auto config = ready<ConfigService>()) {
            // The outcome is discarded, so the guest flow learns only that the fetch has ended,
            // not whether it succeeded.
            QCoro::Task<RefreshOutcome> refreshing = config->refreshConfig(RefreshConfigOptions{});
            co_await std::move(refreshing);
        }
    };
    services.prepareContent = [](const QString& placement) {
        if (const auto contents = ready<WebContents>())
            runGuarded(contents->prepareContentItem(placement));
    };
    services.logEvent = [](const QString& name, const Json& parameters) {
        if (const auto analytics = ready<AnalyticsService>())
            analytics->logEvent(name, parameters);
    };
    return services;
}

// The theme is read at each call, so the list that is searched follows a change of theme.
bool hasTopSitesMenu(MenuLists& menus)
{
    const MenuList list = currentTheme().isBrask() ? MenuList::BottomBar : MenuList::Side;
    return menusContainRoute(menus.list(list), QStringLiteral("topSites"));
}

}  // namespace

HomeScreenServices appHomeScreenServices(std::shared_ptr<MenuLists> menus)
{
    HomeScreenServices services;
    // The page gets lists of its own when none are passed, so `services.menus` is never null and
    // the road's callback below may dereference it.
    services.menus = menus ? std::move(menus) : std::make_shared<MenuLists>();
    services.vpn = ready<VpnController>();
    services.nodes = currentNodeStore();
    const std::shared_ptr<UserModel> model = ready<UserModel>();
    // Not owning; the `ModelHomeUser` in `services.user` holds the share that keeps the model
    // alive.
    services.model = model.get();
    if (model)
        services.user = std::make_shared<ModelHomeUser>(model);
    services.settings = ready<SettingsStore>();
    services.guest = appGuestFlowServices();

    ConnectRoadServices& road = services.road;
    road.hostAvailable = &apiHostAvailable;
    road.recheckHosts = [] {
        if (const auto recheck = ready<HostRecheck>())
            runGuarded(recheck->recheckApiHosts(true));
    };
    // Captures a share of the same lists the page shows, so later changes to them are seen here
    // too.
    road.hasTopSitesMenu = [menus = services.menus] { return hasTopSitesMenu(*menus); };
    road.remoteLogSwitch = [](const QString& key) -> std::optional<Json> {
        const auto config = ready<ConfigService>();
        if (!config)
            return std::nullopt;
        const Json& switches = config->derived().remoteLogEventMap;
        const auto found = switches.find(key.toStdString());
        // An unlisted key gives an empty result, like a configuration that is not ready. A found
        // switch is copied, so it does not depend on the configuration's storage afterwards.
        return found == switches.end() ? std::nullopt : std::optional<Json>(*found);
    };
    // The remote error hook reports nowhere; the line stays in the debug log.
    road.remoteLogEvent = [](const Json& event) {
        appLog(QStringLiteral("[remote log] ") + fieldText(event, "message"));
    };
    // Copies of the guest flow's callbacks, so `services.guest` has to be filled before this
    // point.
    road.prepareContent = services.guest.prepareContent;
    road.logEvent = services.guest.logEvent;
    road.now = [] { return systemClock().now(); };

    // Without a model both callbacks stay empty, and so does `services.user`; users of them must
    // test before calling.
    if (model) {
        services.refreshUserThrottled = [model] {
            RefreshUserOptions options;
            // 300 seconds against a timer tick of 60: after a refresh, the ticks at 60, 120, 180
            // and 240 seconds fall inside the interval.
            options.minInterval = 300s;
            runGuarded(model->refreshUser(std::move(options)));
        };
        services.unreadMessages = [model] { return appStateCountUnread(*model); };
    }
    // The function itself is stored, not its result, so placements that become ready later are
    // found at the next pick.
    services.placements = &ready<AdPlacements>;
    const std::shared_ptr<VpnController> vpn = services.vpn;
    // Each page gets a services object of its own, while the controller and the model are shared
    // by all of them.
    services.hookServices = [vpn, model](HomeScreen& page) -> std::shared_ptr<HomeServices> {
        return std::make_shared<AppHomeServices>(page, vpn, model);
    };
    // The tray refresh, the parts, the theme and configuration changes, the lifecycle and the
    // context are still empty here and have to be set before the page can use them.
    return services;
}

}  // namespace app
