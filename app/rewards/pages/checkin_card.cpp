/*
 * Draws the daily check-in card and takes a tap on it through to a result dialog. The user model
 * holds the counters: replies write them there, and rebuild() reads them back to choose the glyph,
 * texts and style, so the card keeps no count of its own. A check-in runs as one coroutine that
 * tests sign-in, refreshes the configuration, asks whether check-ins are on, sends the request and
 * then hands over to the success or failure method. The card can be destroyed at each wait, so the
 * code after one goes through a guard instead of `this`.
 */
#include "rewards/pages/checkin_card.h"

#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "backend/api_exception.h"
#include "backend/api_client.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "backend/web_contents.h"
#include "connection/widgets/location_dialogs.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/page_guard.h"
#include "foundation/server_time.h"
#include "foundation/service_provider.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/value_helpers.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"
#include "rewards/model/rewards_model.h"
#include "rewards/model/rewards_records.h"

#include <QBoxLayout>
#include <QLabel>
#include <QScopeGuard>

namespace app {

namespace {

constexpr int notYetGlyph = 0xE158;
constexpr int countedGlyph = 0xEF46;
constexpr int successGlyph = 0xE159;
// Written as alpha, red, green, blue; the leading FF makes them opaque, and QColor::fromRgba keeps
// that alpha.
constexpr QRgb warningTitle = 0xFFFBC02D;
constexpr QRgb errorTitle = 0xFFF44336;

QString checkinText(const char* key, const Json& params = Json::object())
{
    return translateKey(AppModels::instance().locale(), QString::fromLatin1(key), std::nullopt, nullptr, params);
}

// The user's counters, -1 when there is no user or no value.
std::pair<int, int> counters(const RewardsPageServices& services)
{
    const auto user = provided(services.user);
    if (!user || !user->current())
        return {-1, -1};
    const User& current = *user->current();
    // The -1 lets callers use plain comparisons: a missing count and a count of 0 both fall under
    // "count < 1", while counterText() still tells them apart.
    return {current.checkedInCount.value_or(-1), current.checkInLimit.value_or(-1)};
}

// A counter as text; "" for none (-1).
QString counterText(int value)
{
    // Zero is a real value and gives "0"; an empty text makes the success dialog choose its
    // message without a count.
    return value >= 0 ? QString::number(value) : QString();
}

void logCheckIn(const RewardsPageServices& services, Json parameters)
{
    // Without an analytics service the event is dropped and the check-in goes on as usual.
    if (const auto analytics = provided(services.analytics))
        analytics->logEvent(QStringLiteral("check_in"), std::move(parameters));
}

// Applies a check-in answer's counters to the current user.
void applyCounters(UserModel& user, const Json& data)
{
    // A local copy is worked on, and this function changes the model only through the two setters
    // below.
    std::optional<User> current = user.current();
    if (std::optional<QDateTime> refetch = applyCheckinStatus(data, current))
        user.setCheckinRefetchTime(std::move(refetch));
    // The counters are written as a pair: if either is still missing after the reply was applied,
    // neither is set.
    if (current && current->checkedInCount && current->checkInLimit)
        user.setCheckinCounts(*current->checkedInCount, *current->checkInLimit);
}

// What a failure carries: the data (or error) map of a refusal, else the message alone.
Json failureData(const std::exception_ptr& error)
{
    // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be
    // null, which checkIn() ensures by testing it before it calls showCheckinFailure().
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& failure) {
        // An error body that is an array or a plain string is passed over, so the caller always
        // gets an object and can look keys up by name.
        if (failure.error() && failure.error()->is_object())
            return *failure.error();
    } catch (...) {}
    return Json::object();
}

}  // namespace

