/*
 * Shows a payment while it is awaited and then its result. The pending page ticks once a second,
 * renews the countdown and asks the server for the order's state at intervals. The first final
 * state, or the end of the time, marks the shared outcome as settled and replaces the page with
 * the route "paymentStatus". Polls can overlap and outlast the page, so they work on copies, on
 * that shared outcome and on a guarded page pointer. Both pages build their body anew for a
 * language change, and both show the inquiry button only after a check that its link can be
 * opened.
 */
#include "store/pages/payment_pages.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/widgets/html_body_view.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/clock.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/service_provider.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/qr_code.h"
#include "store/model/payment_requests.h"
#include "store/model/payment_texts.h"
#include "store/model/store_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

const QColor errorRed(0xFFF44336);
const QColor successGreen(0xFF4CAF50);

// Asked for anew at each use, so a token that changed while the page is open is picked up. Without
// a user model the token is empty.
QString currentToken(const StorePageServices& services)
{
    const auto user = provided(services.user);
    return user ? user->token() : QString();
}

void logEvent(const StorePageServices& services, const QString& name)
{
    if (const auto analytics = provided(services.analytics))
        analytics->logEvent(name);
}

QLabel* plainLabel(const QString& text, const QString& name, Qt::Alignment alignment = Qt::AlignHCenter)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    return label;
}

// One instruction text: HTML when it looks like it, else plain, at the
// start edge when it numbers its lines.
QWidget* instructionBlock(const QString& text, const QString& name, const QString& plainStyle,
                          const HtmlStyleTable& html, RemoteImages* images, const ContextPointer& context,
                          const ConfigValueSource& values)
{
    // Both kinds of widget get the same object name, so whoever looks for the block need not know
    // how the text was rendered.
    if (looksLikeHtml(values, text)) {
        auto* view = new HtmlBodyView(text, images, context, html);
        view->setObjectName(name);
        return view;
    }
    QLabel* label = plainLabel(text, name, hasNumberedLines(text) ? Qt::AlignLeft : Qt::AlignHCenter);
    label->setStyleSheet(plainStyle);
    return label;
}

// Wraps the given pairs into a table with the single entry "body", so the style applies to the
// text as a whole.
HtmlStyleTable bodyStyle(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    HtmlStyle body;
    for (const auto& [key, value] : entries)
        body.append({QString::fromLatin1(key), QString::fromLatin1(value)});
    return {{QStringLiteral("body"), body}};
}

// The primary colour fills both the text and the border, as one argument replaces each %1. The
// radius is half the minimum height and gives round ends.
QPushButton* borderedButton(const QString& text, const QString& name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    const QString primary = colourCss(currentTheme().colours().primary);
    button->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %1;"
                                         " border-radius: 20px; padding: 0 16px; }")
                              .arg(primary));
    return button;
}

// Joins name, devices and data volume into one line. A negative flow means unlimited; otherwise
// the bytes are divided by 1024 three times and shown with one decimal, so 1610612736 bytes read
// as "1.5 GB".
QString orderLine(const Access& order)
{
    const QString devices =
        translateKey(AppModels::instance().locale(),
                     order.link == 1 ? QStringLiteral("plan_device") : QStringLiteral("plan_device_plural"),
                     std::nullopt, nullptr, Json{{"count", order.link}});
    const QString data = order.flow < 0
        ? translated(QStringLiteral("unlimited"))
        : QString::number(order.flow / (1024.0 * 1024 * 1024), 'f', 1) + QStringLiteral(" GB");
    return order.displayName() + QStringLiteral(", ") + devices + QStringLiteral(", ")
        + translateKey(AppModels::instance().locale(), QStringLiteral("plan_data"), std::nullopt, nullptr,
                       Json{{"data", data.toStdString()}});
}

QVariantMap statusExtra(const QString& key, const QString& value)
{
    QVariantMap extra;
    extra.insert(key, value);
    return extra;
}

}  // namespace

