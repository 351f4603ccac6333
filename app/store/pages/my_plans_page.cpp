/*
 * Shows the account's orders as rows with a radio each and moves the account to another order
 * after a confirmation. A change of the user model runs dependencyPass, a change of the access
 * model runs rebuild. Both go through rowViews, which turns the orders into plain values, and the
 * widgets are replaced only when those values differ from the ones on show. A click on a radio
 * runs choose, which sets pendingOid_ and hands over to switchPlan; its callbacks clear the
 * pending order and rebuild the rows. The page class at the end only puts this content into a
 * scroll area and a frame.
 */
#include "store/pages/my_plans_page.h"

#include "account/access_model.h"
#include "account/user_model.h"
#include "backend/session_end.h"
#include "backend/tours.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/service_provider.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/icon_font.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"
#include "foundation/widgets/page_frame.h"
#include "store/model/payment_requests.h"
#include "store/model/store_model.h"
#include "store/pages/upgrade_entries.h"
#include "store/pages/store_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr qint64 secondsPerDay = 86400;

QLabel* plainLabel(const QString& name, const QString& text, const QString& css)
{
    QLabel* label = plainTextLabel(name, text);
    label->setStyleSheet(css);
    return label;
}

}  // namespace

// Whole days come from integer division and the remainder only decides the "+". For example 200000
// seconds give 2 days (172800) with 27200 left, so 2 and "+"; exactly 172800 seconds give 2
// without it, and 3600 seconds give 0 and "+".
QString planDaysText(qint64 seconds)
{
    // The clamp has to come first: the remainder of a negative number is negative and so not zero,
    // and an order 10 seconds overdue would read as 0 days with a "+".
    seconds = std::max<qint64>(0, seconds);
    return translateFirstOf(AppModels::instance().locale(),
                            {QStringLiteral("plan_switch_days_remain_plus"), QStringLiteral("plan_switch_days_remain")},
                            std::nullopt, nullptr,
                            Json{{"days", seconds / secondsPerDay},
                                 {"day_unit", keyText(QStringLiteral("day_unit")).toStdString()},
                                 {"day_plus", seconds % secondsPerDay ? "+" : ""}});
}

// Builds the fixed widgets without texts, connects the models, then lets retranslate and
// dependencyPass fill everything in.
MyPlansContent::MyPlansContent(StorePageServices services, TargetingSources targeting, ContextPointer context,
                               QWidget* parent)
    : QWidget(parent), services_(std::move(services)), targeting_(std::move(targeting)), context_(std::move(context))
{
    setObjectName(QStringLiteral("my_plans"));
    auto* column = new QVBoxLayout(this);
    heading_ = plainLabel(
        QStringLiteral("my_plans_heading"), QString(),
        QStringLiteral("font-weight: bold; font-size: 26pt; color: %1;").arg(currentTheme().colours().primary.name()));
    heading_->setAlignment(Qt::AlignHCenter);
    heading_->setVisible(!currentTheme().isBrask());
    column->addWidget(heading_);
    loading_ = new QProgressBar;
    loading_->setObjectName(QStringLiteral("my_plans_loading"));
    // An empty range from 0 to 0 turns the bar into a busy indicator, as there is no progress to
    // measure.
    loading_->setRange(0, 0);
    loading_->setFixedHeight(3);
    loading_->setTextVisible(false);
    column->addWidget(loading_);
    auto* header = new QHBoxLayout;
    const QString headerCss = QStringLiteral("font-weight: bold; font-size: 16pt;");
    planHeader_ = plainLabel(QStringLiteral("my_plans_plan"), QString(), headerCss);
    paidHeader_ = plainLabel(QStringLiteral("my_plans_pay_time"), QString(), headerCss);
    header->addWidget(planHeader_);
    header->addStretch(1);
    header->addWidget(paidHeader_);
    column->addLayout(header);
    // The rows have a layout of their own, so rebuild can clear it without touching the heading,
    // the loading bar or the column titles.
    rows_ = new QVBoxLayout;
    column->addLayout(rows_);
    column->addStretch(1);

    // The user model leads to the full pass because a sign-in may call for a refresh; new orders
    // only need new rows. Either model may be absent, and then nothing is connected to it.
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &MyPlansContent::dependencyPass);
    if (const auto access = AppModels::instance().access())
        connect(access.get(), &AccessModel::changed, this, &MyPlansContent::rebuild);
    // On the account page as on its own page, the content follows the language itself.
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &MyPlansContent::retranslate);
    // This already builds rows, but with no order marked as the one in use. The pass after it
    // reads the user's order, and the rows are built again if that changes what they show.
    retranslate();
    dependencyPass();
}

