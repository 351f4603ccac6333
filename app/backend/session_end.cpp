/*
 * Routes request errors either to the caller's callback or into a single end-of-session sequence.
 * `handleError` finds a showable message first; a message rejecting the session goes to
 * `SessionEnd` when a screen context is mounted, and everything else goes to the callback.
 * `SessionEnd` then runs dialog, sign-out and return home once, however many requests fail
 * meanwhile.
 */
#include "backend/session_end.h"

#include "backend/api_exception.h"
#include "backend/config_service.h"
#include "backend/message_exception.h"
#include "foundation/locale_model.h"

#include <qcoro/qcorotimer.h>

namespace app {

SessionEnd::SessionEnd(std::shared_ptr<SessionUser> user, std::shared_ptr<SessionEndScreens> screens,
                       std::chrono::milliseconds settleDelay, QObject* parent)
    : QObject(parent), user_(std::move(user)), screens_(std::move(screens)), settleDelay_(settleDelay)
{}

void SessionEnd::handleInvalidSession(std::exception_ptr error, const ErrorCallback& callback, bool notify)
{
    if (!user_->isSignedIn()) {
        if (callback)
            callback(error);
        if (notify)
            user_->notifyListeners();
        return;
    }
    // While a sequence runs, further errors are dropped without calling their callbacks; the error
    // that starts it isn't passed on either.
    if (guard_)
        return;
    // Set before the coroutine starts, so a second failure in the same turn cannot open a second
    // dialog.
    guard_ = true;
    startDetached(endSession(), QStringLiteral("[session] end"));
}

QCoro::Task<> SessionEnd::endSession()
{
    // The dialog opens on the next turn of the event loop, after every
    // request failing in this turn has reached the guard.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (screens_->hasMountedContext()) {
        co_await screens_->showSessionEndedDialog();
        co_await user_->signOut(true);
        co_await QCoro::sleepFor(settleDelay_);
        // Asked again because the context may have gone during the waits above.
        if (screens_->hasMountedContext())
            screens_->returnHome();
    }
    guard_ = false;
    Q_EMIT ended();
}

std::optional<QString> errorMessageOf(const std::exception_ptr& error)
{
    // Rethrowing a null exception pointer is undefined, so it is ruled out first.
    if (!error)
        return std::nullopt;
    std::optional<QString> message;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& api) {
        const auto& map = api.error();
        if (map && map->is_object() && map->contains("message") && (*map)["message"].is_string())
            message = textOf((*map)["message"]);
    } catch (const MessageException& shown) {
        message = shown.message();
    } catch (...) {}
    // An empty message counts as none, which makes `handleError` use the translated generic text.
    if (message && message->isEmpty())
        return std::nullopt;
    return message;
}

void handleError(const LocaleModel& model, std::exception_ptr error, const ErrorCallback& callback, SessionEnd* session)
{
    std::optional<QString> message = errorMessageOf(error);
    if (!message) {
        message = translateKey(model, QStringLiteral("unexpected_error"));
        // The callback then receives an error that carries the translated text in place of the
        // original one.
        error = std::make_exception_ptr(MessageException(*message));
    }
    // An exact, case-sensitive match on the message text.
    const bool sessionRejected =
        *message == QLatin1String("invalid token") || *message == QLatin1String("invalid user");
    if (sessionRejected && session && session->hasMountedContext()) {
        session->handleInvalidSession(error, callback, false);
        return;
    }
    if (callback)
        callback(error);
}

void handleError(const LocaleModel& model, std::exception_ptr error, const ErrorCallback& callback,
                 const SessionEndSource& session)
{
    // Holding the shared pointer here keeps the object alive throughout the call below.
    const std::shared_ptr<SessionEnd> current = session ? session() : nullptr;
    handleError(model, std::move(error), callback, current.get());
}

}  // namespace app
