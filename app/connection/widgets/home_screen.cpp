/*
 * Builds the home page and keeps it in step with the VPN controller, the user, the configuration,
 * the theme and the language. Presses on the connect and login buttons go to a `ConnectRoad` and a
 * `GuestFlow`, which speak back to the page through `HomeScreenBridge`, so either may finish after
 * the page has gone. Changes of the controller pass through `stateStep` and `pictureStep`, which
 * record what was last seen; `rebuild` then draws from those records. The widgets must exist
 * before `start` runs, since its first steps already draw. `registerHomeScreen` makes the page
 * with services gathered anew for each request.
 */
#include "connection/widgets/home_screen.h"

#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "backend/home_notices.h"
#include "backend/tours.h"
#include "backend/widgets/notice_dialogs.h"
#include "connection/node_store.h"
#include "connection/vpn_controller.h"
#include "connection/widgets/connect_ring.h"
#include "connection/widgets/home_dialogs.h"
#include "connection/widgets/home_notice_bar.h"
#include "connection/widgets/location_dialogs.h"
#include "connection/widgets/node_pages.h"
#include "foundation/app_lifecycle.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/home_screen_hooks.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/menu_item.h"
#include "foundation/menu_lists.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/theme_changes.h"
#include "foundation/value_helpers.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"
#include "foundation/widgets/page_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

// The person with and without a record, the warning sign.
constexpr int guestLoginGlyph = 0xE491;
constexpr int loginGlyph = 0xE496;
constexpr int warningGlyph = 0xE5B5;
const QColor warningColour = QColor::fromRgba(0xFFFBC02D);

const LocaleModel& localeModel()
{
    return AppModels::instance().locale();
}

QString text(const QString& key)
{
    return translateKey(localeModel(), key);
}

// Shows `controller`'s overlay over `host` without waiting for it to close.
void showOverlay(const std::shared_ptr<LoadingOverlay>& controller, QWidget* host)
{
    // The overlay and its host are handed over as parameters, not captures: a coroutine keeps its
    // parameters in its own frame, while the captures die with the lambda object, which is gone
    // before the overlay closes. The host is held weakly, as it may be deleted meanwhile.
    if (!host)
        return;
    runGuarded([](std::shared_ptr<LoadingOverlay> shown, QPointer<QWidget> over) -> QCoro::Task<> {
        if (over) {
            QCoro::Task<std::optional<bool>> showing = LoadingOverlay::show(std::move(shown), over);
            co_await std::move(showing);
        }
    }(controller, host));
}

void hideOverlay(std::shared_ptr<LoadingOverlay>& controller)
{
    // Without an overlay this does nothing, so hiding twice, or before anything was shown, needs
    // no check by the caller. The reset leaves the caller's pointer empty, which `slotOverlayOpen`
    // relies on.
    if (controller)
        hideLoadingDialog(*controller);
    controller.reset();
}

// A dialog over the app root whose answer goes to `then` (when the dialog was shown).
void showThen(QWidget* page, AppDialog* dialog, std::function<void(const DialogAnswer&)> then)
{
    // Takes over `dialog` in either case: without a host it is deleted here and `then` never runs,
    // so a caller must not count on being called back. An empty `then`, as `showConnectionFailed`
    // passes, drops the answer.
    QWidget* host = accountDialogHost(page);
    if (!host) {
        delete dialog;
        return;
    }
    runGuarded(
        [](QPointer<QWidget> over, AppDialog* shown, std::function<void(const DialogAnswer&)> next) -> QCoro::Task<> {
            QCoro::Task<DialogAnswer> showing = showDialogAnswer(over, shown);
            const DialogAnswer answer = co_await std::move(showing);
            if (next)
                next(answer);
        }(host, dialog, std::move(then)));
}

QPushButton* barButton(int glyph, const QString& name)
{
    auto* button = new QPushButton(iconGlyphText(glyph));
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    return button;
}

QString barButtonStyle(const QString& name, const QColor& colour)
{
    // The glyph is a character of the icon font, so the style has to name that family or the
    // button would show a missing character. The selector by object name keeps the rule to the
    // button called `name`; the same name must therefore be set on the button, as `barButton`
    // does.
    return QStringLiteral("QPushButton#%1 { font-family: \"%2\"; font-size: 26px; background: transparent; "
                          "border: none; color: %3; padding: 4px; }")
        .arg(name, iconFontFamily(), colourCss(colour));
}

// The page's own context: the root's, mounted only while the page is.
class PageContext final : public NavigationContext {
public:
    // Holds the page through a guard and shares the root's context, so this object can be kept by
    // a coroutine after the page is deleted; it then only reports itself as not mounted.
    PageContext(QWidget* page, ContextPointer root) : page_(page), root_(std::move(root)) {}