// Takes over the sign-in state and the order in use, redraws, and starts a refresh when one is
// owed. A refresh that cannot start yet stays owed in refreshNeeded_ for a later pass.
void MyPlansContent::dependencyPass()
{
    const auto user = provided(services_.user);
    const auto access = AppModels::instance().access();
    const bool signedIn = user && user->isSignedIn();
    // Only the step from signed out to signed in raises the flag. Because wasSignedIn_ starts as
    // false, opening the content with a user already signed in counts as such a step.
    refreshNeeded_ = refreshNeeded_ || (!wasSignedIn_ && signedIn);
    wasSignedIn_ = signedIn;
    currentOid_ = user && user->current() ? user->current()->oid : std::nullopt;
    rebuild();
    if (!refreshNeeded_ || !user || !access || user->statusBusy() || access->busy())
        return;
    // Lowered before the requests start: a user change signalled while they run enters this method
    // again and would otherwise start them a second time.
    refreshNeeded_ = false;
    // The reply can arrive after the widget is gone, so the callback holds a guard and tests it
    // instead of relying on a captured this.
    const auto content = guardPage(this);
    RefreshUserOptions options;
    options.devices = true;
    options.onSuccess = [content](const User& refreshed) {
        if (!content)
            return;
        // The number of tokens is taken as the number of signed-in devices, which choose compares
        // with an order's device limit. It stays 0 until the first reply.
        content->deviceSessions_ = int(refreshed.tokens.size());
        content->currentOid_ = refreshed.oid;
        content->rebuild();
    };
    runGuarded(user->refreshUser(std::move(options)));
    runGuarded(access->refreshAccesses(user->token()));
    // Reads the busy state once more now that the refresh has been started, so that the loading
    // bar can follow it.
    rebuild();
}

void MyPlansContent::rebuild()
{
    const auto access = AppModels::instance().access();
    // Set before the comparison below, because the busy state is not part of a row's values and
    // the early return would leave the bar as it was.
    loading_->setVisible(access && access->busy());
    QList<RowView> views = access ? rowViews(*access) : QList<RowView>();
    if (views == shown_)
        return;
    // Clears the rows and the upgrade actions together, since both are added straight to this
    // layout.
    clearLayout(rows_);
    shown_ = std::move(views);
    for (const RowView& view : shown_) {
        rows_->addWidget(row(view));
        if (view.upgradeActions)
            rows_->addWidget(
                new UpgradeActionsRow(services_, view.access, currentOid_.value_or(QString()), targeting_, context_));
    }
}

// Works out what each row shows without creating a widget, so that rebuild can compare the result
// with shown_. The enabled orders come first, then the disabled ones, each group in the model's
// order.
QList<MyPlansContent::RowView> MyPlansContent::rowViews(const AccessModel& access) const
{
    const bool brask = currentTheme().isBrask();
    QList<RowView> views;
    const auto add = [&](const Access& order, bool enabled) {
        RowView view;
        view.access = order;
        view.enabled = enabled;
        // The test for an oid matters: two empty optionals compare equal, so without it an order
        // lacking an oid would count as the one in use whenever currentOid_ is empty.
        view.current = enabled && order.oid && order.oid == currentOid_;
        // The pending order takes precedence over the one in use. With "a" in use and "b" pending,
        // a rebuild checks "b"; after pendingOid_ is reset the next one checks "a" again.
        view.checked = order.oid.value_or(QString()) == pendingOid_.value_or(currentOid_.value_or(QString()));
        view.upgradeActions =
            view.current && UpgradeActionsRow::shownFor(services_, order, currentOid_.value_or(QString()), targeting_);
        // The first match wins: red for a disabled order, the primary colour for the one in use,
        // and for the other enabled orders a text colour that depends on the theme.
        view.colour = !enabled ? QStringLiteral("#f44336")
            : view.current     ? currentTheme().colours().primary.name()
            : brask            ? QStringLiteral("black")
                               : QStringLiteral("white");
        view.name = order.displayName();
        // An enabled order that is not in use shows its time, while the order in use and the
        // disabled ones show their secondsLeft.
        view.days = planDaysText(enabled && !view.current ? order.time : order.secondsLeft);
        // Only a count of exactly 1 takes the singular text, so 0 devices read as a plural.
        view.devices = keyText(order.link == 1 ? QStringLiteral("plan_device") : QStringLiteral("plan_device_plural"),
                               Json{{"count", order.link}});
        view.paid = order.paytime ? order.paytime->toLocalTime().toString(enabled ? QStringLiteral("yyyy/MM/dd")
                                                                                  : QStringLiteral("yyyy-MM-dd"))
                                  : keyText(QStringLiteral("not_applicable"));
        views.append(std::move(view));
    };
    for (const Access& order : access.enabled())
        add(order, true);
    for (const Access& order : access.disabled())
        add(order, false);
    return views;
}

