#pragma once

#include "foundation/api_host_status.h"
#include "foundation/config_values.h"
#include "foundation/menu_lists.h"
#include "foundation/navigation_context.h"
#include "foundation/router.h"
#include "foundation/startup_page_services.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QStackedLayout;

namespace app {

class AnalyticsService;
class AppShell;
class AssetResolver;
class ConfigChanges;
class DeepLinkRouter;
class NavigationServices;
class StartupLoads;
class ThemeChanges;
class WindowManager;

// Builds the widget of one page from its request; the feature subsystems add
// theirs, every other name gets a plain titled page.
using PageBuilder = std::function<QWidget*(const PageRequest& request)>;

// What the app root reaches beyond its loads and its window. Each is asked
// when it is used: the router once the loads have run, the start-up page's
// services when "/init" is built, the navigation services at each route
// opening or deep link on the root's context.
struct AppRootServices {
    // The router of the root's deep links; without one (or while it gives
    // none) the hand-over goes straight to the home screen.
    std::function<std::shared_ptr<DeepLinkRouter>()> deepLinks;
    // The start-up page's services; without them the root hands over to the
    // first screen by itself.
    std::function<StartupPageServices()> startupPage;
    // What route opening and deep links use on the root's context; none
    // (nothing configured, nobody signed in) without it or before it is ready.
    std::function<std::shared_ptr<NavigationServices>()> navigation;
    // Told when a new app id's theme is in force: the root and every page
    // under it restyle. None: the root keeps its first style.
    std::shared_ptr<ThemeChanges> themeChanges;
    // The app's menu lists, asked once when the root is made; without them
    // the root keeps built-in lists of its own.
    MenuListsSource menus;
    // Where the root's screen views and its languages page's switches are
    // logged; none logs nothing.
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
    // Told when the configuration in force changes: the shell, the menu
    // pages and the pages the registrations hand it to refresh what they
    // read of it. None: they keep what they first read.
    std::shared_ptr<ConfigChanges> configChanges;
    // The configuration's values that the root's menu pages, its confirm
    // dialogs and the pages the registrations hand them to read. Empty: every
    // key is absent.
    ConfigValueSource configValue;
    // The asset paths of the root's pages and dialogs, which its context
    // hands on; without them, a resolver of the root's own over the bundle
    // beside the running program.
    std::shared_ptr<AssetResolver> assets;
};

// The app root: the theme's background and style, the router's current page
// and the overlays of dialogs above it. It is the host every dialog is shown
// on. It keeps one page widget per entry of the router's stack (by the
// entry's key) while that entry is on the stack, shows the top one, and
// retires and deletes a page once its entry has left; a language change
// re-translates the kept pages in place (see AppPage).
class AppRoot final : public QWidget {
    Q_OBJECT

public:
    AppRoot(std::shared_ptr<StartupLoads> loads, std::shared_ptr<WindowManager> window, AppRootServices services = {},
            QWidget* parent = nullptr);

    Router& router() { return *router_; }
    void setPageBuilder(const QString& page, PageBuilder builder) { builders_.insert(page, std::move(builder)); }
    bool hasPageBuilder(const QString& page) const { return builders_.contains(page); }
    // The widget of the page on top of the router's stack.
    QWidget* currentPage() const { return current_; }
    // The widget kept for the stack entry `key`; null when none was built (yet).
    QWidget* pageFor(quint64 key) const { return pages_.value(key); }
    // The shell that every page under "/" stands in.
    AppShell* shell() const { return shell_; }
    // The menu lists the root's shell and menu pages show.
    const std::shared_ptr<MenuLists>& menuLists() const { return menus_; }
    // The notice of configuration changes the root was given; null without one.
    const std::shared_ptr<ConfigChanges>& configChanges() const { return services_.configChanges; }
    // The configuration's values the root was given; empty without them.
    const ConfigValueSource& configValue() const { return services_.configValue; }
    // The asset paths of the root's pages and dialogs.
    const std::shared_ptr<AssetResolver>& assets() const { return services_.assets; }
    // The navigation services as they are now; null when there are none.
    std::shared_ptr<NavigationServices> navigationServices() const
    {
        return services_.navigation ? services_.navigation() : nullptr;
    }
    // What the frames of the root's pages show of the API host and start:
    // the status and re-check of the navigation services as they are when
    // asked (every host chosen and official without them).
    ApiHostActions hostActions();

    // A navigation context over this root: its router, its dialogs and its
    // route and link opening; unmounted once the root is gone.
    ContextPointer context();

    // The root every overlay and route opening uses; null before mounting.
    static AppRoot* current();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showTop();
    void applyLanguage();
    // Retires the pages whose entries are no longer on the stack.
    void dropLeftPages();
    QWidget* buildPage(const PageRequest& request);
    QWidget* startupPage();

    std::shared_ptr<StartupLoads> loads_;
    std::shared_ptr<WindowManager> window_;
    AppRootServices services_;
    std::shared_ptr<MenuLists> menus_;
    Router* router_;
    QStackedLayout* layers_;
    QHash<quint64, QPointer<QWidget>> pages_;
    QPointer<QWidget> current_;
    AppShell* shell_;
    QHash<QString, PageBuilder> builders_;
    bool handOverStarted_ = false;
};

// The error illustration (app_dialog.h) of the current root's asset paths,
// for the failure dialogs shown over that root; the error badge without a
// root.
QWidget* currentRootErrorIllustration();

// The not-found page: "error_404" as title, "error_404_body" and a
// "return_home" button ("return_home_button") that goes to "/".
QWidget* makeNotFoundPage(Router& router);

}  // namespace app
