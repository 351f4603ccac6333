/*
 * Passes clicks on the tray icon and picks from its menu to the callbacks stored in listener_. The
 * connections read listener_ at the moment of the event, so a listener set late or replaced takes
 * effect at once. The menu is not attached to the icon and opens through popUpContextMenu.
 */
#include "foundation/widgets/qt_tray.h"

#include <QCursor>
#include <QPixmap>

namespace app {

QtTray::QtTray() : icon_(std::make_unique<QSystemTrayIcon>()), menu_(std::make_unique<QMenu>())
{
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && listener_.leftMouseDown)
                             listener_.leftMouseDown();
                         else if (reason == QSystemTrayIcon::Context && listener_.rightMouseDown)
                             listener_.rightMouseDown();
                     });
}

void QtTray::setIcon(const QByteArray& pngBytes)
{
    QPixmap pixmap;
    // Throws before the icon is touched, so a bad image leaves the previous one in place.
    if (!pixmap.loadFromData(pngBytes, "PNG"))
        throw std::runtime_error("tray: the icon is not a PNG image");
    icon_->setIcon(QIcon(pixmap));
    if (QSystemTrayIcon::isSystemTrayAvailable())
        icon_->show();
}

void QtTray::setContextMenu(const QList<TrayMenuItem>& items)
{
    // Deletes the old actions and with them their connections, so no earlier id can still be
    // reported.
    menu_->clear();
    for (const TrayMenuItem& item : items) {
        if (item.type == QLatin1String("separator")) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(item.label);
        action->setEnabled(!item.disabled);
        // Copied because item ends with the loop while the action can fire much later.
        const int id = item.id;
        QObject::connect(action, &QAction::triggered, menu_.get(), [this, id] {
            if (listener_.menuItemClicked)
                listener_.menuItemClicked(id);
        });
    }
}

void QtTray::setToolTip(const QString& text)
{
    icon_->setToolTip(text);
}

void QtTray::popUpContextMenu()
{
    menu_->popup(QCursor::pos());
}

void QtTray::setListener(Listener listener)
{
    listener_ = std::move(listener);
    hasListener_ = true;
}

}  // namespace app
