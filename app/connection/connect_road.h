#pragma once

// The connect road without widgets: what a press of the home screen's connect
// button does. A press either disconnects, or checks the account, the plan
// and the node selection, hands token, node and routing to the VPN
// controller together, turns the tunnel on (once more when the proxy mode
// changed meanwhile), waits for the internet test when a failed test must
// disconnect, and ends with the top-sites panel or the connection-failed
// dialog. Every outcome is an analytics event.
//
// The road keeps the page's busy flag and connect label. Presses are
// serialised by the busy flag alone: a press while one runs does nothing,
// and so does a press within 100 ms after the last one ended. The flag is
// cleared by a scope guard, whatever a press meets on its way.
//
// The page is reached through `ConnectPage`; each step that resumes after an
// await asks it whether it is still shown. A road is owned through a shared
// pointer and each running press holds it. UI thread only.

#include "connection/node_store.h"
#include "foundation/json.h"

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class DelayTimer;
class SettingsStore;
class VpnController;

// The four connect labels.
namespace connect_label {
inline constexpr auto connected = "connected";
inline constexpr auto connecting = "connecting";
inline constexpr auto disconnected = "disconnected";
inline constexpr auto disconnecting = "disconnecting";
}  // namespace connect_label

// What the connect label depends on.
struct ConnectLabelFacts {
    bool tunneled = false;
    bool busy = false;
    bool helperBackEnd = false;
    bool connected = false;
    int internetState = 0;
};
QString connectLabelOf(const ConnectLabelFacts& facts);

// Whether any item of a tree of menu lists (groups of items, nested to any
// depth) opens `route`; routes are compared by their letters alone, lower-cased.
bool menusContainRoute(const Json& groups, const QString& route);

// The account as the road reads it.
class ConnectUser {
public:
    virtual ~ConnectUser() = default;
    // A user record exists (signed in or a guest).
    virtual bool hasRecord() const = 0;
    virtual bool isSignedIn() const = 0;
    // Zero without a record or below a second.
    virtual std::chrono::seconds remainingPlanTime() const = 0;
    // "0 B" when no traffic is left.
    virtual QString remainingDataText() const = 0;
    // The plan level of the record; nothing without one.
    virtual std::optional<QString> planType() const = 0;
    // The refresh before a connect: "used" set, "node" ("name|type") unless
    // empty, at most 10 s. Resolves when it has ended, whatever its outcome.
    virtual QCoro::Task<> refreshBeforeConnect(QString node) = 0;
};

// The page the road runs on.
class ConnectPage {
public:
    virtual ~ConnectPage() = default;
    virtual bool isShown() const = 0;
    // The busy flag or the connect label changed.
    virtual void rebuild() = 0;
    // Each dialog is shown without waiting; the page handles its answer.
    virtual void showPlanExpiredDialog(bool signedIn) = 0;
    // Its main button opens the nodes page on the tab of `userType`.
    virtual void showNoLocationDialog(std::optional<QString> userType) = 0;
    // `code` is this press's failing code; nothing shows "N/A".
    virtual void showConnectionFailedDialog(std::optional<QString> code) = 0;
    virtual void openTopSitesPanel() = 0;
    // The press of a user who may not connect.
    virtual void offerGuestMode() = 0;
    virtual void showAccountRequired() = 0;
};

struct ConnectRoadServices {
    std::shared_ptr<VpnController> vpn;
    // The page's own account.
    std::shared_ptr<ConnectUser> user;
    std::function<std::optional<NodeSelection>()> selection;
    std::function<bool()> hostAvailable;
    // The silent host re-check, not waited for.
    std::function<void()> recheckHosts;
    // Whether the app's menu has an entry for "topSites".
    std::function<bool()> hasTopSitesMenu;
    std::shared_ptr<SettingsStore> settings;
    // An entry of the remote log switches (missing counts as on) and the hook they guard.
    std::function<std::optional<Json>(const QString& key)> remoteLogSwitch;
    std::function<void(const Json& event)> remoteLogEvent;
    std::function<void(const QString& name, const Json& parameters)> logEvent;
    // Starts showing the content of a placement ("connect" after a press).
    std::function<void(const QString& placement)> prepareContent;
    std::shared_ptr<DelayTimer> timer;
    // The current time of the press gap and the wait for the internet test;
    // the system clock without it.
    std::function<QDateTime()> now;
};

class ConnectRoad final : public std::enable_shared_from_this<ConnectRoad> {
public:
    static constexpr std::chrono::milliseconds pressGap{100};
    static constexpr std::chrono::milliseconds internetWaitStep{500};
    // A press gives the internet test this long before it decides without it.
    static constexpr std::chrono::seconds internetWaitLimit{60};
    static constexpr std::chrono::seconds refreshLimit{10};

    static std::shared_ptr<ConnectRoad> create(ConnectRoadServices services, std::shared_ptr<ConnectPage> page);

    // The connect button: a user who may connect toggles the connection
    // (then the content of "connect" is prepared); one without a usable
    // record gets the guest offer, a guest without traffic the
    // account-required dialog.
    QCoro::Task<> press();
    // The connect road itself; `user` replaces the page's account (the guest
    // flow hands over the account it has just signed in).
    QCoro::Task<> toggleConnection(std::shared_ptr<ConnectUser> user = nullptr);

    bool busy() const { return busy_; }
    // Empty until first computed.
    const QString& label() const { return label_; }
    // Recomputes the label from the controller and the busy flag.
    void updateConnectState();
    QDateTime lastToggleEnd() const { return lastToggleEnd_; }

private:
    ConnectRoad(ConnectRoadServices services, std::shared_ptr<ConnectPage> page);
    QCoro::Task<> runToggle(std::shared_ptr<ConnectUser> user);
    QCoro::Task<> disconnect();
    QCoro::Task<> waitForInternetVerdict();
    void finishConnected();
    void beginToggle();
    void endToggle();
    void logEvent(const char* name, Json parameters = Json::object()) const;
    void remoteLog(const char* switchKey, const char* message) const;
    bool shown() const { return page_->isShown(); }

    ConnectRoadServices services_;
    std::shared_ptr<ConnectPage> page_;
    bool busy_ = false;
    QString label_;
    QDateTime lastToggleEnd_;
};

}  // namespace app