// Builds the widget of one order. Only an enabled order other than the one in use can be chosen;
// the radio of the others is disabled but still shows its mark.
QWidget* MyPlansContent::row(const RowView& view)
{
    const bool choosable = view.enabled && !view.current;
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("plan_row_") + view.access.oid.value_or(QString()));
    auto* line = new QHBoxLayout(widget);
    auto* radio = new QRadioButton;
    radio->setObjectName(QStringLiteral("plan_radio"));
    // The marks come from the view alone. Without auto-exclusion Qt leaves them to the code, and
    // the click handler can take one back.
    radio->setAutoExclusive(false);
    radio->setChecked(view.checked);
    radio->setEnabled(choosable);
    line->addWidget(radio);
    auto* texts = new QVBoxLayout;
    texts->addWidget(plainLabel(QStringLiteral("plan_row_name"), view.name,
                                QStringLiteral("font-weight: bold; font-size: 14pt; color: %1;").arg(view.colour)));
    const QString small = QStringLiteral("font-size: 12pt; color: %1;").arg(view.colour);
    texts->addWidget(plainLabel(QStringLiteral("plan_row_days"), view.days, small));
    texts->addWidget(plainLabel(QStringLiteral("plan_row_devices"), view.devices, small));
    line->addLayout(texts, 1);
    // A row that can be chosen names no colour here and so takes the inherited one; the others use
    // the colour of their remaining texts.
    line->addWidget(plainLabel(QStringLiteral("plan_row_paid"), view.paid,
                               QStringLiteral("font-weight: bold; font-size: 14pt;%1")
                                   .arg(choosable ? QString() : QStringLiteral(" color: ") + view.colour + ";")));
    // The click checked the radio; the mark stays where it was until the
    // switch is confirmed and done.
    if (choosable)
        connect(radio, &QRadioButton::clicked, this, [this, radio, checked = view.checked, access = view.access] {
            // Putting the mark back does not run this handler again, because setChecked does not
            // emit clicked.
            radio->setChecked(checked);
            runGuarded(choose(access));
        });
    return widget;
}

// The order is taken by value because the coroutine waits for a dialog, and a rebuild in the
// meantime may delete the row whose click started it.
QCoro::Task<> MyPlansContent::choose(Access access)
{
    const auto content = guardPage(this);
    ConfirmOptions options;
    options.title = keyText(QStringLiteral("plan_switch_title"));
    // The warning appears only when the order allows fewer devices than are signed in: a limit of
    // 2 with 3 sessions adds it, a limit of 3 with 3 sessions does not.
    if (access.link < deviceSessions_) {
        const QString body = keyText(QStringLiteral("switch_plan_confirm_body"));
        options.content.append([body] {
            auto* label = new QLabel(body);
            label->setObjectName(QStringLiteral("switch_plan_confirm_body"));
            label->setWordWrap(true);
            label->setStyleSheet(QStringLiteral("font-size: 12pt;"));
            return label;
        });
    }
    const std::optional<bool> confirmed =
        co_await showDialog(dialogHostOf(this), new ConfirmDialog(std::move(options)));
    // A dialog that ends without an answer gives an empty optional, which counts as a refusal just
    // like false.
    if (!content || confirmed != true)
        co_return;
    // switchPlan takes no argument and reads its target from this member, so it has to be set
    // first.
    content->pendingOid_ = access.oid;
    co_await content->switchPlan();
}

