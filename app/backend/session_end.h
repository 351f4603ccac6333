#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace app {

class LocaleModel;

// The account model as ending a session needs it; the account subsystem
// implements it.
class SessionUser {
public:
    virtual ~SessionUser() = default;
    virtual bool isSignedIn() const = 0;
    // Clears the user; with `keepServerSession` the server's session stays.
    virtual QCoro::Task<> signOut(bool keepServerSession) = 0;
    virtual void notifyListeners() = 0;
};

// The screens of a session's end: the session-ended dialog and the way back
// to the home page. The widget layer implements it; tests fake it.
class SessionEndScreens {
public:
    virtual ~SessionEndScreens() = default;
    // Whether the app's navigator context is mounted.
    virtual bool hasMountedContext() const = 0;
    // Shows "device_logged_out_title" / "device_logged_out_msg" with the
    // theme's error image; resolves when it is closed.
    virtual QCoro::Task<> showSessionEndedDialog() = 0;
    // Back to the first route when on "home", else to "home"; then the root
    // navigator back to its first route.
    virtual void returnHome() = 0;
};

using ErrorCallback = std::function<void(std::exception_ptr)>;

// The end of a session the server no longer accepts. Its guard makes any
// number of concurrent "invalid token" or "invalid user" errors end in one
// dialog and one sign-out. UI thread only.
class SessionEnd final : public QObject {
    Q_OBJECT

public:
    SessionEnd(std::shared_ptr<SessionUser> user, std::shared_ptr<SessionEndScreens> screens,
               std::chrono::milliseconds settleDelay = std::chrono::milliseconds(50), QObject* parent = nullptr);

    bool hasMountedContext() const { return screens_->hasMountedContext(); }
    bool guardOn() const { return guard_; }

    void handleInvalidSession(std::exception_ptr error, const ErrorCallback& callback, bool notify);

Q_SIGNALS:
    // The session has ended and the app is back home (tests wait for it).
    void ended();

private:
    QCoro::Task<> endSession();

    std::shared_ptr<SessionUser> user_;
    std::shared_ptr<SessionEndScreens> screens_;
    std::chrono::milliseconds settleDelay_;
    bool guard_ = false;
};

// The displayable message of an error: an ApiException's "message" text or a
// MessageException's message; nothing for any other error or an empty text.
std::optional<QString> errorMessageOf(const std::exception_ptr& error);

// The common handler of service errors: an error without a message becomes a
// MessageException of "unexpected_error"; "invalid token" and "invalid user"
// end `session` (nothing ends without one); every other error goes to
// `callback`. Never throws; writes no log line.
void handleError(const LocaleModel& model, std::exception_ptr error, const ErrorCallback& callback,
                 SessionEnd* session);

// The session end that a rejected token ends, asked for when the error comes
// (the registration gives the registered one); none when empty or not ready.
using SessionEndSource = std::function<std::shared_ptr<SessionEnd>()>;

// `handleError` with the session end of `session` at the time of the error.
void handleError(const LocaleModel& model, std::exception_ptr error, const ErrorCallback& callback,
                 const SessionEndSource& session);

}  // namespace app
