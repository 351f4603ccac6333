/*
 * Drives the tray icon, its context menu, tooltip and clicks. setUpTray puts up the icon, a first
 * menu and the listener; a menu click comes back as an item id, which handleClick maps to that
 * item's action. Showing or hiding the window rebuilds the menu so that its entries follow the
 * window's state. These steps run through guarded, which logs a failing one so that the next still
 * runs; quitApp has its own handling because it waits.
 */
#include "foundation/tray_menu.h"

#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/vpn_control.h"
#include "foundation/window_manager.h"

namespace app {

namespace {

TrayMenuItem makeItem(const char* type, const char* label, bool disabled = false)
{
    return TrayMenuItem{.id = nextTrayItemId(),
                        .type = QString::fromLatin1(type),
                        .label = QString::fromLatin1(label),
                        .disabled = disabled,
                        .action = {}};
}

}  // namespace

int nextTrayItemId()
{
    static int next = 1024;
    const int id = next;
    next = next >= 65534 ? 1024 : next + 1;
    return id;
}

TrayMenu::TrayMenu(TraySources sources)
    : sources_(std::move(sources)), status_(makeItem("normal", "Status: Disconnected", true)),
      separator_(makeItem("separator", "", true)), show_(makeItem("normal", "Show")), hide_(makeItem("normal", "Hide")),
      quit_(makeItem("normal", "Quit"))
{
    // The actions capture this, and the tray receives copies of the items, so the menu must keep
    // its address and outlive their use.
    show_.action = [this] { showWindow(); };
    hide_.action = [this] { hideWindow(); };
    quit_.action = [this] { quitApp(); };
}

void TrayMenu::guarded(const std::function<void()>& step) const
{
    try {
        step();
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("Tray error: ") + QString::fromUtf8(failure.what()));
    }
}

void TrayMenu::setUpTray()
{
    refreshTrayIcon();
    guarded([this] {
        if (sources_.tray)
            sources_.tray->setContextMenu({show_, hide_, separator_, quit_});
    });
    guarded([this] {
        // A listener already set is kept, so a repeated set-up does not replace it.
        if (!sources_.tray || sources_.tray->hasListener())
            return;
        sources_.tray->setListener({
            [this] { showWindow(); },
            [this] { guarded([this] { sources_.tray->popUpContextMenu(); }); },
            [this](int id) { handleClick(id); },
        });
    });
}

const TrayMenuItem* TrayMenu::itemWithId(int id) const
{
    for (const TrayMenuItem* item : {&status_, &separator_, &show_, &hide_, &quit_}) {
        if (item->id == id)
            return item;
    }
    return nullptr;
}

void TrayMenu::handleClick(int id)
{
    const TrayMenuItem* item = itemWithId(id);
    // The status line and the separator have an id but no action, and an unknown id gives null;
    // clicks on these are ignored.
    if (item && item->action)
        item->action();
}

QString TrayMenu::statusText() const
{
    const LocaleModel* locale = sources_.locale ? sources_.locale() : nullptr;
    VpnControl* vpn = sources_.vpn ? sources_.vpn() : nullptr;
    // Without a locale the label stays as it last was, at first "Status: Disconnected".
    if (!locale)
        return status_.label;
    if (!vpn || !vpn->isConnected())
        return translateKey(*locale, QStringLiteral("tray_status_disconnected"));
    const bool unverified = !vpn->isTunneled() || vpn->internetState() == 0;
    // Keys run from the most specific to the plain connected one: a tunnel with internetState 0
    // and one test running lists validating, internet_unverified, connected.
    QStringList keys;
    if (unverified && vpn->internetTestsRunning() > 0)
        keys.append(QStringLiteral("tray_status_validating"));
    if (unverified)
        keys.append(QStringLiteral("tray_status_internet_unverified"));
    keys.append(QStringLiteral("tray_status_connected"));
    const QString region = sources_.regionName ? sources_.regionName() : QString();
    return translateFirstOf(*locale, keys, std::nullopt, nullptr, Json{{"region", region.toStdString()}});
}

void TrayMenu::rebuildTrayMenu()
{
    guarded([this] {
        // An unset hasNavigator does not stop the rebuild; one that returns false does.
        if (!sources_.tray || (sources_.hasNavigator && !sources_.hasNavigator()))
            return;
        const LocaleModel* locale = sources_.locale ? sources_.locale() : nullptr;
        if (!locale)
            return;
        const bool visible = sources_.window && sources_.window->isVisible();
        // The list below copies the items, so the labels must be set first. Ids stay the same, so
        // handleClick still finds the items after a rebuild.
        status_.label = statusText();
        show_.label = translateKey(*locale, QStringLiteral("tray_show"));
        hide_.label = translateKey(*locale, QStringLiteral("tray_hide"));
        quit_.label = translateKey(*locale, QStringLiteral("tray_quit"));
        QList<TrayMenuItem> items{status_, separator_, show_};
        if (visible)
            items.append(hide_);
        items.append(separator_);
        items.append(quit_);
        sources_.tray->setContextMenu(items);
        const QString name = appDisplayName(*locale);
        const QString fallback = name + QStringLiteral(" ( ") + status_.label + QStringLiteral(" )");
        sources_.tray->setToolTip(
            translateKey(*locale, QStringLiteral("tray_tooltip"), fallback, nullptr,
                         Json{{"app_name", name.toStdString()}, {"connection_status", status_.label.toStdString()}}));
    });
}

QString TrayMenu::iconTemplate() const
{
    VpnControl* vpn = sources_.vpn ? sources_.vpn() : nullptr;
    // The check mark needs all three conditions. {{source}} stays in the returned text for
    // resolveIconAsset, which refreshTrayIcon calls.
    const bool verified = vpn && vpn->isTunneled() && vpn->internetState() > 0;
    return QStringLiteral("assets/images/alias/{{source}}/app_icon") + (verified ? QStringLiteral("_check") : QString())
        + QStringLiteral(".png");
}

void TrayMenu::refreshTrayIcon()
{
    guarded([this] {
        if (!sources_.tray || !sources_.loadAsset || !sources_.assets)
            return;
        const QString path = sources_.assets->resolveIconAsset(iconTemplate());
        const QByteArray bytes = sources_.loadAsset(path);
        // Throwing skips setIcon, so the current icon is left alone, and lets guarded log the
        // path.
        if (bytes.isEmpty())
            throw std::runtime_error("no tray icon at " + path.toStdString());
        sources_.tray->setIcon(bytes);
    });
}

void TrayMenu::showWindow()
{
    guarded([this] {
        if (!sources_.window)
            return;
        if (sources_.window->isMinimized())
            sources_.window->restore();
        sources_.window->show();
    });
    // Outside the guard, so the menu is rebuilt even when showing failed; Hide is listed only
    // while the window is visible.
    rebuildTrayMenu();
}

void TrayMenu::hideWindow()
{
    guarded([this] {
        if (sources_.window)
            sources_.window->hide();
    });
    rebuildTrayMenu();
}

// Not run through guarded, which takes a plain function and cannot co_await. The window is hidden
// first, so it is gone while the VPN turns off, and destroyed after that wait. sources_ is read
// again then, so the menu must still exist.
QCoro::Task<> TrayMenu::quitApp()
{
    try {
        hideWindow();
        if (VpnControl* vpn = sources_.vpn ? sources_.vpn() : nullptr)
            co_await vpn->turnOff();
        if (sources_.window)
            sources_.window->destroy();
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("Tray error: ") + QString::fromUtf8(failure.what()));
        if (sources_.exitProcess)
            sources_.exitProcess(0);
    }
}

}  // namespace app
