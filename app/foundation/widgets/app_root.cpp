/*
 * Keeps one widget per entry of the router's stack and shows the top one, either inside the shell
 * or directly in the root's own stacked layout. A router change runs showTop, which looks the page
 * up by its entry's key, builds it if absent, puts it on screen and then drops the pages whose
 * entries are gone. Unless start-up page services are given, building the start-up page begins a
 * coroutine that awaits the loads and sends the router to its first screen, which comes back
 * through showTop. Language and theme changes act on the kept widgets in place.
 */
#include "foundation/widgets/app_root.h"

#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/deep_link_router.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/navigation_services.h"
#include "foundation/page_guard.h"
#include "foundation/startup_loads.h"
#include "foundation/theme.h"
#include "foundation/theme_changes.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/window_manager.h"
#include "foundation/widgets/app_page.h"
#include "foundation/widgets/app_shell.h"
#include "foundation/widgets/languages_page.h"
#include "foundation/widgets/menu_pages.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/root_navigation_context.h"
#include "foundation/widgets/startup_page.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <qcoro/qcorotimer.h>

namespace app {

namespace {

QLabel* titleLabel(const QString& text)
{
    auto* title = new QLabel(text);
    title->setObjectName(QStringLiteral("page_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    return title;
}

// A page of one centred title, whose text is made afresh in each language.
class TitledPage final : public AppPage {
public:
    TitledPage(std::function<QString()> text, bool centred) : text_(std::move(text))
    {
        auto* layout = new QVBoxLayout(this);
        // The stretch below the title is added in both cases, so without this one the title sits
        // at the top edge.
        if (centred)
            layout->addStretch();
        title_ = titleLabel(text_());
        layout->addWidget(title_);
        layout->addStretch();
    }

    void retranslate() override { title_->setText(text_()); }

private:
    std::function<QString()> text_;
    QLabel* title_;
};

// A page whose feature has not been built into the library: its route name as the title.
QWidget* plainPage(const PageRequest& request)
{
    // The name is copied into the closure because `request` refers to a local of showTop, while
    // retranslate calls the closure long after.
    return new TitledPage([name = request.page] { return name; }, false);
}

// Runs on a later turn of the loop, so that the start-up page is on screen
// before the loads begin and the hand-over never lands inside a page build.
QCoro::Task<> handOver(QPointer<AppRoot> root, std::shared_ptr<StartupLoads> loads,
                       std::function<std::shared_ptr<DeepLinkRouter>()> deepLinks)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await loads->run();
    // The root may be destroyed while the loads run; the QPointer then reads null.
    if (!root)
        co_return;
    const std::shared_ptr<DeepLinkRouter> links = deepLinks ? deepLinks() : nullptr;
    if (!links) {
        completeStartup();
        root->router().go(QStringLiteral("home"));
        co_return;
    }
    // The link the app was opened with is the first screen.
    co_await links->whenInitialised();
    // Past this point only `links` is used, which the coroutine frame keeps alive; code that
    // touches `root` here would have to check it again after each await.
    co_await startupTrace(QStringLiteral("Go to screen ") + links->initialLink().toString());
    co_await links->handleDeepLink(links->initialLink(), true);
    completeStartup();
}

// The pages under "/" stand in the shell; the start-up page and the
// not-found page stand alone.
bool standsInShell(const PageRequest& request)
{
    // Decides only where showTop puts a page; dropLeftPages goes by the widget's parent instead.
    return request.page != QLatin1String("init") && request.page != QLatin1String("notFound");
}

}  // namespace

namespace {

// The not-found page; its three texts follow the language.
class NotFoundPage final : public AppPage {
public:
    explicit NotFoundPage(Router& router)
    {
        setObjectName(QStringLiteral("notFound"));
        auto* outer = new QVBoxLayout(this);
        title_ = titleLabel(QString());
        outer->addWidget(title_);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("background: transparent;"));
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(30, 30, 30, 30);
        text_ = new QLabel;
        text_->setObjectName(QStringLiteral("error_404_body"));
        text_->setWordWrap(true);
        text_->setAlignment(Qt::AlignHCenter);
        layout->addWidget(text_);
        layout->addSpacing(50);
        button_ = new QPushButton;
        button_->setObjectName(QStringLiteral("return_home_button"));
        button_->setMinimumHeight(50);
        button_->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
        // The lambda holds the router by reference, so the router must outlive the page; with
        // `this` as context the connection ends with the page.
        connect(button_, &QPushButton::clicked, this, [&router] { router.goLocation(QStringLiteral("/")); });
        layout->addWidget(button_);
        layout->addStretch();
        scroll->setWidget(body);
        outer->addWidget(scroll);
        // Fills the texts left empty above, so it has to come after all three widgets are made.
        retranslate();
    }

