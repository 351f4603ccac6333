#pragma once

#include "foundation/tray_menu.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

namespace app {

// The tray over QSystemTrayIcon. Where the desktop has no tray (an offscreen
// run), the icon simply stays hidden.
class QtTray final : public TrayFacility {
public:
    QtTray();

    void setIcon(const QByteArray& pngBytes) override;
    void setContextMenu(const QList<TrayMenuItem>& items) override;
    void setToolTip(const QString& text) override;
    void popUpContextMenu() override;
    bool hasListener() const override { return hasListener_; }
    void setListener(Listener listener) override;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    Listener listener_;
    bool hasListener_ = false;
};

}  // namespace app