    // Both must hold: the page still there and the root still usable. The calls from `go` to
    // `showMessage` pass straight on to the root, so whoever uses them has to ask this first, and
    // again after each `co_await`, since the page can go while waiting.
    bool isMounted() const override { return page_ && isUsable(root_); }
    void go(const QString& name, const QVariant& extra) override { root()->go(name, extra); }
    void goLocation(const QString& location, const QVariant& extra) override { root()->goLocation(location, extra); }
    void push(const QString& name, const QVariant& extra) override { root()->push(name, extra); }
    void replace(const QString& name, const QVariant& extra) override { root()->replace(name, extra); }
    bool canPop() const override { return root()->canPop(); }
    void pop() override { root()->pop(); }
    QString currentPath() const override { return root()->currentPath(); }
    QCoro::Task<std::optional<bool>> showDialog(DialogRequest request) override
    {
        return root()->showDialog(std::move(request));
    }
    QCoro::Task<DialogAnswer> showDialogAnswer(DialogRequest request) override
    {
        return root()->showDialogAnswer(std::move(request));
    }
    void showMessage(const QString& text, std::chrono::milliseconds duration) override
    {
        root()->showMessage(text, duration);
    }
    // Asked without a check of the mount first, unlike the calls above.
    void openNamedRoute(const QString& name, RouteOpening opening) override
    {
        // After the page has gone the request is dropped without a word, where the plain calls
        // above would still reach the root.
        if (isMounted())
            root()->openNamedRoute(name, opening);
    }
    void openLinkQuietly(const QString& link) override
    {
        if (isMounted())
            root()->openLinkQuietly(link);
    }
    std::shared_ptr<NavigationServices> navigationServices() const override
    {
        // Only the root matters here, not the page: services and assets stay available after the
        // page has gone, and a missing root gives null.
        return root_ ? root_->navigationServices() : nullptr;
    }
    std::shared_ptr<AssetResolver> assets() const override { return root_ ? root_->assets() : nullptr; }

private:
    // Only reached while mounted.
    const ContextPointer& root() const { return root_; }

    PageGuard<QWidget> page_;
    ContextPointer root_;
};

}  // namespace

bool selectionOutsidePlan(bool hasUser, bool admin, const QString& planType, const QString& selectionType)
{
    // Tells whether a chosen location is above the user's plan. Without a user record nothing is
    // judged, and an admin may use everything. An empty plan counts as "free": a "regular" or
    // "vip" location is then outside. With the plan "regular" only "vip" is outside, and with
    // "vip" nothing is. Selection types other than these two are never outside, whatever the plan.
    if (!hasUser || admin)
        return false;
    const QString plan = planType.isEmpty() ? QStringLiteral("free") : planType;
    if (plan == QLatin1String("vip"))
        return false;
    return selectionType == QLatin1String("vip")
        || (selectionType == QLatin1String("regular") && plan == QLatin1String("free"));
}

// The page as the road, the guest flow and the notices see it. It outlives
// the page and answers as a page no longer shown once the page has gone.
class HomeScreenBridge final : public ConnectPage, public GuestScreen {
public:
    // Keeps a guard and not a plain pointer, because the road and the guest flow share this bridge
    // and may hold it longer than the page lives. Each method therefore fetches the page again
    // instead of remembering it.
    explicit HomeScreenBridge(HomeScreen* page) : page_(guardPage(page)) {}

    // ConnectPage and GuestScreen
    bool isShown() const override { return bool(page_); }

    void rebuild() override
    {
        if (HomeScreen* page = page_.get())
            page->rebuild();
    }
    void showPlanExpiredDialog(bool signedIn) override
    {
        HomeScreen* page = page_.get();
        // The context is taken now and kept by the answer's handler, which never touches the page:
        // the user may answer after the page has been deleted. `showNoLocationDialog` does the
        // same.
        showThen(page, planExpiredDialog(signedIn, configValues()),
                 [context = page ? page->rootContext() : nullptr](const DialogAnswer& answer) {
                     navigateToStoreOrShare(context, answer);
                 });
    }
    void showNoLocationDialog(std::optional<QString> userType) override
    {
        HomeScreen* page = page_.get();
        showThen(page, noLocationDialog(configValues()),
                 [userType, context = page ? page->rootContext() : nullptr](const DialogAnswer& answer) {
                     openNodesAfterNoLocation(answer, userType, context);
                 });
    }
    void showConnectionFailedDialog(std::optional<QString> code) override
    {
        if (HomeScreen* page = page_.get())
            page->showConnectionFailed(code);
    }
    void openTopSitesPanel() override
    {
        // The panel is another subsystem's part and may be left empty, in which case the request
        // ends here.
        if (HomeScreen* page = page_.get(); page && page->services_.parts.openTopSites)
            page->services_.parts.openTopSites(page);
    }
    void offerGuestMode() override
    {
        if (HomeScreen* page = page_.get())
            runGuarded(page->flow_->offerGuestMode(true));
    }
    void showAccountRequired() override
    {
        if (HomeScreen* page = page_.get())
            runGuarded(app::showAccountRequiredDialog(page));
    }

