#pragma once

#include "foundation/clock.h"
#include "foundation/host_channel.h"
#include "foundation/launch_params.h"
#include "foundation/navigation_context.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace app {

// What the home screen's hooks use of the connection, account, backend and
// content services and of the home screen itself. Those subsystems
// implement it; tests use a fake.
class HomeServices {
public:
    virtual ~HomeServices() = default;

    // The VPN controller.
    virtual void notifyHomeScreen() = 0;
    virtual bool isTunneled() const = 0;
    // Stores the tunneled flag and notifies the controller's listeners.
    virtual void setTunneled(bool tunneled) = 0;
    // A call from the host other than "vpn_helper_unavailable": the
    // controller's own messages; answered with success by default.
    virtual QCoro::Task<HostReply> onOtherHostCall(QString method, Json arguments);
    virtual bool isConnected() const = 0;
    virtual int internetState() const = 0;
    virtual QString routingMode() const = 0;
    virtual bool usesHelperBackEnd() const = 0;
    // The answer of "access"; empty while none.
    virtual QString accessCode() const = 0;
    virtual QCoro::Task<> requestAccess() = 0;
    virtual QCoro::Task<> syncStatus() = 0;
    virtual QCoro::Task<> turnOff() = 0;
    virtual bool hasPublicIp() const = 0;
    virtual QCoro::Task<> lookUpPublicIp() = 0;

    // API hosts, account and configuration.
    virtual bool hasApiHost() const = 0;
    virtual QCoro::Task<> recheckApiHosts() = 0;
    virtual bool isSignedIn() const = 0;
    // Seconds of plan time left; 0 without a user.
    virtual qint64 remainingPlanSeconds() const = 0;
    virtual std::optional<QDateTime> lastUserRefresh() const = 0;
    virtual void refreshUser() = 0;
    virtual std::optional<QDateTime> lastConfigFetch() const = 0;
    virtual void refreshConfig() = 0;
    // The moment after which the check-in status is due; nothing until known.
    virtual std::optional<QDateTime> checkInDue() const = 0;
    virtual void refreshCheckInStatus() = 0;

    // Content and the home screen.
    virtual void prepareContent(const QString& item) = 0;
    virtual void showHomePopup() = 0;
    virtual void showPlanExpiryNotice() = 0;
    virtual void applyChannelReset() = 0;
    virtual void checkForUpdate() = 0;
    virtual void startMinuteTimer() = 0;
    virtual void refreshHomeScreen() = 0;
};

enum class ConnectionType { Wifi, Mobile, Ethernet, Vpn, Bluetooth, Other, None };

// The hooks that run when the home screen starts, after its first frame,
// when connectivity changes and when the app comes back to the foreground.
// `context` is the home screen's own: once it is unmounted the hooks stop
// touching the screen. Owned through a shared pointer: the waits it starts
// keep it until they end. Runs on the UI thread.
class HomeScreenHooks : public std::enable_shared_from_this<HomeScreenHooks> {
public:
    // `channel` is the VPN channel whose host calls the start hook answers;
    // without one it installs no handler. `clock` tells the time of the
    // launch stamp and of the refreshes that are due.
    HomeScreenHooks(std::shared_ptr<HomeServices> services, std::shared_ptr<HostChannel> channel,
                    std::shared_ptr<DelayTimer> timer, const Clock* clock = &systemClock());

    // The start hook: notifications from the controller, the VPN channel's
    // "vpn_helper_unavailable", the access error dialog when an earlier
    // "access" failed, the connection image and the minute timer.
    QCoro::Task<> start(ContextPointer context);
    void afterFirstFrame();
    // One list of connection types as the platform reports it.
    void onConnectivity(const QList<ConnectionType>& types);
    // The resume hook. `ownPopupOpen` tells that the screen shows a pop-up of its own.
    QCoro::Task<> resume(ContextPointer context, bool ownPopupOpen);

    bool rememberedTunneled() const { return tunneled_; }
    int rememberedInternetState() const { return internetState_; }
    bool isGlobal() const { return global_; }
    // The connection image of the routing mode, through the asset resolver
    // of the context the hooks started on.
    QString connectionImage() const { return connectionImage_; }

private:
    QCoro::Task<> checkPublicIpLater();
    QCoro::Task<> repeatAccessRequest(ContextPointer context);
    QCoro::Task<> requestAccessOnResume();
    QCoro::Task<> clearAccessMarkLater();
    QCoro::Task<> showHomePopupLater(ContextPointer context);
    void refreshDueData();

    std::shared_ptr<HomeServices> services_;
    std::shared_ptr<HostChannel> channel_;
    std::shared_ptr<DelayTimer> timer_;
    const Clock* clock_;
    bool tunneled_ = false;
    int internetState_ = 0;
    bool global_ = false;
    QString connectionImage_;
    std::optional<QList<ConnectionType>> lastTypes_;
    bool seenConnected_ = false;
    bool ipCheckScheduled_ = false;
    bool accessRequestInFlight_ = false;
};

// Shows the access error dialog of `code` ("vpn_access_error_<code>_title"
// and "_msg", else the general texts) on `context`.
QCoro::Task<> showAccessErrorDialog(ContextPointer context, QString code);

}  // namespace app