    void retranslate() override
    {
        title_->setText(translated(QStringLiteral("error_404")));
        text_->setText(translated(QStringLiteral("error_404_body")));
        button_->setText(translated(QStringLiteral("return_home")));
    }

private:
    QLabel* title_;
    QLabel* text_;
    QPushButton* button_;
};

}  // namespace

QWidget* makeNotFoundPage(Router& router)
{
    return new NotFoundPage(router);
}

AppRoot* AppRoot::current()
{
    // Found in the widget tree rather than kept aside: a root being torn
    // down is no longer one, and none outlives its window.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* root = qobject_cast<AppRoot*>(top))
            return root;
        // Covers a root embedded in another window, since findChild searches all descendants. The
        // first root found wins.
        if (auto* root = top->findChild<AppRoot*>())
            return root;
    }
    return nullptr;
}

ContextPointer AppRoot::context()
{
    return std::make_shared<RootNavigationContext>(this);
}

ApiHostActions AppRoot::hostActions()
{
    // The actions may outlive the root, so they hold a QPointer and ask for the navigation
    // services at each call instead of keeping them. Without a root or services, `status` gives a
    // fixed answer and `recheck` does nothing.
    const QPointer<AppRoot> root(this);
    ApiHostActions actions;
    actions.status = [root] {
        const std::shared_ptr<NavigationServices> services = root ? root->navigationServices() : nullptr;
        return services ? services->apiHostStatus() : ApiHostStatus{true, QString(), true};
    };
    actions.recheck = [root](bool reset) {
        if (const std::shared_ptr<NavigationServices> services = root ? root->navigationServices() : nullptr)
            services->recheckApiHosts(reset);
    };
    return actions;
}

// `menus_` is made from the member `services_`, not from the moved-from parameter, so `services_`
// must stay declared before `menus_` in the class.
AppRoot::AppRoot(std::shared_ptr<StartupLoads> loads, std::shared_ptr<WindowManager> window, AppRootServices services,
                 QWidget* parent)
    : QWidget(parent), loads_(std::move(loads)), window_(std::move(window)), services_(std::move(services)),
      menus_(menuListsOr(services_.menus))
{
    // Must be settled before the shell is made: the shell builds its tabs in its constructor and
    // takes the asset paths from the context.
    if (!services_.assets)
        services_.assets = std::make_shared<AssetResolver>();
    setObjectName(QStringLiteral("app_root"));
    QFont font = this->font();
    font.setFamilies(textFontFamilies());
    setFont(font);
    setStyleSheet(themeStyleSheet(currentTheme()));
    layers_ = new QStackedLayout(this);
    layers_->setContentsMargins(0, 0, 0, 0);
    router_ = new Router([] { return false; }, services_.analytics, QString(), this);
    // The shell takes the router by reference and connects to `Router::changed` in its
    // constructor. That is before showTop is connected below, so on a change the tabs are rebuilt
    // first and the page is switched second.
    shell_ = new AppShell(*router_, context(), menus_, services_.configChanges);
    layers_->addWidget(shell_);
    // These are defaults: setPageBuilder inserts under the same key and so replaces one.
    builders_.insert(QStringLiteral("menu"), [this](const PageRequest&) {
        return makeSideMenuPage(context(), menus_, hostActions(), services_.configChanges, services_.configValue);
    });
    // The account's registration hands the menu its feature switches.
    builders_.insert(QStringLiteral("accountMenu"), [this](const PageRequest&) {
        return makeAccountMenuPage({}, context(), menus_, hostActions(), services_.configChanges,
                                   services_.configValue);
    });
    builders_.insert(QStringLiteral("contact"), [this](const PageRequest&) {
        return makeContactPage(context(), menus_, hostActions(), services_.configChanges, services_.configValue);
    });
    builders_.insert(QStringLiteral("languages"), [this](const PageRequest&) {
        return makeLanguagesPage(hostActions(), services_.analytics, services_.assets);
    });
    connect(router_, &Router::changed, this, &AppRoot::showTop);
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &AppRoot::applyLanguage);
    // A new app id brings its theme: the root and every page under it restyle.
    if (services_.themeChanges)
        connect(services_.themeChanges.get(), &ThemeChanges::changed, this, [this] {
            // paintEvent reads the background from the theme itself, not from the style sheet,
            // hence the repaint as well.
            setStyleSheet(themeStyleSheet(currentTheme()));
            update();
        });
    // No page is kept yet, so this sets only the window title and the shell's texts; pages built
    // later fetch their own texts.
    applyLanguage();
    // The router already has a top entry, which no signal will announce to the slot connected
    // above, so the first page is put up by hand.
    showTop();
}