    // GuestScreen
    void showLoading() override
    {
        if (HomeScreen* page = page_.get()) {
            // A fresh overlay for each showing, kept in `loading_` so that `hideLoading` can close
            // just this one. The slot overlay has its own pointer, so the two can be open together
            // and closed in any order.
            loading_ = LoadingOverlay::init();
            showOverlay(loading_, accountDialogHost(page));
        }
    }
    void hideLoading() override { hideOverlay(loading_); }
    void openSlotOverlay() override
    {
        if (HomeScreen* page = page_.get()) {
            slot_ = LoadingOverlay::init();
            showOverlay(slot_, accountDialogHost(page));
        }
    }
    void closeSlotOverlay() override { hideOverlay(slot_); }
    // False as soon as hiding was asked for, and after `closeSlotOverlay`, which empties `slot_`.
    // A page that has gone also answers false, even if the overlay was never closed.
    bool slotOverlayOpen() const override { return page_ && slot_ && !slot_->hideRequested(); }

    QCoro::Task<DialogAnswer> showOfferDialog() override
    {
        QWidget* host = accountDialogHost(page_.get());
        // The host is checked before the dialog is made, so there is no dialog to delete on this
        // way out; `showPlain` gets its dialog ready made and has to delete it. The caller sees an
        // empty answer.
        if (!host)
            co_return std::nullopt;
        QCoro::Task<DialogAnswer> showing = showDialogAnswer(host, guestOfferDialog());
        co_return co_await std::move(showing);
    }
    QCoro::Task<> showAccountRequiredDialog() override { return app::showAccountRequiredDialog(page_.get()); }
    QCoro::Task<> showGuestStatusDialog() override { return app::showGuestStatusDialog(page_.get()); }
    QCoro::Task<> showGuestModeOffDialog() override
    {
        return showPlain(guestModeOffDialog(configValues(), assetsOf(page_ ? page_->rootContext() : nullptr)));
    }
    QCoro::Task<> showGuestSuccessDialog() override { return showPlain(guestModeSuccessDialog(configValues())); }
    QCoro::Task<> showGuestFailedDialog(QString message) override
    {
        // The page can be deleted while the dialog waits for its answer, so it is held weakly
        // across the wait. The context is fetched beforehand for the same reason: afterwards there
        // may be no page to ask.
        const QPointer<QWidget> page = page_.get();
        QWidget* host = accountDialogHost(page);
        if (!host)
            co_return;
        const ContextPointer context = page_ ? page_->rootContext() : nullptr;
        QCoro::Task<DialogAnswer> showing = showDialogAnswer(host, guestModeFailedDialog(message, assetsOf(context)));
        const DialogAnswer answer = co_await std::move(showing);
        QCoro::Task<> routing = routeAccountDialogResult(page, context, false, std::nullopt, answer);
        co_await std::move(routing);
    }
    void openAccountPage(const QString& route) override
    {
        runGuarded(
            routeAccountDialogResult(page_.get(), page_ ? page_->rootContext() : nullptr, false, std::nullopt, route));
    }
    // A guest session just granted from the connect button connects at once.
    QCoro::Task<> toggleConnection() override
    {
        HomeScreen* page = page_.get();
        if (!page)
            co_return;
        // Copied into the coroutine's frame, so that the road and the user live until the toggling
        // ends even when the page, which holds them too, is deleted on the way. Reading them
        // through `page` after the wait would not be possible then.
        const std::shared_ptr<ConnectRoad> road = page->road_;
        const std::shared_ptr<ConnectUser> user = page->services_.user;
        QCoro::Task<> toggling = road->toggleConnection(user);
        co_await std::move(toggling);
    }

private:
    // The configuration of the page's services; none once the page is gone.
    ConfigValueSource configValues() const
    {
        // An empty source is a valid result, so callers can build their dialog first and leave it
        // to the host check whether it is shown at all.
        const HomeScreen* page = page_.get();
        return page ? page->services_.configValue : ConfigValueSource();
    }
    QCoro::Task<> showPlain(AppDialog* dialog)
    {
        // Owns `dialog` from here on: shown on the host, or deleted when there is none.
        QWidget* host = accountDialogHost(page_.get());
        if (!host) {
            delete dialog;
            co_return;
        }
        QCoro::Task<std::optional<bool>> showing = showDialog(host, dialog);
        co_await std::move(showing);
    }

    PageGuard<HomeScreen> page_;
    std::shared_ptr<LoadingOverlay> loading_;
    std::shared_ptr<LoadingOverlay> slot_;
};

// --- HomeScreen ---------------------------------------------------------------

