/*
 * Builds the side, account and contact menus from the menu lists, the configuration, the theme and
 * the current user. Each page function packs its inputs into a closure for a MenuPage, which runs
 * it at once and again on each refresh, swapping the whole frame. The closure calls a frame
 * function that filters the entries and turns them into rows or tiles that open routes. Widgets
 * inside a frame therefore do not survive a refresh, and anything that must happen once per page
 * belongs outside the closure.
 */
#include "foundation/widgets/menu_pages.h"

#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/clock.h"
#include "foundation/config_values.h"
#include "foundation/fetch_registry.h"
#include "foundation/locale_model.h"
#include "foundation/menu_lists.h"
#include "foundation/route_names.h"
#include "foundation/service_locator.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/user_account.h"
#include "foundation/widgets/app_page.h"
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/menu_row.h"
#include "foundation/widgets/page_frame.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr auto userStatusFetchKey = "user_status_device";
constexpr qint64 userStatusMinimumAgeSeconds = 60;
// The person glyph stands in for the plan badge until its image is loaded.
constexpr int accountBadgeIcon = 0xE491;

// The layout sizes of the menus, read from the remote configuration's `values`.
struct MenuSizes {
    // Made anew for each frame, so changed configuration values take effect at the next refresh.
    explicit MenuSizes(const ConfigValueSource& values)
        : fontScale(readConfigDouble(values, QStringLiteral("menu_font_scale"), 1)),
          regionMargin(readConfigDouble(values, QStringLiteral("menu_region_margin"), 16)),
          verticalPadding(readConfigDouble(values, QStringLiteral("menu_vertical_padding"), 6)),
          contactWidth(readConfigDouble(values, QStringLiteral("contact_menu_width"), 120)),
          contactPadding(readConfigDouble(values, QStringLiteral("contact_menu_vertical_padding"), 30))
    {}

    double fontScale;
    double regionMargin;
    double verticalPadding;
    double contactWidth;
    double contactPadding;
};

// A missing field and a null one both give an empty text, so callers have one case to test.
QString textAt(const MenuItem& item, const char* key)
{
    const auto found = item.find(key);
    return found == item.end() || found->is_null() ? QString() : textOf(*found);
}

// Keeps the order of the list and skips entries that are not objects or are excluded. A group that
// is not an array gives an empty list, which the callers treat like a group with nothing to show.
QList<MenuItem> shownItems(const Json& group)
{
    QList<MenuItem> shown;
    if (!group.is_array())
        return shown;
    for (const Json& entry : group)
        if (entry.is_object() && !isMenuItemExcluded(entry))
            shown.append(entry);
    return shown;
}

MenuRow* sideMenuRow(const MenuItem& entry, const MenuSizes& sizes, const ContextPointer& context)
{
    const QString route = textAt(entry, "route");
    MenuRowOptions row;
    row.key = QStringLiteral("menu_") + route;
    row.title = menuTitleText(entry);
    row.colour = menuItemColour(entry).value_or(currentTheme().colours().primary);
    // The scale multiplies only the fallback: at 1.5 it gives 30, while an entry's own size is
    // passed on unchanged.
    row.fontSize = menuItemFontSize(entry).value_or(20 * sizes.fontScale);
    row.leadingIcon = menuItemIcon(entry, "icon");
    row.trailingIcon = menuItemIcon(entry, "trailing_icon");
    row.scale = sizes.fontScale;
    row.enabled = isMenuItemEnabled(entry);
    // Context and route are captured by copy, so the callback does not depend on the entry, which
    // is gone once the frame is built.
    row.onTap = [context, route] { openNamedRoute(context, route, RouteOpening{true, false}); };
    auto* widget = new MenuRow(row);
    // With a scale of 1 and a padding of 6 the row is at least 24 + 12 = 36 pixels high.
    widget->setMinimumHeight(int(24 * sizes.fontScale + 2 * sizes.verticalPadding));
    return widget;
}

// "logout" for a signed-in user, else "login"; it replaces the menu page.
MenuRow* signInOutRow(const MenuSizes& sizes, const ContextPointer& context)
{
    const UserAccount* user = currentUserAccount();
    // Without an account the row offers the login. This one name selects title, icon and route, so
    // they cannot disagree.
    const QString name = user && user->isSignedIn() ? QStringLiteral("logout") : QStringLiteral("login");
    MenuRowOptions row;
    row.key = QStringLiteral("route_action");
    row.title = translated(menuTitleKeyOf(name));
    row.colour = currentTheme().colours().primary;
    row.fontSize = 20 * sizes.fontScale;
    row.leadingIcon = routeIconOf(name);
    row.scale = sizes.fontScale;
    row.onTap = [context, name] { openNamedRoute(context, name, RouteOpening{false, true}); };
    return new MenuRow(row);
}