QString themedSmallButtonStyle(const ThemeBase& theme)
{
    if (theme.isBrask())
        return QStringLiteral("QPushButton { min-height: 42px; background: white; border: none; border-radius: 8px; "
                              "padding: 5px; }");
    // The radius of 21 is half the minimum height of 42, so change the two numbers together.
    return QStringLiteral("QPushButton { min-height: 42px; background: #1F3044; border: 1px solid #0EBA6C; "
                          "border-radius: 21px; padding: 5px 10px; }");
}

QString checkinSmallButtonStyle(const ThemeBase& theme)
{
    if (theme.isBrask())
        return QStringLiteral("QPushButton { min-height: 42px; background: transparent; border: none; "
                              "border-radius: 8px; padding: 5px 10px; }");
    return QStringLiteral("QPushButton { min-height: 42px; background: transparent; border: 1px solid #0EBA6C; "
                          "border-radius: 21px; padding: 5px 10px; }");
}

CheckinCard::CheckinCard(RewardsPageServices services, QWidget* parent)
    : QPushButton(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("checkin_card"));
    setCursor(Qt::PointingHandCursor);
    icon_ = new QLabel;
    icon_->setObjectName(QStringLiteral("checkin_card_icon"));
    label_ = new QLabel;
    label_->setObjectName(QStringLiteral("checkin_card_label"));
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("checkin_card_status"));
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    // Labels lie over the button and would otherwise be the target of the mouse; being transparent
    // to it, they let the press and the hover reach the button itself. The icon gets the same
    // below.
    for (QLabel* line : {label_, status_}) {
        line->setAlignment(Qt::AlignCenter);
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(line);
    }
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon_->setAlignment(Qt::AlignCenter);
    // The direction of the layout is chosen once, here: brask puts the icon above the texts, the
    // default theme puts it to their left. rebuild() renews only texts, colours and styles.
    const bool brask = currentTheme().isBrask();
    // The two layout classes have no common pointer type for the conditional, so one side is cast
    // to their base and the other converts to it.
    auto* layout = brask ? static_cast<QBoxLayout*>(new QVBoxLayout(this)) : new QHBoxLayout(this);
    layout->setContentsMargins(brask ? 2 : 0, 2, brask ? 2 : 0, 2);
    layout->addWidget(icon_, 0, Qt::AlignCenter);
    if (!brask)
        layout->addStretch(1);
    layout->addLayout(texts);
    label_->setMinimumWidth(brask ? 40 : 100);
    connect(this, &QPushButton::clicked, this, &CheckinCard::tapped);
    // With `this` as receiver, Qt drops the connection when the card is destroyed, so the model
    // may outlive it.
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &CheckinCard::rebuild);
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &CheckinCard::rebuild);
    rebuild();
}

// Sets the whole look from the model, the theme and the hover flag. It keeps nothing from an
// earlier call, so it can be run at any moment: by the constructor, by both change signals, by
// hovering and after each result.
void CheckinCard::rebuild()
{
    const ThemeBase& theme = currentTheme();
    const bool brask = theme.isBrask();
    const auto [count, limit] = counters(services_);
    // Dark ink is used on brask in every state, and on the default theme only under the mouse;
    // there the icon is white otherwise.
    const QColor ink = brask || hovered_ ? QColor(0x1F, 0x30, 0x44) : QColor(Qt::white);
    icon_->setText(iconGlyphText(count < 1 ? notYetGlyph : countedGlyph));
    icon_->setStyleSheet(iconFontCss(24, ink));
    const QString lineStyle = QStringLiteral("font-size: %1pt; color: %2; background: transparent;")
                                  .arg(brask ? 8 : 10)
                                  .arg(brask || hovered_ ? QStringLiteral("black") : QStringLiteral("white"));
    label_->setText(checkinText("check_in"));
    label_->setStyleSheet(lineStyle);
    // The progress line needs both numbers: 3 of 7 is shown, but a count of 3 with no limit (-1)
    // hides the line, while the glyph, the style and the "counted" property, which look at the
    // count alone, still show a counted check-in.
    const bool counted = limit >= 1 && count >= 1;
    status_->setVisible(counted);
    if (counted)
        status_->setText(translateKey(AppModels::instance().locale(), QStringLiteral("checkin_count_status"),
                                      QStringLiteral("%1/%2").arg(count).arg(limit), nullptr,
                                      Json{{"checkedin_count", count}, {"checkin_limit", limit}}));
    status_->setStyleSheet(lineStyle);
    setStyleSheet(count < 1 ? themedSmallButtonStyle(theme) : checkinSmallButtonStyle(theme));
    setProperty("counted", count >= 1);
}

