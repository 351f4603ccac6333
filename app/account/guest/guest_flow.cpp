/*
 * Runs the guest offer from a button press to its logged outcome. A press goes through
 * `offerGuestMode`, directly or by way of `pressLogin`; the answer "guest" leads to
 * `startGuestSession`, which hands the account model one callback for failure and one for success.
 * Both callbacks close the overlay slot and log the result. The setting "guest" carries the memory
 * of a used session from one offer to the next.
 */
#include "account/guest/guest_flow.h"

#include "account/user_model.h"
#include "backend/session_end.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/value_helpers.h"

namespace app {

namespace {

constexpr auto guestSettingKey = "guest";

QString text(const char* key)
{
    return translateKey(AppModels::instance().locale(), QString::fromLatin1(key));
}

}  // namespace

// The first table row whose reason equals the message decides. "invalid client ip" and "over limit
// guest" show the same text, but only the second marks the guest session as used. An unmatched
// message is shown untranslated, an empty one as "unexpected_error".
GuestFailure guestFailureFor(const QString& message)
{
    struct Row {
        const char* reason;
        const char* key;
        bool markUsed;
    };
    static const Row rows[] = {
        {"not connect redis", "guest_mode_off_msg", false},
        {"not found pid", "guest_mode_off_msg", false},
        {"record not found", "guest_mode_off_msg", false},
        {"invalid client ip", "guest_mode_limit_reached", false},
        {"invalid request", "guest_mode_limit_reached", false},
        {"over limit guest", "guest_mode_limit_reached", true},
    };
    for (const Row& row : rows)
        if (message == QLatin1String(row.reason))
            return {text(row.key), row.markUsed};
    if (message.isEmpty())
        return {text("unexpected_error"), false};
    return {message, false};
}

std::shared_ptr<GuestFlow> GuestFlow::create(GuestFlowServices services, std::shared_ptr<GuestScreen> screen)
{
    return std::shared_ptr<GuestFlow>(new GuestFlow(std::move(services), std::move(screen)));
}

GuestFlow::GuestFlow(GuestFlowServices services, std::shared_ptr<GuestScreen> screen)
    : services_(std::move(services)), screen_(std::move(screen))
{}

bool GuestFlow::flag(const QString& key) const
{
    return parseFlag(configValue(services_.configValue, key));
}

// A missing store or a missing entry counts as not used.
bool GuestFlow::guestUsed() const
{
    return services_.settings && services_.settings->getBool(QLatin1String(guestSettingKey)).value_or(false);
}

QCoro::Task<> GuestFlow::offerGuestMode(bool fromConnect)
{
    // The coroutine frame itself holds only `this`; the shared pointer keeps the flow alive across
    // the waits.
    const auto self = shared_from_this();
    bool offered = flag(QStringLiteral("guest_mode_status"));
    // Only a cached "on" is worth a fetch: it may have been switched off since, so the flag is
    // read again afterwards. A cached "off" is taken as it is.
    if (offered) {
        screen_->showLoading();
        if (services_.refreshConfig)
            co_await services_.refreshConfig();
        screen_->hideLoading();
        offered = flag(QStringLiteral("guest_mode_status"));
    }
    const bool repeat = flag(QStringLiteral("guest_mode_repeat_status"));
    const bool used = guestUsed();
    if (!screen_->isShown())
        co_return;
    // With the mode on, a used session and no repeat allowed, the offer is skipped and one of the
    // dialogs below explains why.
    if (offered && (!used || repeat)) {
        const DialogAnswer answer = co_await screen_->showOfferDialog();
        if (answer == QLatin1String("guest"))
            co_await startGuestSession(fromConnect);
        else if (answer == QLatin1String("login") || answer == QLatin1String("code"))
            screen_->openAccountPage(*answer);
        // A dialog closed without an answer matches no branch and ends here too.
        co_return;
    }
    const UserModel* model = services_.model;
    if (!repeat && !fromConnect && model && model->current() && !model->isSignedIn())
        co_await screen_->showGuestStatusDialog();
    else
        co_await screen_->showAccountRequiredDialog();
}

QCoro::Task<> GuestFlow::pressLogin()
{
    const auto self = shared_from_this();
    const UserModel* model = services_.model;
    if (!model || !model->current() || model->remainingPlanTime() < std::chrono::seconds(1))
        co_await offerGuestMode(false);
    else
        co_await screen_->showGuestStatusDialog();
}

QCoro::Task<> GuestFlow::startGuestSession(bool fromConnect)
{
    const auto self = shared_from_this();
    if (services_.prepareContent)
        services_.prepareContent(QStringLiteral("guest"));
    if (!screen_->isShown() || screen_->slotOverlayOpen())
        co_return;
    // Read again because the configuration may have changed while the offer was open.
    if (!flag(QStringLiteral("guest_mode_status"))) {
        co_await screen_->showGuestModeOffDialog();
        co_return;
    }
    screen_->openSlotOverlay();
    // The failure path also closes the overlay opened just above.
    if (!services_.model) {
        onGuestSessionFailed(std::make_exception_ptr(std::runtime_error("guest session: no account model")));
        co_return;
    }
    // Named before it is awaited: GCC 12 destroys a temporary argument of
    // an awaited call twice.
    QCoro::Task<> signingIn = services_.model->signInAsGuest(
        [self](std::exception_ptr error) { self->onGuestSessionFailed(std::move(error)); },
        [self, fromConnect] { runGuarded(self->onGuestSessionStarted(fromConnect)); });
    co_await std::move(signingIn);
}

// An error without a message becomes an empty string and so gets the "unexpected_error" text. The
// dialog shows the translated text, the log keeps the raw message.
void GuestFlow::onGuestSessionFailed(std::exception_ptr error)
{
    screen_->closeSlotOverlay();
    const QString message = errorMessageOf(error).value_or(QString());
    const GuestFailure failure = guestFailureFor(message);
    if (failure.markUsed && services_.settings)
        services_.settings->setBool(QLatin1String(guestSettingKey), true);
    if (screen_->isShown())
        runGuarded(screen_->showGuestFailedDialog(failure.text));
    logGuestMode(Json{{"value", 0}, {"type", message.toStdString()}});
}

QCoro::Task<> GuestFlow::onGuestSessionStarted(bool fromConnect)
{
    const auto self = shared_from_this();
    AccountHooks* hooks = services_.model ? &services_.model->hooks() : nullptr;
    // `hooks` is a parameter, not a capture: parameters are copied into the coroutine frame, while
    // captures would vanish with the temporary lambda.
    QCoro::Task<> reload = [](AccountHooks* hooks) -> QCoro::Task<> {
        if (!hooks)
            co_return;
        if (hooks->reloadNodeList)
            co_await hooks->reloadNodeList(true);
        // A connect that follows needs the selection made here.
        if (hooks->pickFirstFreeRegion)
            co_await hooks->pickFirstFreeRegion();
    }(hooks);
    if (services_.settings)
        services_.settings->setBool(QLatin1String(guestSettingKey), true);
    // A connect must wait for the region picked by the reload; otherwise the reload runs on beside
    // the success dialog.
    if (fromConnect)
        co_await std::move(reload);
    else
        runGuarded(std::move(reload));
    // While a connect waits for the reload the slot stays open, so another guest start is still
    // ignored.
    screen_->closeSlotOverlay();
    if (screen_->isShown()) {
        if (fromConnect)
            runGuarded(screen_->toggleConnection());
        else
            runGuarded(screen_->showGuestSuccessDialog());
    }
    logGuestMode(Json{{"value", 1}});
}

void GuestFlow::logGuestMode(Json parameters) const
{
    if (services_.logEvent)
        services_.logEvent(QStringLiteral("guest_mode"), parameters);
}

}  // namespace app