// The height is cut to whole pixels but never falls below 1, so 0.5 still gives a visible line.
// With a transparent colour the rule serves as a plain gap.
QWidget* rule(const QColor& colour, double height)
{
    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("menu_divider"));
    line->setFixedHeight(std::max(1, int(height)));
    line->setStyleSheet(QStringLiteral("background: %1;").arg(colourCss(colour)));
    return line;
}

// The subtitle a row of the account menu shows for its "trailing" name, else its route.
QString accountSubtitle(const QString& name, const UserAccount* user)
{
    if (!user)
        return QString();
    if (name == QLatin1String("myPlans")) {
        // A plan without an end date shows the translated "not_applicable" text instead of an
        // empty subtitle.
        const std::optional<QDate> end = user->planEndDate();
        return end ? end->toString(QStringLiteral("yyyy-MM-dd")) : translated(QStringLiteral("not_applicable"));
    }
    if (name == QLatin1String("share"))
        return user->points();
    // Two devices in use with a limit of 5 give "2/5"; a limit below 1 falls through to no
    // subtitle.
    if (name == QLatin1String("unbind") && user->deviceLimit() >= 1)
        return QStringLiteral("%1/%2").arg(user->devicesInUse()).arg(user->deviceLimit());
    return QString();
}

// Any type other than the two named ones, including the empty text used without an account, gets
// the free badge. The {{theme}} part stays in the path for the asset resolver.
QString badgeTemplateOf(const QString& planType)
{
    if (planType == QLatin1String("vip"))
        return QStringLiteral("assets/images/themes/{{theme}}/vip_badge.png");
    if (planType == QLatin1String("regular"))
        return QStringLiteral("assets/images/themes/{{theme}}/regular_badge.png");
    return QStringLiteral("assets/images/themes/{{theme}}/free_badge.png");
}

// Decides whether to fetch the user's status again: yes without a registry to ask, no while a
// fetch is running, and otherwise by the age of the last one.
bool userStatusIsDue(const QDateTime& now)
{
    auto registry = ServiceLocator::instance().readyOrNull<FetchRegistry>();
    if (!registry)
        return true;
    const QString key = QLatin1String(userStatusFetchKey);
    if (registry->loading.value(key))
        return false;
    // A key that was never fetched gives an invalid time, which counts as due.
    const QDateTime fetched = registry->fetchedByKey.value(key);
    // An age of 59 seconds is too fresh and 60 is due. A fetch time later than `now` gives a
    // negative age and is not due.
    return !fetched.isValid() || fetched.secsTo(now) >= userStatusMinimumAgeSeconds;
}

// Drops whatever the refresh yields, so the caller can start it as a task without a result.
QCoro::Task<> refreshUserQuietly(UserAccount* user)
{
    co_await user->refreshUser(std::chrono::seconds(30));
}

// Works without an account, showing the free badge and the visitor greeting, but `assets` must not
// be null because it is used directly.
QWidget* accountHeader(const UserAccount* user, const std::shared_ptr<AssetResolver>& assets)
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("account_header"));
    auto* column = new QVBoxLayout(header);
    AsyncAssetImage::Options badge;
    badge.placeholder =
        iconGlyph(accountBadgeIcon, 64, currentTheme().colours().primary, QStringLiteral("account_badge_icon"));
    badge.height = 80;
    // The options are passed by copy, yet the copy points to the same placeholder widget, so one
    // set of options serves one image only.
    column->addWidget(
        asyncAssetImage(assets, assets->pendingAssetPath(badgeTemplateOf(user ? user->planType() : QString())), badge),
        0, Qt::AlignHCenter);
    const QString name = user ? user->shownName() : QString();
    // An account with an empty name is greeted as a visitor too. The name is put in after
    // translation and appears only where the translated text contains "{username}".
    const QString greeting = name.isEmpty()
        ? translated(QStringLiteral("visitor"))
        : translated(QStringLiteral("user_greeting")).replace(QStringLiteral("{username}"), name);
    auto* label = new QLabel(greeting);
    label->setObjectName(QStringLiteral("account_greeting"));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    return header;
}