HomeScreen::HomeScreen(HomeScreenServices services, QWidget* parent) : AppPage(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("home"));
    // `rebuildActions` reads the menus without a check, so an empty set stands in for a missing
    // one and the bar simply has no actions.
    if (!services_.menus)
        services_.menus = std::make_shared<MenuLists>();
    // Made before the road and the flow, as both are given it when they are created.
    bridge_ = std::make_shared<HomeScreenBridge>(this);

    // Works on a copy of the road's services. The controller, the user and the selection are
    // always the page's own, replacing what the copy held, so road and page cannot look at
    // different ones; only the settings are filled in just when missing.
    ConnectRoadServices road = services_.road;
    road.vpn = services_.vpn;
    road.user = services_.user;
    // Reads the selection each time it is asked, so a location chosen later counts at the next
    // press. It captures the node store and not the page.
    road.selection = [nodes = services_.nodes]() -> std::optional<NodeSelection> {
        return nodes ? nodes->selection() : std::nullopt;
    };
    if (!road.settings)
        road.settings = services_.settings;
    road_ = ConnectRoad::create(std::move(road), bridge_);
    flow_ = GuestFlow::create(services_.guest, bridge_);
    // Without a settings store there are no notices at all, and `popupShowing` answers false.
    if (services_.settings)
        notices_ = std::make_shared<HomeScreenNotices>(std::make_shared<PageNoticeScreen>(this), services_.settings,
                                                       NoticeSources::registered(rootContext()));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // Must come before `buildContent`: that ends with `rebuildHeader`, which shows or hides the
    // menu button made here.
    buildTopBar(page);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("home_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#home_scroll, QScrollArea#home_scroll > QWidget > QWidget "
                                         "{ background: transparent; }"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 20);
    buildContent(column);
    scroll->setWidget(content);
    page->addWidget(scroll, 1);
    // Outside the scroll area and without stretch, so the footer stays at the bottom of the page
    // while the content above it scrolls.
    footer_ = new QVBoxLayout;
    footer_->setContentsMargins(0, 0, 0, 0);
    page->addLayout(footer_);

    minuteTimer_.setInterval(minuteTick);
    connect(&minuteTimer_, &QTimer::timeout, this, &HomeScreen::onMinuteTick);
    // Fires once for each start and is idle again by the time `refreshFooterAd` runs, so that call
    // may start it anew.
    footerRetry_.setSingleShot(true);
    connect(&footerRetry_, &QTimer::timeout, this, &HomeScreen::refreshFooterAd);

    connect(connect_, &QPushButton::clicked, this, &HomeScreen::pressConnect);
    connect(connect_, &ConnectButton::focusChanged, this, &HomeScreen::rebuild);
    connect(login_, &QPushButton::clicked, this, &HomeScreen::pressLogin);
    if (services_.model)
        connect(services_.model, &UserModel::changed, this, &HomeScreen::onUserChanged);
    if (services_.configChanges)
        connect(services_.configChanges.get(), &ConfigChanges::changed, this, [this] {
            noticeBar_->refresh();
            rebuildActions();
        });
    // The header is laid out for the new theme first. The controller's handler then finds the
    // theme's name different from the recorded one and loads the picture again, which also redraws
    // the colours.
    if (services_.themeChanges)
        connect(services_.themeChanges.get(), &ThemeChanges::changed, this, [this] {
            rebuildHeader();
            onControllerChanged();
        });
    if (services_.lifecycle) {
        // The last state is shared because a lambda's own captures cannot be changed without
        // `mutable`. It starts with the present state, so a page made while the app is "resumed"
        // sees no return until the app has left that state: "paused" then "resumed" runs the hooks
        // once, a second "resumed" does nothing.
        auto previous = std::make_shared<QString>(services_.lifecycle->state());
        connect(services_.lifecycle.get(), &AppLifecycle::stateChanged, this, [this, previous](const QString& state) {
            const bool returned = state == QLatin1String("resumed") && *previous != state;
            *previous = state;
            if (returned && hooks_)
                runGuarded(hooks_->resume(std::make_shared<PageContext>(this, services_.context), popupShowing()));
        });
    }

    // Last, when every widget, layout and connection is in place, because both calls end in
    // `rebuild` and `refreshFooterAd`. The translated tooltip and warning are set only by
    // `retranslate`, so leaving it out would leave them blank until the language changes.
    start();
    retranslate();
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::buildTopBar(QVBoxLayout* page)
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    auto* leading = new QWidget;
    // A fixed width keeps this side of the bar the same size when the menu button is hidden by the
    // theme or the login button by a signed-in user.
    leading->setFixedWidth(112);
    auto* leadingRow = new QHBoxLayout(leading);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    const QColor colour = currentTheme().isBrask() ? QColor(Qt::black) : QColor(Qt::white);
    menu_ = barButton(routeIconOf(QStringLiteral("menu")).value_or(MenuIcon{0xE3C7}).codePoint,
                      QStringLiteral("menu_button"));
    menu_->setStyleSheet(barButtonStyle(menu_->objectName(), colour));
    connect(menu_, &QPushButton::clicked, this,
            [this] { runGuarded(openRoute(QStringLiteral("menu"), services_.context)); });
    leadingRow->addWidget(menu_);
    login_ = barButton(loginGlyph, QStringLiteral("home_login_button"));
    login_->setStyleSheet(barButtonStyle(login_->objectName(), colour));
    leadingRow->addWidget(login_);
    leadingRow->addStretch();
    bar->addWidget(leading);
    bar->addStretch();
    auto* trailing = new QWidget;
    trailing->setObjectName(QStringLiteral("home_bar_actions"));
    actions_ = new QHBoxLayout(trailing);
    actions_->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(trailing);
    page->addLayout(bar);
}

