/*
 * Builds the account and guest-mode dialogs and turns their answers into navigation. The two
 * coroutines that show a dialog pick a host, await the answer and pass it to
 * `routeAccountDialogResult`, which opens a route or, after a minimum delay, pops the asking page.
 * The other public builders return a configured dialog for their caller to show. One static flag,
 * raised while the account-required dialog waits for its answer, keeps a second one from opening.
 */
#include "account/widgets/account_dialogs.h"

#include "connection/widgets/location_dialogs.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorotimer.h>

namespace app {

namespace {

const QColor errorRed = QColor::fromRgba(0xFFF44336);
constexpr int checkGlyph = 0xE159;
constexpr int checkSize = 60;

// Returned by reference so that `showAccountRequiredDialog` can set the same static that
// `accountDialogOpen` reads.
bool& accountDialogFlag()
{
    static bool open = false;
    return open;
}

// Reads the locale at each call, so a text is in the language current when its dialog is built.
QString text(const QString& key)
{
    return translateKey(AppModels::instance().locale(), key);
}

QString firstOf(const QStringList& keys)
{
    return translateFirstOf(AppModels::instance().locale(), keys);
}

// A remote configuration text of `values` when it is a non-empty text, else the translation of `key`.
QString configuredOr(const ConfigValueSource& values, const QString& key)
{
    // The type test must stay ahead of `get<std::string>`, which throws on a value that is not a
    // string. A missing, non-text or empty value ends at the translation.
    const std::optional<Json> value = configValue(values, key);
    if (value && value->is_string() && !value->get<std::string>().empty())
        return QString::fromStdString(value->get<std::string>());
    return text(key);
}

// The configuration's values of the root a dialog is shown on; none on another host.
ConfigValueSource rootValues(QWidget* host)
{
    // The cast gives null for a null host as well as for a plain window, and both end in an empty
    // source.
    auto* root = qobject_cast<AppRoot*>(host);
    return root ? root->configValue() : ConfigValueSource();
}

// The main button opens sign-up, "login" the sign-in page: the dialogs that
// offer both have the full-width extra button for "login".
// A message from a server (`fromTranslations` false) is never read as HTML.
AppDialog* signUpOrLoginDialog(AppDialogOptions options, const QString& signUpLabel, const QString& loginLabel,
                               bool fromTranslations = true)
{
    // Sign-up takes the place of the dismiss button, so pressing it answers `dismissAnswer`. That
    // is why `routeAccountDialogResult` reads this answer as a wish to register and not as a
    // cancel.
    options.dismissLabel = signUpLabel;
    options.actions = {DialogAction{QStringLiteral("login"), loginLabel}};
    options.fullWidthButton = true;
    options.linesFromTranslations = fromTranslations;
    AppDialog* dialog = AppDialog::create(std::move(options));
    styleExtraAction(dialog, QStringLiteral("login"));
    return dialog;
}

// `style` is appended after the black text colour, so a colour given in it wins over the default.
QLabel* offerText(const QString& value, const QString& name, const QString& style = QString())
{
    auto* label = new QLabel(value);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: black; ") + style);
    return label;
}

// The button does nothing by itself: `guestOfferDialog` finds it by the "popup_action_" name and
// connects its click, so prefix and `id` must match there.
QPushButton* offerButton(const QString& label, const QString& id)
{
    auto* button = new QPushButton(label);
    button->setObjectName(QStringLiteral("popup_action_") + id);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(dialogButtonStyle(currentTheme()));
    button->setMinimumHeight(50);
    return button;
}

// The black line with "connect_or_label" on a white patch in its middle.
QWidget* orSeparator()
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("guest_offer_or"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(0);
    auto line = [] {
        auto* rule = new QFrame;
        rule->setFixedHeight(1);
        rule->setStyleSheet(QStringLiteral("background: black;"));
        return rule;
    };
    // Both rules have stretch 1 and the label has none, so the label keeps its own width and stays
    // centred between two equal lines.
    layout->addWidget(line(), 1);
    auto* label = offerText(text(QStringLiteral("connect_or_label")), QStringLiteral("guest_offer_or_text"),
                            QStringLiteral("font-size: 16pt; background: white; padding: 0 8px;"));
    layout->addWidget(label);
    layout->addWidget(line(), 1);
    return row;
}

QCoro::Task<> waitForDelay(std::optional<QDeadlineTimer> delay)
{
    // Without a deadline the full 350 ms start now. With one, only the rest is slept: a dialog
    // opened 200 ms ago leaves 150 ms, and one opened 500 ms ago leaves 0, so the loop is not
    // entered.
    const QDeadlineTimer until = delay.value_or(QDeadlineTimer(accountPageCloseDelay));
    // A coarse timer may fire a little early: slept again until the deadline
    // has really passed.
    for (qint64 left = until.remainingTime(); left > 0; left = until.remainingTime()) {
        QCoro::Task<> sleeping = QCoro::sleepFor(std::chrono::milliseconds(left));
        co_await std::move(sleeping);
    }
}

}  // namespace

AppDialog* accountFailureDialog(const QString& title, const QString& message, std::shared_ptr<AssetResolver> assets)
{
    AppDialogOptions options;
    options.title = title;
    options.message = message;
    options.titleColour = QColor::fromRgba(0xFFF44336);
    // The factory holds a share of the resolver, so it stays alive until the picture is built,
    // even if the caller lets go of its own.
    options.image = [assets = std::move(assets)] { return errorIllustration(assets); };
    return AppDialog::create(std::move(options));
}

// The result is null when there is neither a root nor a page, so callers have to test it before
// showing anything.
QWidget* accountDialogHost(QWidget* page)
{
    if (AppRoot* root = AppRoot::current())
        return root;
    return page ? page->window() : nullptr;
}

ContextPointer accountDialogContext(QWidget* host)
{
    auto* root = qobject_cast<AppRoot*>(host);
    return root ? root->context() : nullptr;
}

bool accountDialogOpen()
{
    return accountDialogFlag();
}

// Runs from the check of the flag to the handling of the answer. `replacePage` decides both how
// the next route opens and whether a dismissal closes the page.
QCoro::Task<> showAccountRequiredDialog(QPointer<QWidget> page, bool replacePage)
{
    // Nothing suspends between this test and the setting of the flag, so two requests cannot both
    // get through. The later one returns without a dialog, and its page is neither replaced nor
    // closed.
    if (accountDialogFlag())
        co_return;
    QWidget* host = accountDialogHost(page);
    if (!host)
        co_return;
    // Set only after a host was found; set earlier, the return above would leave it raised and
    // block later dialogs.
    accountDialogFlag() = true;
    // The deadline starts before the dialog shows, so the time spent reading it counts towards the
    // delay. It is needed only where a dismissal closes the page.
    std::optional<QDeadlineTimer> delay;
    if (replacePage)
        delay = QDeadlineTimer(accountPageCloseDelay);
    AppDialogOptions options;
    options.title = text(QStringLiteral("account_required_title"));
    options.message = text(QStringLiteral("account_required_msg"));
    options.configValue = rootValues(host);
    AppDialog* dialog = signUpOrLoginDialog(
        std::move(options),
        firstOf({QStringLiteral("account_required_register"), QStringLiteral("no_account_signup_button")}),
        firstOf({QStringLiteral("account_required_login"), QStringLiteral("login_existing_account")}));
    dialog->setObjectName(QStringLiteral("account_required_dialog"));
    QCoro::Task<DialogAnswer> showing = showDialogAnswer(host, dialog);
    const DialogAnswer answer = co_await std::move(showing);
    // The flag goes once the answer is handed over, before a page closes.
    QCoro::Task<> routing = routeAccountDialogResult(page, accountDialogContext(host), replacePage, delay, answer);
    // QCoro tasks start running when called, so the routing has by now opened its route or reached
    // its wait. Clearing the flag here, ahead of the await, keeps the closing delay from blocking
    // another dialog.
    accountDialogFlag() = false;
    co_await std::move(routing);
}

void promptSignIn(QWidget* page)
{
    const QPointer<QWidget> guarded(page);
    // With `page` as the context object, the call is dropped if the page is destroyed first.
    // `isLivePage` covers a page that still exists but has left the stack. Passing true makes a
    // dismissal close the page.
    QTimer::singleShot(0, page, [guarded] {
        if (isLivePage(guarded.data()))
            runGuarded(showAccountRequiredDialog(guarded, true));
    });
}

// Answers that name a route are handled at once. Any other answer counts as a dismissal, which
// matters only when the page is to be replaced: it then waits out the delay and pops.
QCoro::Task<> routeAccountDialogResult(QPointer<QWidget> page, ContextPointer context, bool replacePage,
                                       std::optional<QDeadlineTimer> delay, DialogAnswer result)
{
    // Must come before the lambda below, which copies `replacePage`. For a page that is gone, the
    // new route is then pushed without replacing, and a dismissal ends without a pop.
    if (!isLivePage(page.data()))
        replacePage = false;
    // The opening is started but not awaited, so the caller can finish before the new page is up.
    const auto route = [&context, replacePage](const QString& name) {
        OpenRouteOptions options;
        options.replace = replacePage;
        runGuarded(openRoute(name, context, std::move(options)));
    };
    if (result == QLatin1String(dismissAnswer) || result == QLatin1String(confirmAnswer)) {
        route(QStringLiteral("code"));
        co_return;
    }
    // These answers are themselves the route names, so the matched text is passed on unchanged.
    if (result == QLatin1String("login") || result == QLatin1String("code")) {
        route(*result);
        co_return;
    }
    if (!replacePage)
        co_return;
    co_await waitForDelay(delay);
    // Tested again because the page can leave the stack during the wait. `pop` names no page, so
    // without this test it could close a different one.
    if (!isLivePage(page.data()))
        co_return;
    if (isUsable(context) && context->canPop())
        context->pop();
}

// Neither reads nor sets the account-required flag. It passes false for `replacePage`, so a
// dismissal leaves the page open and no delay is needed.
QCoro::Task<> showGuestStatusDialog(QPointer<QWidget> page)
{
    QWidget* host = accountDialogHost(page);
    if (!host)
        co_return;
    AppDialogOptions options;
    options.title = text(QStringLiteral("guest_status_title"));
    options.message = text(QStringLiteral("guest_status_msg"));
    options.configValue = rootValues(host);
    AppDialog* dialog = signUpOrLoginDialog(std::move(options), firstOf({QStringLiteral("no_account_signup_button")}),
                                            text(QStringLiteral("login_existing_account")));
    dialog->setObjectName(QStringLiteral("guest_status_dialog"));
    QCoro::Task<DialogAnswer> showing = showDialogAnswer(host, dialog);
    const DialogAnswer answer = co_await std::move(showing);
    QCoro::Task<> routing = routeAccountDialogResult(page, accountDialogContext(host), false, std::nullopt, answer);
    co_await std::move(routing);
}

AppDialog* guestOfferDialog()
{
    AppDialogOptions options;
    QList<ViewFactory> rows;
    // Builds the whole offer as one content row. The "guest" and "login" buttons come from
    // `offerButton`, while the sign-up button is styled as a text link.
    rows.append([] {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(20, 12, 20, 0);
        layout->setSpacing(8);
        layout->addWidget(offerButton(text(QStringLiteral("guest_trial")), QStringLiteral("guest")));
        layout->addWidget(offerText(text(QStringLiteral("guest_trial_desc")), QStringLiteral("guest_trial_desc")));
        layout->addWidget(orSeparator());
        layout->addWidget(offerButton(text(QStringLiteral("login_existing_account")), QStringLiteral("login")));
        layout->addWidget(offerText(text(QStringLiteral("login_existing_account_desc")),
                                    QStringLiteral("login_existing_account_desc")));
        layout->addSpacing(24);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(offerText(text(QStringLiteral("have_no_account")), QStringLiteral("have_no_account"),
                                 QStringLiteral("font-weight: bold;")));
        auto* signUp = new QPushButton(text(QStringLiteral("login_register")));
        // Carries the same name prefix as the `offerButton` buttons, because the loop below looks
        // up all three in the same way.
        signUp->setObjectName(QStringLiteral("popup_action_code"));
        signUp->setFlat(true);
        signUp->setCursor(Qt::PointingHandCursor);
        signUp->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                  .arg(colourCss(currentTheme().colours().primary)));
        row->addWidget(signUp);
        row->addStretch();
        layout->addLayout(row);
        return column;
    });
    options.content = std::move(rows);
    // The offer's own buttons are its only answers.
    options.hideDismiss = true;
    AppDialog* dialog = AppDialog::create(std::move(options));
    dialog->setObjectName(QStringLiteral("guest_offer_dialog"));
    // Connected after `create`, since the buttons must already exist as children of the dialog to
    // be found. "login" and "code" are answers that `routeAccountDialogResult` knows; "guest" is
    // not, so the caller has to handle it before routing.
    for (const char* id : {"guest", "login", "code"}) {
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("popup_action_") + QLatin1String(id));
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog, answer = QString::fromLatin1(id)] { dialog->answerWith(answer); });
    }
    return dialog;
}