// Requests the switch to the pending order under a loading overlay. Whichever callback runs clears
// the state through finish; the lines after the wait cover the case where neither did.
QCoro::Task<> MyPlansContent::switchPlan()
{
    const auto user = provided(services_.user);
    const auto store = AppModels::instance().store();
    // Tested before anything is changed, so a second call during a running switch leaves without
    // an overlay and without touching the flags.
    if (switching_ || !user || !store || !store->apiClient() || !pendingOid_)
        co_return;
    const auto content = guardPage(this);
    // What the switch logs to once it is done, when the content may be gone.
    const auto analytics = services_.analytics;
    switching_ = true;
    const std::shared_ptr<LoadingOverlay> overlay = showRequestOverlay();
    // The common end of both callbacks. It hides the overlay even when the content is gone, and
    // its result tells the caller whether the content may still be used.
    auto finish = [content, overlay] {
        hideLoadingDialog(*overlay);
        if (!content)
            return false;
        content->switching_ = false;
        content->pendingOid_.reset();
        return true;
    };
    ErrorCallback onError = [content, finish](std::exception_ptr error) {
        if (!finish())
            return;
        AppDialogOptions failed;
        failed.title = keyText(QStringLiteral("plan_switch_failed_title"));
        failed.message = errorMessageOf(error).value_or(QString());
        failed.titleColour = QColor(0xF4, 0x43, 0x36);
        failed.image = &currentRootErrorIllustration;
        // finish has already dropped the pending order, so the mark goes back to the order in use.
        content->rebuild();
        // The host and the options are parameters and not captures: a coroutine keeps its
        // parameters in its own frame, while captures belong to the temporary lambda, which is
        // gone once the coroutine is suspended.
        runGuarded([](QWidget* host, AppDialogOptions options) -> QCoro::Task<> {
            co_await showDialog(host, AppDialog::create(std::move(options)));
        }(dialogHostOf(content.get()), std::move(failed)));
    };
    std::function<void(const User&)> onSuccess = [content, finish](const User& switched) {
        if (!finish())
            return;
        // The reply carries the new order and sessions, so the rows can be redrawn from it at once
        // without waiting for the user model to signal a change.
        content->deviceSessions_ = int(switched.tokens.size());
        content->currentOid_ = switched.oid;
        content->rebuild();
        AppDialogOptions done;
        done.title = keyText(QStringLiteral("plan_switch_success_title"));
        const QColor accent = currentTheme().colours().primary;
        done.image = [accent] { return iconGlyph(0xe159, 60, accent, QStringLiteral("plan_switch_success_icon")); };
        runGuarded([](QWidget* host, AppDialogOptions options) -> QCoro::Task<> {
            co_await showDialog(host, AppDialog::create(std::move(options)));
        }(dialogHostOf(content.get()), std::move(done)));
    };
    // A copy, because finish resets pendingOid_ from within the callbacks while the call below is
    // still running.
    const QString oid = *pendingOid_;
    co_await app::switchPlan(*user, *store->apiClient(), oid, std::move(onError), std::move(onSuccess), services_.vpn);
    // A dead session ran neither callback.
    hideLoadingDialog(*overlay);
    if (content)
        content->switching_ = false;
    // Logged after a success and a failure alike. The provider was copied before the wait, as
    // services_ goes away with the content.
    if (const auto log = provided(analytics))
        log->logEvent(QStringLiteral("switch_plan"));
}

void MyPlansContent::retranslate()
{
    heading_->setText(keyText(QStringLiteral("my_plan")));
    planHeader_->setText(keyText(QStringLiteral("plan")));
    paidHeader_->setText(keyText(QStringLiteral("pay_time")));
    // The upgrade actions' labels are not among what the rows compare.
    shown_.clear();
    rebuild();
}

MyPlansPage::MyPlansPage(StorePageServices services, TargetingSources targeting, ContextPointer context,
                         ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    // Read before the context is moved into the content below; afterwards this parameter no longer
    // holds it.
    const std::shared_ptr<AssetResolver> assets = assetsOf(context);
    content_ = new MyPlansContent(std::move(services), std::move(targeting), std::move(context));
    column->addWidget(content_, 1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    PageFrameOptions options;
    options.title = translated(QStringLiteral("my_plan"));
    options.hostActions = std::move(hostActions);
    options.assets = assets;
    frame_ = new PageFrame(scroll, std::move(options));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
    startTourOfPage(QStringLiteral("myPlans"));
}

// Only the title is renewed here, because the content listens to the locale model itself.
void MyPlansPage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("my_plan")));
}

}  // namespace app