void CheckinCard::enterEvent(QEnterEvent* event)
{
    // The hover is kept as a flag because the label colours are written into their own style
    // sheets, which a hover rule on the button would not reach.
    hovered_ = true;
    rebuild();
    QPushButton::enterEvent(event);
}

void CheckinCard::leaveEvent(QEvent* event)
{
    hovered_ = false;
    rebuild();
    QPushButton::leaveEvent(event);
}

void CheckinCard::tapped()
{
    // The content item starts on each tap when the service is there, even if checkIn() then stops
    // at the sign-in dialog or because a check-in is running. Neither task waits for the other.
    if (const auto contents = provided(services_.contents))
        startDetached(contents->prepareContentItem(QStringLiteral("checkin")), QStringLiteral("[checkin] content"));
    startDetached(checkIn(), QStringLiteral("[checkin] check-in"));
}

// Runs one check-in from the sign-in test to the result. Each co_await may return after the card
// is gone, so `card` is tested again before its members are used.
QCoro::Task<> CheckinCard::checkIn()
{
    const auto user = provided(services_.user);
    if (!user || !user->isSignedIn()) {
        co_await showAccountRequiredDialog(this);
        co_return;
    }
    // Nothing suspends between this test and setting the flag below, so on the UI thread two taps
    // cannot both get through.
    if (busy_)
        co_return;
    const auto card = guardPage(this);
    // Read after the refresh below, which the card may not outlive.
    const ConfigValueSource values = services_.configValue;
    busy_ = true;
    const std::shared_ptr<LoadingOverlay> overlay = LoadingOverlay::init();
    // The overlay's task is started by itself, so the check-in goes on while it shows. The lambda
    // takes its values as parameters, which are copied into the coroutine frame; captures would
    // die with the temporary lambda at the end of this statement.
    if (AppRoot* root = AppRoot::current())
        startDetached(
            [](std::shared_ptr<LoadingOverlay> controller, QWidget* host) -> QCoro::Task<> {
                co_await LoadingOverlay::show(std::move(controller), host);
            }(overlay, root),
            QStringLiteral("[checkin] overlay"));
    // However the check-in ends, the overlay goes and the card takes taps again.
    const auto settle = qScopeGuard([card, overlay] {
        hideLoadingDialog(*overlay);
        if (card)
            card->busy_ = false;
    });
    // Awaited before "checkin_status" is read, so the switch is judged after the refresh. The
    // outcome is not tested: the check-in goes on with whatever values the source then gives.
    if (const auto config = provided(services_.config)) {
        RefreshConfigOptions options;
        const RefreshOutcome outcome = co_await config->refreshConfig(std::move(options));
        Q_UNUSED(outcome);
    }
    if (!card)
        co_return;
    const bool enabled = parseFlag(configValue(values, QStringLiteral("checkin_status")));
    const auto client = provided(card->services_.client);
    if (!client)
        co_return;
    // The overlay goes before the dialog opens, not when this coroutine ends, since the wait for
    // the dialog lasts until the user closes it.
    if (!enabled) {
        hideLoadingDialog(*overlay);
        card->busy_ = false;
        AppDialogOptions options;
        options.image = &currentRootErrorIllustration;
        options.titleColour = QColor::fromRgba(errorTitle);
        options.title = checkinText("checkin_off_title");
        // A missing option and an empty one are treated alike: both fall back to the translated
        // text.
        const QString configured = configText(values, QStringLiteral("checkin_off_msg")).value_or(QString());
        options.message = configured.isEmpty() ? checkinText("checkin_off_msg") : configured;
        if (AppRoot* root = AppRoot::current()) {
            AppDialog* dialog = AppDialog::create(std::move(options));
            dialog->setObjectName(QStringLiteral("checkin_off_dialog"));
            co_await showDialog(root, dialog);
        }
        co_return;
    }
    // The callbacks write into these locals by reference. They live in this coroutine's frame,
    // which stays alive because the request is awaited here; a callback kept and called after that
    // would write to dead memory.
    std::optional<Json> accepted;
    std::exception_ptr refused;
    RewardsActionCallbacks callbacks;
    // Holds the guard and the overlay by value, so it can run even after the card was destroyed.
    callbacks.onDone = [card, overlay] {
        hideLoadingDialog(*overlay);
        if (card)
            card->busy_ = false;
    };
    callbacks.onError = [&refused](std::exception_ptr error) { refused = error; };
    RewardsReplyCallback onSuccess = [&accepted](const Json& data) { accepted = data; };
    // The callbacks go into the task outside the await.
    QCoro::Task<> running = app::checkIn(*user, *client, std::move(onSuccess), std::move(callbacks));
    co_await std::move(running);
    if (!card)
        co_return;
    // If neither callback ran, no dialog opens and the card simply takes taps again.
    if (accepted)
        card->showCheckinSuccess(*accepted);
    else if (refused)
        card->showCheckinFailure(refused);
}