// The state word and the inquiry link are worked out from the members payment_ and services_,
// because the parameters have been moved from by then. Those two members must therefore be
// declared before the ones that read them.
PaymentPendingPage::PaymentPendingPage(PendingPayment payment, ContextPointer context, StorePageServices services,
                                       Options options, ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), payment_(std::move(payment)), context_(std::move(context)), services_(std::move(services)),
      stateWord_(payment_.showQrCode ? QStringLiteral("qr_code") : QStringLiteral("pending")),
      inquiryLink_(paymentInquiryLink(services_.configValue, payment_.oid.value_or(QString()))),
      images_(options.images), clock_(options.clock)
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("payment_pending_body"));
    body->setStyleSheet(QStringLiteral("#payment_pending_body { background: white; }"));
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(20, 20, 20, 20);
    scroll->setWidget(body);
    PageFrameOptions frameOptions;
    frameOptions.title = textOf(QStringLiteral("title"));
    frameOptions.hostActions = std::move(hostActions);
    frameOptions.assets = assetsOf(context_);
    frame_ = new PageFrame(scroll, std::move(frameOptions));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
    build();

    ticker_ = new QTimer(this);
    ticker_->setInterval(1000);
    connect(ticker_, &QTimer::timeout, this, &PaymentPendingPage::tick);
    // Without the timer the page counts as ticking through the "stepped" property, so ticking()
    // gives the same answer when tick is called from outside instead.
    if (options.tickEverySecond)
        ticker_->start();
    else
        ticker_->setProperty("stepped", true);
    // A pending payment without an order is not shown.
    QTimer::singleShot(0, this, [page = guardPage(this)] {
        // This runs from the event loop, after the constructor has returned, and the page may be
        // gone by then. Closing the page from within its own constructor would come too early.
        if (page && !page->payment_.oid) {
            page->stopTicking();
            if (const ContextPointer& context = page->context_; isUsable(context) && context->canPop())
                context->pop();
        }
    });
}

// Looks a text up by method, state and part. A title is looked up without a fallback; any other
// part falls back to an empty text, which build takes as a sign to leave the block out.
QString PaymentPendingPage::textOf(const QString& part) const
{
    const QString method = payment_.method.value_or(QString());
    const QStringList keys = pendingTextKeys(method, stateWord_, part);
    if (part == QLatin1String("title"))
        return translateFirstOf(AppModels::instance().locale(), keys);
    return translateFirstOf(AppModels::instance().locale(), keys, QString());
}

// The timer is tested first because it is created only after the first build.
bool PaymentPendingPage::ticking() const
{
    return ticker_ && (ticker_->isActive() || ticker_->property("stepped").toBool());
}

// Ends both ways of ticking, by timer and by steps. Calling it again changes nothing, so each way
// of finishing can call it without asking first.
void PaymentPendingPage::stopTicking()
{
    if (ticker_) {
        ticker_->stop();
        ticker_->setProperty("stepped", false);
    }
}

