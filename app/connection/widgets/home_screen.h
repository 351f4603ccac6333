#pragma once

// The home screen (route "home"): the connect button with its ring and
// glow, the connect label, the region selector, the top bar (menu, log-in
// and the remote action buttons), the notice bar, the warning row while the
// internet is unverified, and the footer advertisement.
//
// The page is a thin view over the connect road (`ConnectRoad`), the guest
// flow (`GuestFlow`) and the VPN controller: it follows the controller's
// notifications (the state and picture steps), runs the minute timer while
// connected, drops a selection the user's plan does not cover, and runs the
// home screen's hooks on start, after its first frame and on every return
// to the foreground. The dialogs of the road show over the app root.
//
// Objects: "home" (the page), "menu_button", "home_login_button",
// "home_bar_actions" (each action "home_bar_action" with property "route",
// its badge "home_unread_badge"), "home_notice_bar", "home_internet_warning",
// "home_connect_button" (with "connect_ring" and "connect_picture"),
// "home_connect_label" (property "state": the label state),
// "region_selector", "home_footer_ad". UI thread only.

#include "account/guest/guest_flow.h"
#include "connection/connect_road.h"
#include "connection/widgets/home_parts.h"
#include "foundation/config_values.h"
#include "foundation/menu_lists.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_page.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace app {

class AdPlacements;
class AppLifecycle;
class AppRoot;
class ConfigChanges;
class ConnectButton;
class HomeNoticeBar;
class HomeScreen;
class HomeScreenBridge;
class HomeScreenHooks;
class HomeScreenNotices;
class HomeServices;
class NodeStore;
class RegionSelectorButton;
class SettingsStore;
class ThemeChanges;
class UserModel;
class VpnController;

// The account as the home screen reads it: the road's view and the admin role.
class HomeUser : public ConnectUser {
public:
    virtual bool isAdmin() const = 0;
};

// Whether the plan of a user no longer covers the selected node's type:
// "vip" nodes need a "vip" plan, "regular" ones any paid plan; admins and
// "vip" users may use every node. No user, nothing to drop.
bool selectionOutsidePlan(bool hasUser, bool admin, const QString& planType, const QString& selectionType);

struct HomeScreenServices {
    std::shared_ptr<VpnController> vpn;
    std::shared_ptr<NodeStore> nodes;
    std::shared_ptr<HomeUser> user;
    // The account model behind `user`; its changes rebuild the page.
    UserModel* model = nullptr;
    GuestFlowServices guest;
    // The rest of the road's services; `vpn`, `user` and the selection are the page's.
    ConnectRoadServices road;
    std::shared_ptr<SettingsStore> settings;
    // Refreshes the tray's icon and menu.
    std::function<void()> refreshTray;
    // The minute timer's user refresh (at most every 5 minutes), while signed in.
    std::function<void()> refreshUserThrottled;
    // The count of unread in-app messages.
    std::function<int()> unreadMessages;
    // The placements of the footer advertisement, asked at each pick; none shows no footer.
    std::function<std::shared_ptr<AdPlacements>()> placements;
    // The home screen's hooks run over these; none in tests that leave them out.
    std::function<std::shared_ptr<HomeServices>(HomeScreen& page)> hookServices;
    // What other subsystems show on the page and open over it.
    HomeScreenParts parts;
    // Told when a new app id's theme is in force: the header and the
    // controls restyle. None: they keep the theme they were built with.
    std::shared_ptr<ThemeChanges> themeChanges;
    // Told when the configuration in force changes: the notice bar and the
    // app bar's actions show it. None: they keep what they first showed.
    std::shared_ptr<ConfigChanges> configChanges;
    // The configuration's values the notice bar shows. Empty: no notice.
    ConfigValueSource configValue;
    // The app's lifecycle: each return to "resumed" from another state runs
    // the hooks' resume. None: the page never sees a return.
    std::shared_ptr<const AppLifecycle> lifecycle;
    // The app bar's actions are the home actions list of these; without
    // them the page keeps built-in lists of its own (no actions).
    std::shared_ptr<MenuLists> menus;
    // The root's navigation context: the page's buttons and dialogs open
    // their routes on it, and the page's own context stands in for it while
    // the page is shown. None: the page opens nothing.
    ContextPointer context;
};