// Fetched translations and every applied configuration tell the locale's
// listeners too: the kept pages put their texts in place, none is rebuilt.
void AppRoot::applyLanguage()
{
    // A failure over the title is logged and goes no further, so that the shell and the pages
    // still get their new texts.
    try {
        if (window_)
            window_->setTitle(appDisplayName(AppModels::instance().locale()));
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("window title: ") + QString::fromUtf8(failure.what()));
    }
    shell_->retranslate();
    // A page deleted elsewhere leaves a null pointer here, which retranslatePage passes over.
    // `as_const` keeps the loop from detaching the shared hash.
    for (const QPointer<QWidget>& page : std::as_const(pages_))
        retranslatePage(page);
}

QWidget* AppRoot::startupPage()
{
    if (services_.startupPage) {
        StartupPageServices services = services_.startupPage();
        // Only the services left unset are filled in; those supplied take precedence.
        if (!services.openFirstRoute)
            services.openFirstRoute = [this](const QString& link) { router_->goLocation(link, startupPass()); };
        if (!services.context)
            services.context = context();
        return new StartupPage(std::move(services));
    }
    auto* page = new TitledPage([] { return appDisplayName(AppModels::instance().locale()); }, true);
    // The start-up page can be built again for a later stack entry; the flag keeps the loads and
    // the jump to the first screen from running twice.
    if (!handOverStarted_) {
        handOverStarted_ = true;
        // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on
        // without it. It suspends at its zero sleep, so this page is returned before the loads
        // begin.
        handOver(this, loads_, services_.deepLinks);
    }
    return page;
}

QWidget* AppRoot::buildPage(const PageRequest& request)
{
    QWidget* page = nullptr;
    // "notFound" and "init" are matched before the registered builders, so a builder set under
    // either name is not consulted.
    if (request.page == QLatin1String("notFound"))
        return makeNotFoundPage(*router_);
    if (request.page == QLatin1String("init"))
        page = startupPage();
    else if (builders_.contains(request.page))
        page = builders_.value(request.page)(request);
    else
        page = plainPage(request);
    // Replaces any object name the builder gave. A builder must return a widget, as null is not
    // checked for.
    page->setObjectName(request.page);
    return page;
}

void AppRoot::dropLeftPages()
{
    QSet<quint64> onStack;
    for (const RouteEntry& entry : router_->stack())
        onStack.insert(entry.key);
    // The loop header has no increment because `erase` already returns the next position. With
    // pages kept for keys 1, 2 and 3 and a stack of 1 and 3, page 2 goes although it was not on
    // top.
    for (auto page = pages_.begin(); page != pages_.end();) {
        if (onStack.contains(page.key())) {
            ++page;
            continue;
        }
        // Retired now, so that a step resuming before the deletion leaves it
        // alone; deleted once the loop is back, since the page may be the one
        // whose tap led here.
        if (QWidget* widget = page->data()) {
            retirePage(widget);
            // The layouts reparent what they are given: a stand-alone page is a child of the root,
            // a shell page is not and has to leave through the shell.
            if (widget->parentWidget() == this) {
                layers_->removeWidget(widget);
                widget->hide();
                widget->deleteLater();
            } else {
                shell_->removePage(widget);
            }
        }
        page = pages_.erase(page);
    }
}

void AppRoot::showTop()
{
    const RouteEntry& top = router_->top();
    const PageRequest request = RouteTable::buildPage(top);
    // Null both for an unknown key and for a page deleted elsewhere; either way a new page is
    // built and stored under the key.
    QWidget* page = pages_.value(top.key);
    if (!page) {
        page = buildPage(request);
        pages_.insert(top.key, page);
    }
    if (standsInShell(request)) {
        shell_->showPage(page);
        layers_->setCurrentWidget(shell_);
    } else {
        if (layers_->indexOf(page) < 0)
            layers_->addWidget(page);
        layers_->setCurrentWidget(page);
    }
    current_ = page;
    // Comes last, so that the new page is already current when the old one is taken out; otherwise
    // the stacked layout would pick some other page in between.
    dropLeftPages();
}

void AppRoot::paintEvent(QPaintEvent*)
{
    const std::optional<PageBackground> background = currentTheme().pageBackground();
    if (!background)
        return;
    QPainter painter(this);
    paintPageBackground(painter, rect(), *background);
}

QWidget* currentRootErrorIllustration()
{
    AppRoot* root = AppRoot::current();
    return errorIllustration(root ? root->assets() : nullptr);
}

}  // namespace app