// Builds the whole column from the payment, at the start and again for each language change. The
// payment itself stays as it is.
void PaymentPendingPage::build()
{
    clearLayout(column_);
    // clearLayout discards the old widgets, so the pointers to them are dropped at once. A payment
    // without an expiry gets no new label, and tick relies on finding null here then.
    countdown_ = nullptr;
    inquiry_ = nullptr;
    // Together with the stretch at the end this centres the content; a page that shows the current
    // order starts at the top instead.
    if (!payment_.currentOrder)
        column_->addStretch(1);
    if (payment_.currentOrder) {
        column_->addWidget(plainLabel(translated(QStringLiteral("plan_current")), QStringLiteral("plan_current")));
        column_->addWidget(plainLabel(orderLine(*payment_.currentOrder), QStringLiteral("plan_current_line")));
        if (payment_.upgradeOrder) {
            column_->addWidget(plainLabel(translated(QStringLiteral("plan_new")), QStringLiteral("plan_new")));
            column_->addWidget(plainLabel(orderLine(*payment_.upgradeOrder), QStringLiteral("plan_new_line")));
        }
        auto* cancel = new QPushButton(translated(QStringLiteral("plan_upgrade_cancel")));
        cancel->setObjectName(QStringLiteral("plan_upgrade_cancel"));
        cancel->setMinimumSize(100, 45);
        connect(cancel, &QPushButton::clicked, this, [this] { runGuarded(cancelUpgrade()); });
        column_->addWidget(cancel, 0, Qt::AlignHCenter);
    }
    const auto addBlock = [this](const QString& part, const QString& name, const QString& plainStyle,
                                 const HtmlStyleTable& html) {
        // A part without a text takes no space, not even an empty label with its padding and
        // background.
        const QString text = textOf(part);
        if (!text.isEmpty())
            column_->addWidget(
                instructionBlock(text, name, plainStyle, html, images_, context_, services_.configValue));
    };
    addBlock(QStringLiteral("inst_alert"), QStringLiteral("payment_alert"),
             QStringLiteral("color: #664d03; background: #fff3cd; padding: 16px;"),
             bodyStyle({{"color", "#664d03"}, {"line-height", "1.38"}, {"margin", "0"}}));
    addBlock(QStringLiteral("inst_headnote"), QStringLiteral("payment_headnote"), QStringLiteral("color: black;"),
             bodyStyle({{"font-size", "16px"},
                        {"font-weight", "bold"},
                        {"color", "black"},
                        {"line-height", "1.38"},
                        {"margin", "0"}}));

    // A payment opened by a link from outside shows neither an address nor a
    // code: only the app's own pay replies may ask the user to pay somewhere.
    const bool trusted = !payment_.fromLink;
    if (payment_.method == QStringLiteral("usdt") && trusted) {
        // An amount of zero or less is not shown, while the address below may still appear.
        if (payment_.amount > 0) {
            QLabel* amount = plainLabel(usdtAmountText(payment_.amount) + QStringLiteral(" USDT"),
                                        QStringLiteral("payment_usdt_amount"));
            amount->setStyleSheet(
                QStringLiteral("color: %1; font-size: 20px;").arg(colourCss(currentTheme().colours().primary)));
            column_->addWidget(amount);
        }
        if (payment_.payurl) {
            auto* row = new QHBoxLayout;
            QLabel* address = plainLabel(*payment_.payurl, QStringLiteral("payment_usdt_address"));
            address->setTextInteractionFlags(Qt::TextSelectableByMouse);
            address->setStyleSheet(QStringLiteral("font-weight: bold; text-decoration: underline;"));
            row->addWidget(address, 1);
            auto* copy = new QPushButton;
            copy->setObjectName(QStringLiteral("payment_usdt_copy"));
            copy->setCursor(Qt::PointingHandCursor);
            copy->setFlat(true);
            copy->setText(QString(QChar(0xE190)));
            copy->setStyleSheet(iconFontCss(30, currentTheme().colours().primary));
            // The handler keeps its own copy of the address, so it does not depend on the payment
            // member.
            const QString text = *payment_.payurl;
            connect(copy, &QPushButton::clicked, this,
                    [text, context = context_] { runGuarded(copyToClipboard(context, text, text)); });
            row->addWidget(copy);
            column_->addLayout(row);
        }
    }
    // A payment opened from outside lands in the other branch even when it asks for a code, and
    // shows the busy bar.
    if (payment_.showQrCode && trusted) {
        QrCodeStyle style;
        style.level = QrCodeStyle::Level::low;
        style.transparent = true;
        column_->addWidget(qrCodeLabel(*payment_.payurl, 200, style, QStringLiteral("payment_qr_code")), 0,
                           Qt::AlignHCenter);
    } else {
        auto* progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("payment_progress"));
        progress->setRange(0, 0);
        progress->setFixedSize(60, 8);
        column_->addWidget(progress, 0, Qt::AlignHCenter);
        column_->addWidget(
            plainLabel(translated(QStringLiteral("payment_pending")), QStringLiteral("payment_pending")));
    }
    // The time left is worked out here too, so that the label is right at once, also after a
    // language change, and does not wait for the next tick. Both values are milliseconds since the
    // epoch.
    if (payment_.expire) {
        countdown_ = plainLabel(countdownText(payment_.expiresAt - clock_->now().toMSecsSinceEpoch()),
                                QStringLiteral("payment_countdown"));
        countdown_->setStyleSheet(QStringLiteral("color: #f44336; font-size: 24px;"));
        column_->addWidget(countdown_);
        QLabel* unit = plainLabel(translateKey(AppModels::instance().locale(), QStringLiteral("time_format_hms_unit"),
                                               QStringLiteral("HH:MM:SS")),
                                  QStringLiteral("payment_countdown_unit"));
        unit->setStyleSheet(QStringLiteral("color: grey; font-size: 20px;"));
        column_->addWidget(unit);
    }
    column_->addSpacing(20);
    addBlock(QStringLiteral("inst_desc"), QStringLiteral("payment_desc"), QStringLiteral("color: black;"), {});
    column_->addSpacing(20);
    addBlock(QStringLiteral("inst_footnote"), QStringLiteral("payment_footnote"), QStringLiteral("color: #f44336;"),
             bodyStyle({{"color", "#f44336"}, {"line-height", "1.38"}, {"margin", "0"}}));
    inquiry_ =
        borderedButton(translated(QStringLiteral("payment_inquiry_button")), QStringLiteral("payment_inquiry_button"));
    // Stays hidden until showInquiryButton has found that the link can be opened, so the user is
    // not offered a button that does nothing.
    inquiry_->hide();
    connect(inquiry_, &QPushButton::clicked, this, [link = inquiryLink_, context = context_] {
        OpenLinkOptions options;
        options.noExpand = true;
        options.eventName = QStringLiteral("launch_url_payment_inquiry");
        // The values are passed as parameters for the coroutine's frame to keep; captures would be
        // lost with the temporary lambda at the first suspension.
        runGuarded([](QString target, ContextPointer on, OpenLinkOptions how) -> QCoro::Task<> {
            QCoro::Task<bool> opening = openLink(target, on, how);
            co_await std::move(opening);
        }(link, context, options));
    });
    column_->addWidget(inquiry_, 0, Qt::AlignHCenter);
    column_->addStretch(1);
    runGuarded(showInquiryButton());
}

