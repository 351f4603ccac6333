#include "foundation/widgets/app_root.h"

#include "foundation/app_models.h"
#include "foundation/deep_link_router.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/startup_loads.h"
#include "foundation/theme.h"
#include "foundation/route_names.h"
#include "foundation/window_manager.h"
#include "foundation/widgets/app_shell.h"
#include "foundation/widgets/languages_page.h"
#include "foundation/widgets/menu_pages.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/startup_page.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <qcoro/qcorotimer.h>

namespace app {

namespace {

QPointer<AppRoot>& rootSlot()
{
    static QPointer<AppRoot> root;
    return root;
}

QLabel* titleLabel(const QString& text)
{
    auto* title = new QLabel(text);
    title->setObjectName(QStringLiteral("page_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    return title;
}

// A page whose feature has not been built into the library: its route name as the title.
QWidget* plainPage(const PageRequest& request)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(titleLabel(request.page));
    layout->addStretch();
    return page;
}

// Runs on a later turn of the loop, so that the start-up page is on screen
// before the loads begin and the hand-over never lands inside a page build.
QCoro::Task<> handOver(QPointer<AppRoot> root, std::shared_ptr<StartupLoads> loads)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await loads->run();
    if (!root)
        co_return;
    const std::shared_ptr<DeepLinkRouter> links = deepLinkRouter();
    if (!links) {
        completeStartup();
        root->router().go(QStringLiteral("home"));
        co_return;
    }
    // The link the app was opened with is the first screen.
    co_await links->whenInitialised();
    co_await startupTrace(QStringLiteral("Go to screen ") + links->initialLink().toString());
    co_await links->handleDeepLink(links->initialLink(), true);
    completeStartup();
}

// Until the app's route opener is installed, names of page routes open on
// the root's router: "home" and reset replace the stack, replace swaps the
// top page, anything else is pushed.
void openOnRouter(const QString& name, RouteOpening opening)
{
    AppRoot* root = AppRoot::current();
    const QString route = normaliseRouteName(name);
    if (!root || !RouteTable::locationOf(route)) {
        appLog(QStringLiteral("open route ") + route + QStringLiteral(": no page of that name"));
        return;
    }
    if (route == QLatin1String("home") || opening.reset)
        root->router().go(route);
    else if (opening.replace)
        root->router().replace(route);
    else
        root->router().push(route);
}

// The pages under "/" stand in the shell; the start-up page and the
// not-found page stand alone.
bool standsInShell(const PageRequest& request)
{
    return request.page != QLatin1String("init") && request.page != QLatin1String("notFound");
}

}  // namespace

QWidget* makeNotFoundPage(Router& router)
{
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->addWidget(titleLabel(translated(QStringLiteral("error_404"))));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(30, 30, 30, 30);
    auto* text = new QLabel(translated(QStringLiteral("error_404_body")));
    text->setObjectName(QStringLiteral("error_404_body"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(text);
    layout->addSpacing(50);
    auto* button = new QPushButton(translated(QStringLiteral("return_home")));
    button->setObjectName(QStringLiteral("return_home_button"));
    button->setMinimumHeight(50);
    button->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    QObject::connect(button, &QPushButton::clicked, page, [&router] { router.goLocation(QStringLiteral("/")); });
    layout->addWidget(button);
    layout->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll);
    page->setObjectName(QStringLiteral("notFound"));
    return page;
}

AppRoot* AppRoot::current() { return rootSlot(); }

AppRoot::AppRoot(std::shared_ptr<StartupLoads> loads, std::shared_ptr<WindowManager> window, QWidget* parent)
    : QWidget(parent), loads_(std::move(loads)), window_(std::move(window))
{
    setObjectName(QStringLiteral("app_root"));
    rootSlot() = this;
    QFont font = this->font();
    font.setFamilies(textFontFamilies());
    setFont(font);
    setStyleSheet(themeStyleSheet(currentTheme()));
    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);
    router_ = new Router([] { return false; }, QString(), this);
    shell_ = new AppShell(*router_);
    pages_->addWidget(shell_);
    setDefaultRouteOpener(&openOnRouter);
    builders_.insert(QStringLiteral("menu"), [](const PageRequest&) { return makeSideMenuPage(); });
    builders_.insert(QStringLiteral("accountMenu"), [](const PageRequest&) { return makeAccountMenuPage(); });
    builders_.insert(QStringLiteral("contact"), [](const PageRequest&) { return makeContactPage(); });
    builders_.insert(QStringLiteral("languages"), [](const PageRequest&) { return makeLanguagesPage(); });
    connect(router_, &Router::changed, this, &AppRoot::showTop);
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &AppRoot::applyLanguage);
    applyLanguage();
}

void AppRoot::applyLanguage()
{
    try {
        if (window_)
            window_->setTitle(appDisplayName(AppModels::instance().locale()));
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("window title: ") + QString::fromUtf8(failure.what()));
    }
    showTop();
}

QWidget* AppRoot::startupPage()
{
    if (std::optional<StartupPageServices> services = startupPageServices()) {
        if (!services->openFirstRoute)
            services->openFirstRoute = [this](const QString& link) { router_->goLocation(link, startupPass()); };
        return new StartupPage(std::move(*services));
    }
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(titleLabel(appDisplayName(AppModels::instance().locale())));
    layout->addStretch();
    if (!handOverStarted_) {
        handOverStarted_ = true;
        handOver(this, loads_);
    }
    return page;
}

QWidget* AppRoot::buildPage(const PageRequest& request)
{
    QWidget* page = nullptr;
    if (request.page == QLatin1String("notFound"))
        return makeNotFoundPage(*router_);
    if (request.page == QLatin1String("init"))
        page = startupPage();
    else if (builders_.contains(request.page))
        page = builders_.value(request.page)(request);
    else
        page = plainPage(request);
    page->setObjectName(request.page);
    return page;
}

void AppRoot::showTop()
{
    const PageRequest request = RouteTable::buildPage(router_->top());
    // The start-up page runs its launch sequence once; a change of language
    // during the loads (fetched translations, an applied configuration)
    // must not build it again and start a second sequence.
    if (request.page == QLatin1String("init") && qobject_cast<StartupPage*>(current_.data()))
        return;
    QWidget* next = buildPage(request);
    // The shell deletes the page it showed before; a page standing alone is
    // deleted here once the next one is up.
    QWidget* alone = current_ && current_->parentWidget() == this ? current_.data() : nullptr;
    if (standsInShell(request)) {
        shell_->showPage(next);
        pages_->setCurrentWidget(shell_);
    } else {
        pages_->addWidget(next);
        pages_->setCurrentWidget(next);
    }
    if (alone) {
        pages_->removeWidget(alone);
        alone->hide();
        alone->deleteLater();
    }
    current_ = next;
}

void AppRoot::paintEvent(QPaintEvent*)
{
    const std::optional<PageBackground> background = currentTheme().pageBackground();
    if (!background)
        return;
    QPainter painter(this);
    paintPageBackground(painter, rect(), *background);
}

}  // namespace app