class HomeScreen final : public AppPage {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds minuteTick{60};

    explicit HomeScreen(HomeScreenServices services, QWidget* parent = nullptr);
    ~HomeScreen() override;

    // The root's context the page opens its routes on.
    const ContextPointer& rootContext() const { return services_.context; }

    void retranslate() override;

    ConnectRoad& road() { return *road_; }
    GuestFlow& guestFlow() { return *flow_; }
    ConnectButton* connectButton() const { return connect_; }
    const QString& labelState() const { return road_->label(); }
    bool minuteTimerActive() const { return minuteTimer_.isActive(); }
    // The connection picture in force, when it resolved.
    std::optional<QString> connectionPicture() const { return picture_; }
    // `HomeScreenHooks::resume`'s ownPopupOpen.
    bool popupShowing() const;
    HomeScreenNotices* notices() const { return notices_.get(); }

    // The hooks' calls.
    void startMinuteTimer();
    void refreshScreen();
    // Drops a selection that the user's plan does not cover, after this frame.
    void checkNodeEntitlement();

    // The connect button's action, and the log-in button's.
    void pressConnect();
    void pressLogin();
    // Follows the controller's notifications from now on (the start hook's first step).
    void followController();

private:
    friend class HomeScreenBridge;

    void buildTopBar(QVBoxLayout* page);
    void buildContent(QVBoxLayout* column);
    void rebuildHeader();
    void rebuildActions();
    void start();
    void onControllerChanged();
    void stateStep();
    void pictureStep();
    void onMinuteTick();
    void onUserChanged();
    // Puts the road's label and the snapshots into the widgets.
    void rebuild();
    void refreshFooterAd();
    QColor modeColour() const;
    void showConnectionFailed(const std::optional<QString>& code);

    HomeScreenServices services_;
    std::shared_ptr<HomeScreenBridge> bridge_;
    std::shared_ptr<ConnectRoad> road_;
    std::shared_ptr<GuestFlow> flow_;
    std::shared_ptr<HomeScreenNotices> notices_;
    std::shared_ptr<HomeServices> hookServices_;
    std::shared_ptr<HomeScreenHooks> hooks_;
    bool listening_ = false;

    // Snapshots of the controller as the page last took them.
    std::optional<bool> seenTunneled_;
    std::optional<int> seenInternetState_;
    std::optional<bool> globalPicture_;
    QString themeName_;
    std::optional<QString> picture_;

    QTimer minuteTimer_;
    // The one retry of the footer advertisement's pick.
    QTimer footerRetry_;
    Json footerAd_;
    QPointer<QWidget> footerView_;

    QPushButton* menu_ = nullptr;
    QPushButton* login_ = nullptr;
    QHBoxLayout* actions_ = nullptr;
    QVBoxLayout* header_ = nullptr;
    HomeNoticeBar* noticeBar_ = nullptr;
    QWidget* warning_ = nullptr;
    QLabel* warningText_ = nullptr;
    ConnectButton* connect_ = nullptr;
    QLabel* label_ = nullptr;
    RegionSelectorButton* region_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    QVBoxLayout* footer_ = nullptr;
};

// The page's services in the running app, over the service locator, with
// the menu lists `menus` (built-in ones of their own without).
HomeScreenServices appHomeScreenServices(std::shared_ptr<MenuLists> menus);

// Registers the home screen for "home" on `root`, its pages refreshing the
// tray with `refreshTray`, showing `parts`, restyling when `themeChanges`
// tells and following the returns of `lifecycle` to the foreground.
void registerHomeScreen(AppRoot& root, std::function<void()> refreshTray, HomeScreenParts parts,
                        std::shared_ptr<ThemeChanges> themeChanges, std::shared_ptr<const AppLifecycle> lifecycle);

}  // namespace app