// Reveals the inquiry button once the check of its link comes back. With an empty link there is
// nothing to ask and the button stays hidden.
QCoro::Task<> PaymentPendingPage::showInquiryButton()
{
    if (inquiryLink_.isEmpty())
        co_return;
    const auto page = guardPage(this);
    // Held apart from the page guard, because a language change during the check replaces the
    // button while the page lives on. The old button's pointer then becomes null, and the new
    // build has started a check of its own.
    QPointer<QPushButton> button = inquiry_;
    QCoro::Task<bool> asking = canOpenLink(inquiryLink_, context_, true);
    const bool can = co_await std::move(asking);
    if (page && button && can)
        button->show();
}

void PaymentPendingPage::retranslate()
{
    frame_->setTitle(textOf(QStringLiteral("title")));
    build();
}

// One step of the waiting: ends it when the time is over, otherwise renews the countdown and, at
// every fifth second of the time left, asks for the order's state.
void PaymentPendingPage::tick()
{
    // The outcome is shared with the polls under way, so a result found by one of them ends the
    // ticking here as well.
    if (outcome_->settled)
        return;
    const qint64 now = clock_->now().toMSecsSinceEpoch();
    // The comparison is strict, so a tick at the very moment of expiry still counts: with 0 left
    // it passes the test below and asks once more.
    if (payment_.expiresAt < now) {
        // Set before the route is opened, so that a poll still waiting for its reply finds the
        // payment settled and reports nothing more.
        outcome_->settled = true;
        stopTicking();
        QVariantMap extra{{"link", inquiryLink_}};
        // A payment that came from another order's oid carries the status "pending" with it;
        // otherwise the status page gets the link alone.
        if (payment_.fromOid)
            extra.insert(QStringLiteral("status"), QStringLiteral("pending"));
        settle(this, extra);
        logEvent(services_, QStringLiteral("payment_not_receive"));
        return;
    }
    const qint64 remaining = payment_.expiresAt - now;
    if (countdown_)
        countdown_->setText(countdownText(remaining));
    // Whole seconds of the time left decide, not a count of ticks: 15200 ms give 15 and ask the
    // server, 14999 ms give 14 and do not.
    if ((remaining / 1000) % 5 != 0)
        return;
    // The poll gets all it needs as arguments, so it can finish its work even when the page has
    // been closed in the meantime.
    runGuarded(poll(this, services_, outcome_, payment_.polledOid(), currentToken(services_), inquiryLink_));
}

// Opens the status page in place of this one. For a page that is gone or no longer live it does
// nothing, while the callers still log their event.
void PaymentPendingPage::settle(PaymentPendingPage* page, const QVariantMap& extra)
{
    if (!page || !isLivePage(page))
        return;
    OpenRouteOptions options;
    options.replace = true;
    options.extras = extra;
    runGuarded(openRoute(QStringLiteral("paymentStatus"), page->context_, std::move(options)));
}