void HomeScreen::buildContent(QVBoxLayout* column)
{
    header_ = new QVBoxLayout;
    header_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(header_);
    // Not put in a layout here: `rebuildHeader` at the end of this method places or hides it by
    // theme. The one bar serves the page for its whole life.
    noticeBar_ = new HomeNoticeBar(services_.configValue, rootContext());

    warning_ = new QWidget;
    warning_->setObjectName(QStringLiteral("home_internet_warning"));
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->addStretch();
    warningRow->addWidget(iconGlyph(warningGlyph, 14, warningColour, QStringLiteral("home_internet_warning_icon")));
    warningText_ = new QLabel;
    warningText_->setObjectName(QStringLiteral("home_internet_warning_text"));
    warningText_->setStyleSheet(
        QStringLiteral("color: %1; font-weight: bold; font-size: 12pt;").arg(colourCss(warningColour)));
    warningRow->addWidget(warningText_);
    warningRow->addStretch();
    column->addWidget(warning_);

    column->addStretch(1);
    connect_ = new ConnectButton(assetsOf(services_.context));
    // The layout gets the widget that `glow()` returns, not the button itself.
    column->addWidget(connect_->glow(), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    label_ = new QLabel;
    label_->setObjectName(QStringLiteral("home_connect_label"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setTextFormat(Qt::PlainText);
    column->addWidget(label_);
    column->addSpacing(20);
    // Without a node store there is nothing to choose from, so `region_` is not set; code using it
    // has to allow for that.
    if (services_.nodes) {
        region_ = new RegionSelectorButton(services_.nodes, services_.context);
        column->addWidget(region_, 0, Qt::AlignHCenter);
    }
    cards_ = new QVBoxLayout;
    cards_->setSpacing(10);
    column->addLayout(cards_);
    column->addStretch(1);
    rebuildHeader();
}

// The header and the cards follow the theme: the notice bar and the status
// row in the default theme, the theme's own header and a column of cards in
// the brask theme.
void HomeScreen::rebuildHeader()
{
    const bool brask = currentTheme().isBrask();
    // Taken out before the layout is cleared, so that clearing does not reach it: the same bar is
    // added again below when the default theme returns. Whatever else the header and the cards
    // held is made anew by the parts on each call.
    header_->removeWidget(noticeBar_);
    clearLayout(header_);
    clearLayout(cards_);
    menu_->setVisible(!brask);
    const HomeScreenParts& parts = services_.parts;
    if (brask) {
        noticeBar_->hide();
        if (parts.themeHeader)
            if (QWidget* own = parts.themeHeader())
                header_->addWidget(own);
    } else {
        header_->addWidget(noticeBar_);
        noticeBar_->refresh();
        auto* status = new QHBoxLayout;
        // The chip and each of the row's (two) cards take an equal share.
        status->setSpacing(10);
        // Stretch 1 for the chip and 2 for the row of two cards: with 310 pixels and the spacing
        // of 10, 100 go to the chip and 200 to the row. A part that is empty or returns null
        // leaves its place out and the other takes the width.
        if (parts.remainingChip)
            if (QWidget* chip = parts.remainingChip())
                status->addWidget(chip, 1);
        if (parts.statusCards)
            if (QWidget* row = parts.statusCards(false, services_.context))
                status->addWidget(row, 2);
        header_->addLayout(status);
    }
    // Only the brask theme fills the place under the location button; in the default theme the
    // cards sit in the status row and this layout stays empty.
    if (brask && parts.statusCards)
        if (QWidget* column = parts.statusCards(true, services_.context))
            cards_->addWidget(column);
}

void HomeScreen::rebuildActions()
{
    // The whole row is made again from the menu list, so this may be called at any time and as
    // often as needed; the unread count is read once for the pass, as 0 when nobody supplies it.
    clearLayout(actions_);
    const int unread = services_.unreadMessages ? services_.unreadMessages() : 0;
    for (const Json& item : services_.menus->list(MenuList::HomeBarActions)) {
        if (!item.is_object() || isMenuItemExcluded(item))
            continue;
        const QString route = fieldText(item, "route");
        const int glyph = item.value("icon", 0);
        // Read as a 64-bit number because an opaque colour does not fit a signed 32-bit one:
        // 0xFFFFFFFF is 4294967295. The narrowing to `QRgb` then keeps the alpha in the top byte.
        // A missing or non-numeric colour gives white.
        const QColor colour = item.contains("color") && item["color"].is_number()
            ? QColor::fromRgba(QRgb(item["color"].get<qint64>()))
            : QColor(Qt::white);
        auto* button = barButton(glyph, QStringLiteral("home_bar_action"));
        button->setProperty("route", route);
        button->setStyleSheet(QStringLiteral("QPushButton { font-family: \"%1\"; font-size: 24px; background: "
                                             "transparent; border: none; color: %2; padding: 4px; }")
                                  .arg(iconFontFamily(), colourCss(colour)));
        connect(button, &QPushButton::clicked, this,
                [this, route] { runGuarded(openRoute(route, services_.context)); });
        if (route == QLatin1String("inAppMessage") && unread > 0) {
            // A child of the button and not of the layout, so it lies over the glyph and is
            // deleted together with the button at the next rebuild. With no unread messages there
            // is no badge, rather than a 0.
            auto* badge = new QLabel(QString::number(unread), button);
            badge->setObjectName(QStringLiteral("home_unread_badge"));
            badge->setAlignment(Qt::AlignCenter);
            badge->setStyleSheet(QStringLiteral("background: red; color: white; font-weight: bold; font-size: 10pt; "
                                                "border-radius: 8px; min-width: 16px; min-height: 16px;"));
            badge->move(22, 0);
        }
        actions_->addWidget(button);
    }
}

void HomeScreen::start()
{
    // These two come first, as they fill the records that `onControllerChanged` compares with. The
    // first `rebuild`, inside `stateStep`, still has no picture; `pictureStep` draws again with
    // it.
    stateStep();
    pictureStep();
    checkNodeEntitlement();
    startTourOfPage(QStringLiteral("home"));
    rebuildActions();
    refreshFooterAd();
    if (services_.hookServices) {
        hookServices_ = services_.hookServices(*this);
        // With hook services the page does not follow the controller from here; `followController`
        // is called at this point only when there are none.
        hooks_ = std::make_shared<HomeScreenHooks>(hookServices_, services_.vpn ? services_.vpn->channel() : nullptr,
                                                   std::make_shared<QtDelayTimer>());
        runGuarded(hooks_->start(std::make_shared<PageContext>(this, services_.context)));
        // A zero timer runs once control is back in the event loop, after the constructor has
        // finished. With the page as its context object it is dropped if the page is deleted
        // before that.
        QTimer::singleShot(0, this, [this] { hooks_->afterFirstFrame(); });
    } else {
        followController();
    }
}

void HomeScreen::followController()
{
    // Connecting twice would run the handler twice for each change, so later calls end here.
    if (listening_)
        return;
    listening_ = true;
    connect(services_.vpn.get(), &VpnController::changed, this, &HomeScreen::onControllerChanged);
}

void HomeScreen::onControllerChanged()
{
    const VpnController& vpn = *services_.vpn;
    // Compared with what `stateStep` last recorded, so a signal that changes neither value does
    // not restart the minute timer or touch the tray. The records are optional, and an unset one
    // differs from any value.
    if (vpn.isTunneled() != seenTunneled_ || vpn.internetState() != seenInternetState_) {
        stateStep();
        if (services_.refreshTray)
            services_.refreshTray();
    }
    const bool global = services_.vpn->routingKind() == QLatin1String("global");
    // The picture depends on just these two, the routing kind and the theme. A switch between two
    // kinds that are both not "global" therefore loads nothing.
    if (globalPicture_ == global && themeName_ == currentTheme().name())
        return;
    pictureStep();
}

void HomeScreen::stateStep()
{
    // The controller is used without a check, here and in the other steps, and this already runs
    // from the constructor: a page must not be made without one. `registerHomeScreen` sees to
    // that.
    const VpnController& vpn = *services_.vpn;
    // Must be read before the records are overwritten, as it tells of the state just left:
    // tunnelled with a negative internet state. If the tunnel is now down and the settings ask for
    // disconnecting on failure, the user is told. For example, true and -1 followed by untunnelled
    // opens the dialog; true and 0 followed by untunnelled was no failure and stays silent.
    const bool wasFailed = seenTunneled_.value_or(false) && seenInternetState_.value_or(0) < 0;
    seenTunneled_ = vpn.isTunneled();
    seenInternetState_ = vpn.internetState();
    // Before `rebuild`, which takes its label from the road.
    road_->updateConnectState();
    if (vpn.isConnected()) {
        startMinuteTimer();
    } else {
        minuteTimer_.stop();
        // The internet test has just taken the tunnel down. While a press
        // runs, its own end tells the user, once.
        if (wasFailed && !vpn.isTunneled() && vpn.disconnectOnTestFailure() && !road_->busy())
            showConnectionFailed(std::nullopt);
    }
    rebuild();
}

void HomeScreen::pictureStep()
{
    // Both values are recorded together with the picture they belong to, so the test in
    // `onControllerChanged` always speaks of the picture on screen. The routing kind "global" adds
    // "_global" before ".png"; the placeholder for the theme is left to the asset resolver.
    globalPicture_ = services_.vpn->routingKind() == QLatin1String("global");
    themeName_ = currentTheme().name();
    picture_ =
        assetsOf(services_.context)
            ->resolveAssetPath(QStringLiteral("assets/images/themes/{{theme}}/connection")
                               + (*globalPicture_ ? QStringLiteral("_global") : QString()) + QStringLiteral(".png"));
    rebuild();
}

void HomeScreen::startMinuteTimer()
{
    // A whole interval begins again at each state step while connected, so the next tick is a full
    // interval after the latest change.
    minuteTimer_.stop();
    minuteTimer_.start();
}

void HomeScreen::onMinuteTick()
{
    // The user is refreshed only when signed in and a refresher was given; the controller's status
    // is refreshed at every tick. The timer runs only while connected, as `stateStep` stops it
    // otherwise.
    if (services_.user && services_.user->isSignedIn() && services_.refreshUserThrottled)
        services_.refreshUserThrottled();
    runGuarded(services_.vpn->refreshStatus(true, std::nullopt, false));
}

void HomeScreen::refreshScreen()
{
    noticeBar_->refresh();
    rebuildActions();
    refreshFooterAd();
    rebuild();
}

void HomeScreen::onUserChanged()
{
    // A changed user can mean another plan, so the chosen location is judged again before the
    // parts that depend on the user are redrawn.
    checkNodeEntitlement();
    rebuildActions();
    refreshFooterAd();
    rebuild();
}

void HomeScreen::checkNodeEntitlement()
{
    if (!services_.user || !services_.nodes)
        return;
    const std::optional<NodeSelection>& selection = services_.nodes->selection();
    if (!selection)
        return;
    const HomeUser& user = *services_.user;
    // A missing plan is passed on as an empty text, which counts as "free". The clearing itself
    // waits for the event loop; its lambda holds the store, and the timer is dropped if the page
    // goes first.
    if (!selectionOutsidePlan(user.hasRecord(), user.isAdmin(), user.planType().value_or(QString()), selection->type))
        return;
    // After the current frame, as the page's build must not change the store.
    QTimer::singleShot(0, this, [nodes = services_.nodes] { runGuarded(nodes->clearSelection()); });
}

void HomeScreen::pressConnect()
{
    runGuarded(road_->press());
}

void HomeScreen::pressLogin()
{
    runGuarded(flow_->pressLogin());
}

bool HomeScreen::popupShowing() const
{
    return notices_ && notices_->popupShowing();
}

void HomeScreen::showConnectionFailed(const std::optional<QString>& code)
{
    // Can be reached from a bridge call or a state step when the page is no longer live; no dialog
    // is made then. The answer is not used.
    if (isLivePage(this))
        showThen(this, connectionFailedDialog(code, assetsOf(services_.context)), {});
}

QColor HomeScreen::modeColour() const
{
    const bool brask = currentTheme().isBrask();
    // Until `pictureStep` has run the kind is unknown and counts as global, so the very first
    // drawing uses that colour.
    if (globalPicture_.value_or(true))
        return QColor::fromRgba(brask ? 0xFFF8B500 : 0xFFF76525);
    return QColor::fromRgba(brask ? 0xFFEB363A : 0xFF0EBA6C);
}

void HomeScreen::rebuild()
{
    // Draws everything from the present records and services and changes none of them, so it may
    // be called from any handler, in any order, any number of times. New state must be recorded
    // before the call.
    const bool brask = currentTheme().isBrask();
    const VpnController& vpn = *services_.vpn;
    const QString& state = road_->label();

    const bool signedIn = services_.user && services_.user->isSignedIn();
    login_->setVisible(!signedIn);
    const bool record = services_.user && services_.user->hasRecord();
    login_->setText(iconGlyphText(record ? guestLoginGlyph : loginGlyph));

    // The counterpart of the dialog in `stateStep`: the strip warns while the tunnel stays up with
    // a failed test. When the settings have the tunnel taken down on failure the strip stays
    // hidden and the dialog speaks instead, so the user never gets both for one failure.
    warning_->setVisible(seenTunneled_.value_or(false) && seenInternetState_.value_or(0) < 0
                         && !vpn.disconnectOnTestFailure());

    ConnectButtonLook look;
    look.modeColour = modeColour();
    const ThemeColours colours = currentTheme().colours();
    look.background = colours.card;
    // `lighter(140)` makes the card colour 40 percent brighter, to set a focused button apart; the
    // brask theme has a fixed colour for it.
    look.focusBackground = brask ? QColor::fromRgba(0xFFFFF1C4) : colours.card.lighter(140);
    look.diameter = brask ? 140 : 150;
    look.ringSize = brask ? 134 : 140;
    look.stroke = brask ? 6 : 10;
    look.label = state;
    look.tunneled = seenTunneled_.value_or(false);
    look.picture = picture_;
    connect_->apply(look);

    label_->setProperty("state", state);
    // An empty state leaves the last text standing. Otherwise the most exact key comes first: the
    // state with the routing mode's key, then with the routing kind, then alone. With the kind
    // "global" the second key ends in "_global", so a language needs special texts only where they
    // differ from the plain one.
    if (!state.isEmpty()) {
        const QString kind = services_.vpn->routingKind();
        label_->setText(translateFirstOf(
            localeModel(),
            {state + QLatin1Char('_') + services_.vpn->routingModeKey(), state + QLatin1Char('_') + kind, state}));
    }
    label_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16pt; color: %1;")
                              .arg(brask ? QStringLiteral("black") : QStringLiteral("white")));
}

// The language's listeners are told when the advertisements of a language
// arrive too: the footer, picked at the start before they could be there,
// is picked again (nothing changes while its banner is on screen).
void HomeScreen::retranslate()
{
    // The texts that `rebuild` does not set. The connect label is translated there, so the call at
    // the end brings it into the new language as well.
    login_->setToolTip(text(QStringLiteral("login")));
    warningText_->setText(text(QStringLiteral("internet_unverified")));
    refreshFooterAd();
    rebuild();
}

// The footer advertisement of "home_footer": an anchored item is pinned at
// the bottom of the page, any other ends the content. A new pick goes to the
// banner on screen, which shows it (or keeps counting down the same ad);
// while the placement is on screen nothing is picked and the banner stays.
// Without anything shown or due the pick is tried again once, later, with
// the page's one retry timer.
void HomeScreen::refreshFooterAd()
{
    const auto placements = services_.placements ? services_.placements() : nullptr;
    if (!placements)
        return;
    const QString placement = QStringLiteral("home_footer");
    const HomeScreenParts& parts = services_.parts;
    const std::optional<ContentItem> picked = placements->pickAdForPlacement(placement, false, false);
    if (picked) {
        // Stored before the factory is called, which gets it by reference: the item then lives on
        // in the page and not in a local that ends with this call.
        footerAd_ = *picked;
        // The view may call back when the page has already gone, so the callback holds the page
        // weakly and does nothing then.
        const QPointer<HomeScreen> self(this);
        QWidget* view = parts.footerAdView ? parts.footerAdView(footerView_, placement, footerAd_,
                                                                [self] {
                                                                    if (self)
                                                                        self->refreshFooterAd();
                                                                })
                                           : nullptr;
        // The same view means that the banner on screen has taken the pick, and the layout must be
        // left alone: clearing it would remove that banner. Only a different view, or none,
        // replaces what is there.
        if (view != footerView_) {
            clearLayout(footer_);
            footerView_ = view;
            if (view) {
                view->setObjectName(QStringLiteral("home_footer_ad"));
                footer_->addWidget(view);
            }
        }
    } else if (!placements->hasAdsForPlacement(placement)) {
        // No advertisement exists for the placement, so the footer is emptied and the pointer
        // reset with it, or the next pick would be offered a view already cleared away. Only units
        // that failed lately are worth the 30 second retry; otherwise the footer waits for the
        // next refresh from elsewhere.
        footerAd_ = Json();
        clearLayout(footer_);
        footerView_ = nullptr;
        if (parts.failedAdUnits && parts.failedAdUnits() && !footerRetry_.isActive())
            footerRetry_.start(std::chrono::seconds(30));
    } else if (!footerView_ && !footerRetry_.isActive()) {
        // Advertisements exist but none was given out and nothing is shown: ask again in half a
        // second. A running timer is left as it is, since frequent refreshes would otherwise keep
        // pushing the retry back.
        footerRetry_.start(std::chrono::milliseconds(500));
    }
}

void registerHomeScreen(AppRoot& root, std::function<void()> refreshTray, HomeScreenParts parts,
                        std::shared_ptr<ThemeChanges> themeChanges, std::shared_ptr<const AppLifecycle> lifecycle)
{
    // The builder stays with the root and can run many times, so it copies its captures into each
    // page's services and does not move them out. The root is captured by reference and has to
    // outlive the builder.
    root.setPageBuilder(QStringLiteral("home"),
                        [&root, refreshTray = std::move(refreshTray), parts = std::move(parts),
                         themeChanges = std::move(themeChanges), lifecycle = std::move(lifecycle),
                         menus = root.menuLists()](const PageRequest&) -> QWidget* {
                            // Gathered at each request, so a page opened later gets the services
                            // and the configuration of that moment; the menu lists are the ones
                            // the root had at registration.
                            HomeScreenServices services = appHomeScreenServices(menus);
                            services.refreshTray = refreshTray;
                            services.parts = parts;
                            services.themeChanges = themeChanges;
                            services.configChanges = root.configChanges();
                            services.configValue = root.configValue();
                            services.lifecycle = lifecycle;
                            services.context = root.context();
                            // Only before the services are up, when no page can be opened yet.
                            if (!services.vpn)
                                return new QWidget;
                            return new HomeScreen(std::move(services));
                        });
}

}  // namespace app