void CheckinCard::showCheckinSuccess(const Json& data)
{
    const auto user = provided(services_.user);
    if (!user)
        return;
    if (user->isNewUser())
        user->setNewUser(false);
    // The reply goes into the model before the counters are read below, so the card and the dialog
    // both show the new count.
    applyCounters(*user, data);
    rebuild();
    const auto [count, limit] = counters(services_);
    const QString countText = counterText(count);
    AppDialogOptions options;
    const QColor primary = currentTheme().colours().primary;
    // The factory may run after this method has returned, so it holds the colour by value.
    options.image = [primary] {
        return static_cast<QWidget*>(iconGlyph(successGlyph, 60, primary, QStringLiteral("checkin_success_icon")));
    };
    options.title = checkinText("checkin_success_title");
    // A count of 3 and a limit of 7 choose the message with a count and pass "3" and "7"; a
    // missing count gives an empty text and the plain message.
    options.message = checkinText(
        countText.isEmpty() ? "checkin_success_msg" : "checkin_success_with_count_msg",
        Json{{"checkedInCount", countText.toStdString()}, {"checkInLimit", counterText(limit).toStdString()}});
    if (AppRoot* root = AppRoot::current()) {
        AppDialog* dialog = AppDialog::create(std::move(options));
        dialog->setObjectName(QStringLiteral("checkin_success_dialog"));
        // Started without waiting, so the event below is logged when the dialog is launched and
        // not when it is closed.
        startDetached(
            [](QPointer<QWidget> host, AppDialog* shown) -> QCoro::Task<> {
                if (host)
                    co_await showDialog(host, shown);
            }(root, dialog),
            QStringLiteral("[checkin] success"));
    }
    logCheckIn(services_, Json{{"value", 1}});
}

