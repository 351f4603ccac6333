#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class AssetResolver;
class LocaleModel;
class VpnControl;
class WindowManager;

// One entry of the tray's context menu.
struct TrayMenuItem {
    int id = 0;
    QString type;  // "normal" or "separator"
    QString label;
    bool disabled = false;
    std::function<void()> action;
};

// The system-tray facility: QSystemTrayIcon in the program, a recording fake
// in tests. Events come back through the listener set on it.
class TrayFacility {
public:
    struct Listener {
        std::function<void()> leftMouseDown;
        std::function<void()> rightMouseDown;
        std::function<void(int id)> menuItemClicked;
    };

    virtual ~TrayFacility() = default;
    virtual void setIcon(const QByteArray& pngBytes) = 0;
    virtual void setContextMenu(const QList<TrayMenuItem>& items) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void popUpContextMenu() = 0;
    virtual bool hasListener() const = 0;
    virtual void setListener(Listener listener) = 0;
};

// What the tray reads and acts on. Each may be missing (before start-up made
// it); the menu then leaves that part out.
struct TraySources {
    std::shared_ptr<TrayFacility> tray;
    std::shared_ptr<WindowManager> window;
    std::function<const LocaleModel*()> locale;
    std::function<VpnControl*()> vpn;
    // The display name of the selected region, or the empty text.
    std::function<QString()> regionName;
    // The PNG bytes of an asset path; empty when it cannot be read.
    std::function<QByteArray(const QString& path)> loadAsset;
    // Whether the app's navigator exists; the menu is rebuilt only then.
    std::function<bool()> hasNavigator;
    // Ends the process when quitting failed.
    std::function<void(int code)> exitProcess;
    // Where the icon's asset path is resolved.
    std::shared_ptr<AssetResolver> assets;
};

// The tray icon and menu of the app: the five items are made once per process
// and relabelled on every rebuild. Failures of the tray or the window are
// logged as "Tray error: " and never escape.
class TrayMenu {
public:
    explicit TrayMenu(TraySources sources);

    // Start-up: icon, first menu, listener.
    void setUpTray();
    void rebuildTrayMenu();
    void refreshTrayIcon();
    void showWindow();
    void hideWindow();
    QCoro::Task<> quitApp();

    // The status line text for the current connection state.
    QString statusText() const;
    // The icon asset for the current state.
    QString iconTemplate() const;

    const TrayMenuItem& statusItem() const { return status_; }

private:
    void guarded(const std::function<void()>& step) const;
    void handleClick(int id);
    const TrayMenuItem* itemWithId(int id) const;

    TraySources sources_;
    TrayMenuItem status_;
    TrayMenuItem separator_;
    TrayMenuItem show_;
    TrayMenuItem hide_;
    TrayMenuItem quit_;
};

// The next tray item id: from 1024 upwards, back to 1024 after 65534.
int nextTrayItemId();

}  // namespace app