MenuRow* accountRow(const MenuItem& entry, const UserAccount* user, double scale, const ContextPointer& context)
{
    const QString route = textAt(entry, "route");
    const QString trailing = textAt(entry, "trailing");
    MenuRowOptions row;
    row.key = QStringLiteral("menu_") + route;
    row.title = menuTitleText(entry);
    // The "trailing" name wins over the route: an entry with "trailing" set to "share" shows the
    // points whatever its route is.
    row.subtitle = accountSubtitle(trailing.isEmpty() ? route : trailing, user);
    // Unlike in the side menu, an unset colour or size is passed on unset, which leaves the choice
    // to MenuRow.
    row.colour = menuItemColour(entry);
    row.fontSize = menuItemFontSize(entry);
    row.leadingIcon = menuItemIcon(entry, "icon");
    row.trailingIcon = menuItemIcon(entry, "trailing_icon");
    row.scale = scale;
    row.enabled = isMenuItemEnabled(entry);
    row.onTap = [context, route] { openNamedRoute(context, route, RouteOpening{true, false}); };
    return new MenuRow(row);
}

// One contact tile: the bordered icon box, which opens the route, and the title below.
QWidget* contactTile(const MenuItem& entry, const MenuSizes& sizes, const ContextPointer& context)
{
    const QString route = textAt(entry, "route");
    const ThemeBase& theme = currentTheme();
    const QColor colour = menuItemColour(entry).value_or(theme.colours().primary);
    auto* tile = new QWidget;
    tile->setObjectName(QStringLiteral("contact_") + textAt(entry, "title"));
    tile->setFixedWidth(int(sizes.contactWidth));
    // Disabling the tile disables the button inside it as well, so the route cannot be opened by a
    // click.
    tile->setEnabled(isMenuItemEnabled(entry));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    auto* box = new QPushButton;
    box->setObjectName(QStringLiteral("contact_box"));
    box->setCursor(Qt::PointingHandCursor);
    // The box is 20 pixels narrower than its tile: a width of 120 gives a box of 100 by 64.
    box->setFixedSize(int(sizes.contactWidth) - 20, 64);
    const std::optional<QColor> fill = theme.contactTileFill();
    // The radius is capped at 32, half the height of the box, where its ends become half circles.
    box->setStyleSheet(
        QStringLiteral("QPushButton#contact_box { border: 2px solid %1; border-radius: %2px; background: %3; }")
            .arg(colourCss(colour))
            .arg(std::min(theme.contactTileRadius(), 32))
            .arg(fill ? colourCss(*fill) : QStringLiteral("transparent")));
    auto* boxLayout = new QVBoxLayout(box);
    if (const std::optional<MenuIcon> icon = menuItemIcon(entry, "icon")) {
        auto* glyph = iconGlyph(icon->codePoint, 28, colour, QStringLiteral("contact_icon"));
        // The glyph lies on top of the button; letting mouse events through makes a click on the
        // icon count as a click on the box.
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        boxLayout->addWidget(glyph);
    }
    QObject::connect(box, &QPushButton::clicked, tile, [context, route] { openNamedRoute(context, route); });
    column->addWidget(box, 0, Qt::AlignHCenter);
    auto* title = new QLabel(menuTitleText(entry));
    title->setObjectName(QStringLiteral("contact_title_text"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-size: %1px;").arg(menuItemFontSize(entry).value_or(16)));
    column->addWidget(title);
    return tile;
}

// A page made of the menu lists, the configuration and the user alone: it
// holds no state of its own but its scroll position, so it makes its frame
// afresh from them whenever the language or the configuration changes, and
// keeps the position.
class MenuPage final : public AppPage {
public:
    // The page keeps no share of `changes`, so the signal arrives only while something else keeps
    // that object alive. With null the page is refreshed by language changes alone.
    MenuPage(std::function<QWidget*()> make, const std::shared_ptr<ConfigChanges>& changes) : make_(std::move(make))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (changes)
            connect(changes.get(), &ConfigChanges::changed, this, &MenuPage::refresh);
        // Runs `make_` for the first time, so everything the closure needs must be ready before
        // the page is constructed.
        refresh();
    }

    void retranslate() override { refresh(); }

private:
    void refresh()
    {
        // Read before the swap, while the old frame is still the current one.
        const int offset = frame_ ? scrollOffset() : 0;
        // `make_` must return a new widget on each call: the previous one is about to be deleted,
        // and the layout takes ownership of the new one.
        QWidget* next = make_();
        if (frame_) {
            // replaceWidget() returns the layout item of the old frame, which now belongs to the
            // caller. Deleting it frees the item but not the frame.
            delete layout()->replaceWidget(frame_, next);
            // The old frame remains a child of the page until it is deleted, so it is hidden to
            // keep it from showing beside the new one.
            frame_->hide();
            // Deletion waits for the event loop, because the refresh may have been started by a
            // widget inside this frame whose handler is still running.
            frame_->deleteLater();
        } else {
            layout()->addWidget(next);
        }
        frame_ = next;
        if (offset > 0) {
            // The new rows have their size once the layout has run.
            QTimer::singleShot(0, this, [this, offset] {
                // Looks up `frame_` when the timer fires, so after two quick refreshes the
                // position still reaches the newest frame. The scroll bar limits the value to its
                // range, so a shorter menu ends up at its bottom.
                if (auto* scroll = frame_->findChild<QScrollArea*>(QStringLiteral("menu_scroll")))
                    scroll->verticalScrollBar()->setValue(offset);
            });
        }
    }

    int scrollOffset() const
    {
        // A frame without a scroll area of this name gives 0 and starts at the top after each
        // refresh. Frames made elsewhere keep their position when they use menuScrollArea().
        auto* scroll = frame_->findChild<QScrollArea*>(QStringLiteral("menu_scroll"));
        return scroll ? scroll->verticalScrollBar()->value() : 0;
    }

    std::function<QWidget*()> make_;
    // Null only until the first refresh, which is how refresh() knows there is nothing to replace.
    QWidget* frame_ = nullptr;
};

QWidget* sideMenuFrame(const ContextPointer& context, MenuLists& menus, const ApiHostActions& hostActions,
                       const ConfigValueSource& configValue)
{
    const MenuSizes sizes(configValue);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bool first = true;
    for (const Json& group : menus.list(MenuList::Side)) {
        const QList<MenuItem> shown = shownItems(group);
        if (shown.isEmpty())
            continue;
        // The gap goes in front of each shown group except the first, so groups with 2, 0 and 3
        // shown entries get a single gap.
        if (!first)
            column->addWidget(rule(Qt::transparent, sizes.regionMargin));
        first = false;
        for (const MenuItem& entry : shown)
            column->addWidget(sideMenuRow(entry, sizes, context));
    }
    column->addStretch();
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the spare height to the scrolling part; the divider and the sign-in row
    // stay in view below it.
    outer->addWidget(menuScrollArea(body), 1);
    outer->addWidget(rule(currentTheme().sideMenuDivider(), 1));
    outer->addWidget(signInOutRow(sizes, context));

    PageFrameOptions frame;
    frame.assets = assetsOf(context);
    // The braces in the path are left for the resolver to fill in. As with the badge, the asset
    // resolver of the context must not be null.
    frame.titleView = asyncAssetImage(
        frame.assets,
        frame.assets->pendingIconAsset(QStringLiteral("assets/images/alias/{{source}}/brand{{lang}}.png")),
        {.colour = std::nullopt, .placeholder = nullptr, .height = 32, .width = std::nullopt});
    // Replaces the name the image gives itself, so the brand can be told from other images.
    frame.titleView->setObjectName(QStringLiteral("menu_brand"));
    frame.backgroundImage = currentTheme().sideMenuBackgroundImage();
    frame.hostActions = hostActions;
    return new PageFrame(page, frame);
}

QWidget* accountMenuFrame(const FeatureSwitches& featureEnabled, const ContextPointer& context, MenuLists& menus,
                          const ApiHostActions& hostActions, const ConfigValueSource& configValue)
{
    // Looked up on each refresh, so the frame shows the account as it is then. It may be null,
    // which the header and the rows allow for.
    UserAccount* user = currentUserAccount();
    // The first test matters: calling an empty std::function would throw. Without switches,
    // account deletion is not offered.
    const bool deletionOffered = featureEnabled && featureEnabled(QStringLiteral("acc_deletion_status"));

    const double scale = readConfigDouble(configValue, QStringLiteral("menu_font_scale"), 1);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->addWidget(accountHeader(user, assetsOf(context)));
    for (const Json& group : menus.list(MenuList::Account)) {
        QList<MenuRow*> rows;
        for (const MenuItem& entry : shownItems(group)) {
            if (textAt(entry, "route") == QLatin1String("deleteAccount") && !deletionOffered)
                continue;
            rows.append(accountRow(entry, user, scale, context));
        }
        // A group can lose all its rows above, for instance when it holds only "deleteAccount" and
        // deletion is not offered; it then gets no section.
        if (!rows.isEmpty())
            column->addWidget(new MenuSection(rows));
    }
    column->addStretch();
    PageFrameOptions frame;
    frame.title = translated(QStringLiteral("menu_account"));
    frame.hostActions = hostActions;
    frame.assets = assetsOf(context);
    return new PageFrame(menuScrollArea(body), frame);
}

QWidget* contactFrame(const ContextPointer& context, MenuLists& menus, const ApiHostActions& hostActions,
                      const ConfigValueSource& configValue)
{
    const MenuSizes sizes(configValue);
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setVerticalSpacing(int(sizes.contactPadding));
    // Columns that fit in 360 pixels: a width of 120 gives 3, 100 also gives 3 and 500 gives 0,
    // raised to 1. The inner limit prevents a division by zero or a negative width.
    const int columns = std::max(1, int(360 / std::max(1.0, sizes.contactWidth)));
    int index = 0;
    // This list holds the entries directly, whereas the other two menus hold groups of them.
    for (const Json& entry : menus.list(MenuList::Contact)) {
        if (!entry.is_object() || isMenuItemExcluded(entry))
            continue;
        // With 3 columns, index 4 lands in row 1, column 1. Only placed tiles are counted, so a
        // skipped entry leaves no hole.
        grid->addWidget(contactTile(entry, sizes, context), index / columns, index % columns,
                        Qt::AlignTop | Qt::AlignHCenter);
        ++index;
    }
    // Gives the spare height to a row below the last tile: 4 tiles in 3 columns fill rows 0 and 1,
    // and row 2 stretches.
    grid->setRowStretch(index / columns + 1, 1);
    PageFrameOptions frame;
    frame.title = translated(QStringLiteral("contact_title"));
    frame.hostActions = hostActions;
    frame.assets = assetsOf(context);
    return new PageFrame(menuScrollArea(body), frame);
}

}  // namespace