// Asks once for the order's state and acts on a final one. An unfinished state changes nothing,
// and a later tick asks again.
QCoro::Task<> PaymentPendingPage::poll(PaymentPendingPage* pageAtStart, StorePageServices services,
                                       std::shared_ptr<Outcome> outcome, QString oid, QString token,
                                       QString inquiryLink)
{
    // Taken before the first wait, while the raw pointer is still known to be valid; after the
    // wait only the guard is used.
    const auto page = guardPage(pageAtStart);
    const auto access = AppModels::instance().access();
    ApiClient* client = AppModels::instance().store() ? AppModels::instance().store()->apiClient() : nullptr;
    if (!access || !client)
        co_return;
    const Json reply = co_await fetchAccess(*access, *client, oid, token);
    // A reply without an order gives an empty state, which is neither paid nor failed. The free
    // function is named with its namespace because the member textOf would hide it here. Lower
    // case makes "ENABLE" and "enable" the same.
    const QString state =
        reply.contains("order") ? app::textOf(reply["order"].value("state", Json(""))).toLower() : QString();
    const bool paid = state == QLatin1String("enable");
    const bool failed = state == QLatin1String("disable") || state == QLatin1String("timeout");
    // Only the first final answer counts: polls overlap, and a second
    // "enable" must not refresh or report the payment again.
    if ((!paid && !failed) || outcome->settled)
        co_return;
    // Nothing waits between the test above and this line, so two polls on the same thread cannot
    // both get past it.
    outcome->settled = true;
    if (page)
        page->stopTicking();
    if (paid) {
        // Done even when the page is closed, so a payment that went through still reaches the user
        // model and the list of orders.
        if (const auto user = provided(services.user)) {
            runGuarded(user->refreshUser(RefreshUserOptions{}));
            runGuarded(access->refreshAccesses(token));
        }
        settle(page.get(), statusExtra(QStringLiteral("status"), QStringLiteral("success")));
        logEvent(services, QStringLiteral("payment_success"));
    } else {
        // A failure hands over the inquiry link instead of a status.
        settle(page.get(), statusExtra(QStringLiteral("link"), inquiryLink));
        logEvent(services, QStringLiteral("payment_not_receive"));
    }
}

// Cancels the upgrade on the server, tells the user, and then leaves the page. Ticks and polls go
// on until the request has returned.
QCoro::Task<> PaymentPendingPage::cancelUpgrade()
{
    const auto page = guardPage(this);
    // Copied because the member would go away with the page, and the last lines need the context
    // after two waits.
    const ContextPointer context = context_;
    const auto access = AppModels::instance().access();
    ApiClient* client = AppModels::instance().store() ? AppModels::instance().store()->apiClient() : nullptr;
    if (!access || !client || !payment_.currentOrder)
        co_return;
    const QString oid = payment_.currentOrder->oid.value_or(QString());
    const QString token = currentToken(services_);
    co_await app::cancelUpgrade(*access, *client, oid, token);
    if (!page)
        co_return;
    stopTicking();
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return;
    AppDialogOptions options;
    options.title = translated(QStringLiteral("plan_upgrade_cancel"));
    options.message = translated(QStringLiteral("plan_upgrade_cancel_msg"));
    // The dialog is hosted by the app's root and not by this page, which may close while the
    // dialog is open.
    co_await showDialog(root, AppDialog::create(std::move(options)));
    // The page is tested a second time, since it may have been closed during the dialog, and
    // popping would then remove some other page.
    if (page && isUsable(context) && context->canPop())
        context->pop();
}

// Sets up the frame and an empty body once; the part that depends on the language is left to
// build.
PaymentResultPage::PaymentResultPage(PaymentResultArgs args, ContextPointer context, ApiHostActions hostActions,
                                     QWidget* parent)
    : AppPage(parent), args_(std::move(args)), context_(std::move(context))
{
    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("payment_result_body"));
    body_->setStyleSheet(QStringLiteral("#payment_result_body { background: white; }"));
    // The layout installs itself on the body, which owns it from then on; build gets it back
    // through body_->layout().
    new QVBoxLayout(body_);
    auto* back = new QPushButton;
    back->setObjectName(QStringLiteral("payment_result_back"));
    back->setFlat(true);
    back->setText(QString(QChar(0xE5E0)));
    back->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; %1 }")
                            .arg(iconFontCss(22, currentTheme().colours().primary)));
    // Goes to the home route with a reset instead of stepping back to the page before.
    connect(back, &QPushButton::clicked, this, [context = context_] {
        OpenRouteOptions options;
        options.reset = true;
        runGuarded(openRoute(QStringLiteral("home"), context, std::move(options)));
    });
    PageFrameOptions frameOptions;
    frameOptions.title =
        translateFirstOf(AppModels::instance().locale(), resultTextKeys(args_.status, QStringLiteral("title")));
    frameOptions.leading = back;
    frameOptions.hostActions = std::move(hostActions);
    frameOptions.assets = assetsOf(context_);
    frame_ = new PageFrame(body_, std::move(frameOptions));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
    build();
}

