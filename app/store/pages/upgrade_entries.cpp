/*
 * Builds the buttons that lead to the "planUpgrade" route and decides when they appear. Two tests
 * gate them: upgrades must be on offer at all, and an order must be the user's current one in this
 * app. The actions row applies both once, for one order, while it is built; the shortcut button
 * applies them to the enabled orders again whenever the access or user model changes. Clicks from
 * both end in openUpgrade, which starts the navigation without waiting for it.
 */
#include "store/pages/upgrade_entries.h"

#include "account/access_model.h"
#include "account/user_model.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/menu_lists.h"
#include "foundation/navigation_context.h"
#include "foundation/route_opener.h"
#include "foundation/service_provider.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/value_helpers.h"
#include "foundation/widgets/icon_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVariantMap>

namespace app {

namespace {

constexpr int addDeviceIcon = 0xF3A9;
constexpr int upgradeIcon = 0xE0A0;

void openUpgrade(const ContextPointer& context, const QVariant& extras = {})
{
    OpenRouteOptions options;
    options.extras = extras;
    runGuarded(openRoute(QStringLiteral("planUpgrade"), context, std::move(options)));
}

}  // namespace

// Review mode overrides the configuration. Outside it, a missing "plan_upgrade_status" counts as
// on, so only a value that parses as false turns upgrades off.
bool upgradesOffered(const ConfigValueSource& values, const TargetingSources& targeting)
{
    const std::optional<Json> status = configValue(values, QStringLiteral("plan_upgrade_status"));
    return !targeting.inReviewMode() && (!status || parseFlag(status));
}

bool isCurrentOrderOfThisApp(const Access& access, const QString& userOid, const QString& appId)
{
    // The emptiness check matters for a user without a current order: callers pass an empty
    // `userOid` then, and an order with an empty oid would otherwise match it.
    return access.oid && !access.oid->isEmpty() && *access.oid == userOid && access.app == appId;
}

QString upgradeEntryLabel()
{
    // The keys are candidates in order of preference, with the general "upgrade" text last.
    return translateFirstOf(AppModels::instance().locale(),
                            {QStringLiteral("plan_upgrade_navigate_button"), QStringLiteral("plan_upgrade_button"),
                             QStringLiteral("upgrade")});
}

PageIconButton::PageIconButton(int codePoint, const QString& label, std::function<void()> action, QWidget* parent)
    : QPushButton(parent)
{
    const bool brask = currentTheme().isBrask();
    const QColor text = brask ? QColor(Qt::black) : QColor(Qt::white);
    setMinimumSize(140, 45);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: 0 12px; }")
            .arg(brask ? QStringLiteral("#f8b500") : QStringLiteral("#0eba6c"), text.name()));
    // Icon and caption are child widgets in a layout, not the button's own text, which stays
    // empty. That is why the accessible name is set separately below.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->addWidget(iconGlyph(codePoint, 22, text, QStringLiteral("page_icon")));
    auto* caption = new QLabel(label);
    caption->setObjectName(QStringLiteral("page_icon_label"));
    caption->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(text.name()));
    row->addWidget(caption, 1);
    setAccessibleName(label);
    connect(this, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

// The offer test comes first and short-circuits, so `appContext` is dereferenced only when
// upgrades are on offer; it must be set then.
bool UpgradeActionsRow::shownFor(const StorePageServices& services, const Access& access, const QString& userOid,
                                 const TargetingSources& targeting)
{
    return upgradesOffered(services.configValue, targeting)
        && isCurrentOrderOfThisApp(access, userOid, services.appContext->appId());
}

UpgradeActionsRow::UpgradeActionsRow(const StorePageServices& services, Access access, QString userOid,
                                     const TargetingSources& targeting, ContextPointer context, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("upgrade_actions_row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 0, 4);
    row->setSpacing(10);
    // A refused row stays an empty widget. The explicit hide() keeps it hidden when its parent is
    // shown, and the decision is not taken again later, so a changed order needs a new row.
    if (!shownFor(services, access, userOid, targeting)) {
        hide();
        return;
    }
    const QString pid = access.pid.value_or(QString());
    // Proposes one device more than the order covers: a `link` of 3 opens the upgrade page with 4.
    // The lambda below keeps the pid and count of construction time.
    const qint64 devices = access.link + 1;
    auto* addDevice =
        new PageIconButton(addDeviceIcon, translated(QStringLiteral("add_device_btn")), [context, pid, devices] {
            openUpgrade(context, QVariantMap{{QStringLiteral("pid"), pid}, {QStringLiteral("devices"), int(devices)}});
        });
    addDevice->setObjectName(QStringLiteral("add_device_btn"));
    // Opened without extras, so neither plan nor device count is preset.
    auto* upgrade = new PageIconButton(upgradeIcon, upgradeEntryLabel(), [context] { openUpgrade(context); });
    upgrade->setObjectName(QStringLiteral("plan_upgrade_button"));
    row->addWidget(addDevice);
    row->addWidget(upgrade);
    row->addStretch(1);
}

UpgradeShortcutButton::UpgradeShortcutButton(StorePageServices services, TargetingSources targeting,
                                             ContextPointer context, QWidget* parent)
    : QPushButton(parent), services_(std::move(services)), targeting_(std::move(targeting))
{
    setObjectName(QStringLiteral("upgrade_shortcut"));
    setMinimumWidth(85);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral("QPushButton { padding: 0 12px; border-radius: %1px; }").arg(currentTheme().isBrask() ? 6 : 14));
    connect(this, &QPushButton::clicked, this, [context = std::move(context)] { openUpgrade(context); });
    // Either model can change the answer: the access model holds the orders, the user model the
    // oid they are compared with. Passing `this` as receiver ends the connections with the button.
    if (const auto access = AppModels::instance().access())
        connect(access.get(), &AccessModel::changed, this, &UpgradeShortcutButton::refresh);
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &UpgradeShortcutButton::refresh);
    // Sets the first text and visibility, as the signals report only later changes.
    refresh();
}

void UpgradeShortcutButton::refresh()
{
    // The label is translated again on each refresh, so it follows the language in use at that
    // time.
    setText(upgradeEntryLabel());
    const auto access = AppModels::instance().access();
    const auto user = provided(services_.user);
    // No user model, no current user or no oid all end as an empty text, which matches no order,
    // so the button stays hidden.
    const QString oid = user && user->current() ? user->current()->oid.value_or(QString()) : QString();
    bool shown = false;
    // One matching order is enough. Without an access model, or with upgrades not on offer, the
    // loop is skipped and `shown` stays false.
    if (access && upgradesOffered(services_.configValue, targeting_))
        for (const Access& order : access->enabled())
            shown = shown || isCurrentOrderOfThisApp(order, oid, services_.appContext->appId());
    setVisible(shown);
}

}  // namespace app