QScrollArea* menuScrollArea(QWidget* content)
{
    auto* scroll = new QScrollArea;
    // MenuPage finds the scroll area by this name to keep the position, so the name must match
    // there.
    scroll->setObjectName(QStringLiteral("menu_scroll"));
    // Lets the content follow the width of the view, which is needed because sideways scrolling is
    // turned off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Clears the background of the area and its content, so that an image behind the menu stays
    // visible.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setWidget(content);
    return scroll;
}

QWidget* makeMenuListPage(std::function<QWidget*()> makeFrame, std::shared_ptr<ConfigChanges> changes)
{
    return new MenuPage(std::move(makeFrame), changes);
}

QWidget* makeSideMenuPage(ContextPointer context, std::shared_ptr<MenuLists> menus, ApiHostActions hostActions,
                          std::shared_ptr<ConfigChanges> changes, ConfigValueSource configValue)
{
    // The closure shares ownership of `menus`, so the lists live at least as long as the page.
    // They must not be null.
    return new MenuPage(
        [context = std::move(context), menus = std::move(menus), hostActions = std::move(hostActions),
         configValue = std::move(configValue)] { return sideMenuFrame(context, *menus, hostActions, configValue); },
        changes);
}

QWidget* makeAccountMenuPage(FeatureSwitches featureEnabled, ContextPointer context, std::shared_ptr<MenuLists> menus,
                             ApiHostActions hostActions, std::shared_ptr<ConfigChanges> changes,
                             ConfigValueSource configValue, const Clock& clock)
{
    // The user's status is refreshed once per showing of the page, not per change of language.
    UserAccount* user = currentUserAccount();
    // The page does not wait for the refresh; its first frame uses what the account holds at that
    // moment.
    if (user && user->isSignedIn() && userStatusIsDue(clock.now()))
        runGuarded(refreshUserQuietly(user));
    // `user` is deliberately absent from the captures: the frame function asks for the current
    // account each time it runs.
    return new MenuPage(
        [featureEnabled = std::move(featureEnabled), context = std::move(context), menus = std::move(menus),
         hostActions = std::move(hostActions), configValue = std::move(configValue)] {
            return accountMenuFrame(featureEnabled, context, *menus, hostActions, configValue);
        },
        changes);
}

QWidget* makeContactPage(ContextPointer context, std::shared_ptr<MenuLists> menus, ApiHostActions hostActions,
                         std::shared_ptr<ConfigChanges> changes, ConfigValueSource configValue)
{
    return new MenuPage(
        [context = std::move(context), menus = std::move(menus), hostActions = std::move(hostActions),
         configValue = std::move(configValue)] { return contactFrame(context, *menus, hostActions, configValue); },
        changes);
}

}  // namespace app