// Turns a refusal into a dialog. It starts as a red error with the best message at hand; two known
// reasons turn it into a yellow notice with its own texts and an event type.
void CheckinCard::showCheckinFailure(std::exception_ptr error)
{
    const Json data = failureData(error);
    bool warning = false;
    QStringList titles{QStringLiteral("checkin_failed_title")};
    // The message is sought in order: the reason in the reply, the text of the exception, then the
    // general "unexpected_error".
    QString message = data.contains("reason") && !data["reason"].is_null() ? textOf(data["reason"])
                                                                           : errorMessageOf(error).value_or(QString());
    if (message.isEmpty())
        message = checkinText("unexpected_error");
    QString errorKey =
        data.contains("error_key") && !data["error_key"].is_null() ? textOf(data["error_key"]) : QString();
    const std::optional<QString> next =
        data.contains("next_available_checkin_time") && data["next_available_checkin_time"].is_string()
        ? std::optional<QString>(textOf(data["next_available_checkin_time"]))
        : std::nullopt;
    const auto user = provided(services_.user);
    // A refusal can carry counters as well. They are applied first, so the "already checkin"
    // message below and the card show them.
    if (user)
        applyCounters(*user, data);
    std::optional<QString> nextText;
    // A time that cannot be read, or one in year 1 or before, counts as none. The error key is
    // then dropped as well, so the special texts built from it are used only when there is a time
    // to show.
    if (const std::optional<QDateTime> parsed = parseServerTime(next); parsed && parsed->date().year() > 1)
        nextText = parsed->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    else
        errorKey.clear();
    const QString reason = data.contains("reason") ? textOf(data["reason"]) : QString();
    std::optional<QString> eventType;
    const LocaleModel& locale = AppModels::instance().locale();
    // Both reasons are compared letter for letter with the server's words; another reason keeps
    // the error look and logs no type.
    if (reason == QLatin1String("not access")) {
        warning = true;
        titles = {QStringLiteral("checkin_not_needed_title")};
        message = checkinText("checkin_not_needed_msg");
        eventType = QStringLiteral("not needed");
    } else if (reason == QLatin1String("already checkin")) {
        warning = true;
        // The special key stands before the general one: an error key "daily" gives
        // "daily_checked_in_title", then "checked_in_title". The message uses the same order.
        titles = {errorKey + QStringLiteral("_checked_in_title"), QStringLiteral("checked_in_title")};
        const auto [count, limit] = counters(services_);
        message =
            translateFirstOf(locale, {errorKey + QStringLiteral("_checked_in_msg"), QStringLiteral("checked_in_msg")},
                             std::nullopt, nullptr,
                             Json{{"next_available_checkin_time", nextText.value_or(QString()).toStdString()},
                                  {"checkedInCount", counterText(count).toStdString()},
                                  {"checkInLimit", counterText(limit).toStdString()}});
        eventType = QStringLiteral("checked in");
    }
    rebuild();
    const QString title = translateFirstOf(locale, titles);
    ViewFactory image =
        warning ? ViewFactory([] { return dialogInfoIcon(); }) : ViewFactory(&currentRootErrorIllustration);
    AppDialog* dialog = shareAndEarnDialog(std::move(image), QColor::fromRgba(warning ? warningTitle : errorTitle),
                                           title, message, QStringLiteral("menu_plan"), services_.configValue);
    dialog->setObjectName(QStringLiteral("checkin_failed_dialog"));
    if (AppRoot* root = AppRoot::current())
        startDetached(
            [](QPointer<AppRoot> host, AppDialog* shown) -> QCoro::Task<> {
                if (!host)
                    co_return;
                const DialogAnswer answer = co_await showDialogAnswer(host, shown);
                // The root may have gone while the dialog was open, so the host is tested again
                // and a null context is passed in its place.
                navigateToStoreOrShare(host ? host->context() : nullptr, answer);
            }(root, dialog),
            QStringLiteral("[checkin] failure"));
    // The value 0 marks a failed check-in, against 1 for a successful one; a type is added only
    // for the two reasons known above.
    Json event{{"value", 0}};
    if (eventType)
        event["type"] = eventType->toStdString();
    logCheckIn(services_, std::move(event));
}

QWidget* makeCheckinCard(const RewardsPageServices& services)
{
    // The card is made without a parent, so the caller has to put it into a layout or own it.
    return provided(services.user) ? new CheckinCard(services) : nullptr;
}

}  // namespace app