// Fills the body for the result, at the start and again for each language change. Icon, colour and
// inquiry button depend on succeeded(), while the texts are chosen by the status itself.
void PaymentResultPage::build()
{
    // The cast holds because the constructor gives the body a QVBoxLayout and nothing here
    // replaces it.
    auto* column = static_cast<QVBoxLayout*>(body_->layout());
    clearLayout(column);
    const bool succeeded = args_.succeeded();
    const QColor colour = succeeded ? successGreen : errorRed;
    const LocaleModel& locale = AppModels::instance().locale();
    column->addStretch(1);
    column->addWidget(iconGlyph(succeeded ? 0xE15A : 0xE237, 64, colour, QStringLiteral("payment_result_icon")), 0,
                      Qt::AlignHCenter);
    QLabel* message = plainLabel(translateFirstOf(locale, resultTextKeys(args_.status, QStringLiteral("msg"))),
                                 QStringLiteral("payment_result_msg"));
    message->setStyleSheet(QStringLiteral("color: %1; font-size: 18px;").arg(colourCss(colour)));
    column->addWidget(message);
    QLabel* desc = plainLabel(translateFirstOf(locale, resultTextKeys(args_.status, QStringLiteral("desc"))),
                              QStringLiteral("payment_result_desc"));
    desc->setStyleSheet(QStringLiteral("color: black;"));
    column->addWidget(desc);
    column->addSpacing(10);
    auto* main = new QPushButton(translated(QStringLiteral("account_redirect")));
    main->setObjectName(QStringLiteral("account_redirect"));
    main->setMinimumHeight(40);
    main->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 20px; padding: 0 24px; }")
            .arg(colourCss(currentTheme().colours().primary), colourCss(currentTheme().colours().onPrimary)));
    // The theme is read at the click, so the target follows the theme in force at that time. Under
    // Brask the user lands on the plans page, otherwise on the account page.
    connect(main, &QPushButton::clicked, this, [context = context_] {
        OpenRouteOptions options;
        options.reset = true;
        runGuarded(openRoute(currentTheme().isBrask() ? QStringLiteral("myPlans") : QStringLiteral("account"), context,
                             std::move(options)));
    });
    column->addWidget(main, 0, Qt::AlignHCenter);
    // The former button was cleared with the layout, and a successful payment gets no new one, so
    // the pointer must not keep the old address.
    inquiry_ = nullptr;
    if (!succeeded) {
        column->addSpacing(16);
        inquiry_ = borderedButton(translated(QStringLiteral("payment_inquiry_button")),
                                  QStringLiteral("payment_inquiry_button"));
        inquiry_->hide();
        // The origin tells the opener whether the link came in from outside the app.
        // showInquiryButton derives it in the same way, and the two must agree, or the check would
        // answer for different terms than the click uses.
        const LinkOrigin origin = args_.fromLink ? LinkOrigin::Outside : LinkOrigin::App;
        connect(inquiry_, &QPushButton::clicked, this,
                [link = args_.link.value_or(QString()), origin, context = context_] {
                    OpenLinkOptions options;
                    options.eventName = QStringLiteral("launch_url_payment_inquiry");
                    options.origin = origin;
                    runGuarded([](QString target, ContextPointer on, OpenLinkOptions how) -> QCoro::Task<> {
                        QCoro::Task<bool> opening = openLink(target, on, how);
                        co_await std::move(opening);
                    }(link, context, options));
                });
        column->addWidget(inquiry_, 0, Qt::AlignHCenter);
        runGuarded(showInquiryButton());
    }
    column->addStretch(1);
}

// Works like its counterpart on the pending page, but takes the link from the arguments and passes
// its origin on to the check. A missing link counts as empty and leaves the button hidden.
QCoro::Task<> PaymentResultPage::showInquiryButton()
{
    const QString link = args_.link.value_or(QString());
    if (link.isEmpty())
        co_return;
    const auto page = guardPage(this);
    // Becomes null when a rebuild deletes the button during the check, so a late answer does not
    // reach a widget that is gone.
    QPointer<QPushButton> button = inquiry_;
    const LinkOrigin origin = args_.fromLink ? LinkOrigin::Outside : LinkOrigin::App;
    QCoro::Task<bool> asking = canOpenLink(link, context_, false, origin);
    const bool can = co_await std::move(asking);
    if (page && button && can)
        button->show();
}

// The title belongs to the frame, which build does not touch, so it is renewed separately.
void PaymentResultPage::retranslate()
{
    frame_->setTitle(
        translateFirstOf(AppModels::instance().locale(), resultTextKeys(args_.status, QStringLiteral("title"))));
    build();
}

}  // namespace app
