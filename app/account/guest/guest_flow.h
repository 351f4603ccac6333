#pragma once

// The guest mode of the home screen, without widgets: whether to offer a
// guest session (the gate), taking one from the backend, and what follows
// a grant or a refusal. The screen it runs on is a `GuestScreen`: the home
// page in the app, a recording fake in tests.
//
// One guard keeps two guest sign-ins from overlapping: the screen's overlay
// slot, which holds the loading overlay of the running sign-in. A second
// choice of "guest" while it is open is ignored. UI thread only.

#include "foundation/json.h"
#include "foundation/navigation_context.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class SettingsStore;
class UserModel;

// The screen a guest flow runs on: whether it is still shown, its overlays
// and dialogs, and its connect action.
class GuestScreen {
public:
    virtual ~GuestScreen() = default;

    virtual bool isShown() const = 0;

    // The overlay shown while the configuration is fetched again.
    virtual void showLoading() = 0;
    virtual void hideLoading() = 0;

    // The overlay slot of a running guest sign-in.
    virtual void openSlotOverlay() = 0;
    virtual void closeSlotOverlay() = 0;
    virtual bool slotOverlayOpen() const = 0;

    // The guest offer; resolves with "guest", "login", "code" or nothing.
    virtual QCoro::Task<DialogAnswer> showOfferDialog() = 0;
    // These resolve once their answers have been handled.
    virtual QCoro::Task<> showAccountRequiredDialog() = 0;
    virtual QCoro::Task<> showGuestStatusDialog() = 0;
    virtual QCoro::Task<> showGuestModeOffDialog() = 0;
    virtual QCoro::Task<> showGuestSuccessDialog() = 0;
    virtual QCoro::Task<> showGuestFailedDialog(QString message) = 0;
    // Opens "login" or "code" as the account dialogs' answers do.
    virtual void openAccountPage(const QString& route) = 0;
    // The home screen's connect action.
    virtual QCoro::Task<> toggleConnection() = 0;
};

// The text a guest refusal shows and whether it marks the installation as
// having had its guest session. Reasons are compared by the whole text.
struct GuestFailure {
    QString text;
    bool markUsed = false;
};
GuestFailure guestFailureFor(const QString& message);

struct GuestFlowServices {
    UserModel* model = nullptr;
    std::shared_ptr<SettingsStore> settings;
    // A value of the remote configuration; every key absent when unset.
    std::function<std::optional<Json>(const QString& key)> configValue;
    // Fetches the configuration anew (no maximum age); nothing when unset.
    std::function<QCoro::Task<>()> refreshConfig;
    // Starts showing the content of a placement ("guest").
    std::function<void(const QString& placement)> prepareContent;
    std::function<void(const QString& name, const Json& parameters)> logEvent;
};

// Each step holds the flow and its screen until it ends, so a screen that
// goes meanwhile answers `isShown` false and the remaining steps skip it.
class GuestFlow : public std::enable_shared_from_this<GuestFlow> {
public:
    static std::shared_ptr<GuestFlow> create(GuestFlowServices services, std::shared_ptr<GuestScreen> screen);

    // The connect button (`fromConnect`) or the log-in button, pressed
    // while nobody is signed in: offers a guest session, or says why not.
    QCoro::Task<> offerGuestMode(bool fromConnect = false);
    // The home page's log-in button: the offer when there is no user record
    // or less than a second of plan time, else the guest-status dialog.
    QCoro::Task<> pressLogin();
    // The offer's "guest": takes a guest session.
    QCoro::Task<> startGuestSession(bool fromConnect);

private:
    GuestFlow(GuestFlowServices services, std::shared_ptr<GuestScreen> screen);
    bool flag(const QString& key) const;
    bool guestUsed() const;
    void onGuestSessionFailed(std::exception_ptr error);
    QCoro::Task<> onGuestSessionStarted(bool fromConnect);
    void logGuestMode(Json parameters) const;

    GuestFlowServices services_;
    std::shared_ptr<GuestScreen> screen_;
};

}  // namespace app