// Only the message can be replaced by the configuration; the title is always the translation.
AppDialog* guestModeOffDialog(const ConfigValueSource& values, std::shared_ptr<AssetResolver> assets)
{
    AppDialogOptions options;
    options.image = [assets = std::move(assets)] { return errorIllustration(assets); };
    options.titleColour = errorRed;
    options.title = text(QStringLiteral("guest_mode_off_title"));
    options.message = configuredOr(values, QStringLiteral("guest_mode_off_msg"));
    AppDialog* dialog = AppDialog::create(std::move(options));
    dialog->setObjectName(QStringLiteral("guest_mode_off_dialog"));
    return dialog;
}

AppDialog* guestModeSuccessDialog(const ConfigValueSource& values)
{
    AppDialogOptions options;
    // The theme is read when the factory runs, so the icon takes the primary colour of that
    // moment.
    options.image = [] {
        return iconGlyph(checkGlyph, checkSize, currentTheme().colours().primary, QStringLiteral("guest_success_icon"));
    };
    options.title = text(QStringLiteral("guest_mode_success_title"));
    options.message = configuredOr(values, QStringLiteral("guest_mode_success_msg"));
    AppDialog* dialog = AppDialog::create(std::move(options));
    dialog->setObjectName(QStringLiteral("guest_mode_success_dialog"));
    return dialog;
}

AppDialog* guestModeFailedDialog(const QString& message, std::shared_ptr<AssetResolver> assets)
{
    AppDialogOptions options;
    options.image = [assets = std::move(assets)] { return errorIllustration(assets); };
    options.titleColour = errorRed;
    options.title = text(QStringLiteral("guest_mode_failed_title"));
    options.message = message;
    // The final false marks the lines as not coming from translations, because `message` is server
    // text and must not be read as HTML.
    AppDialog* dialog = signUpOrLoginDialog(std::move(options), text(QStringLiteral("no_account_signup_button")),
                                            text(QStringLiteral("login_existing_account")), false);
    dialog->setObjectName(QStringLiteral("guest_mode_failed_dialog"));
    return dialog;
}

}  // namespace app
