/*
 * Builds the coupon page with its two tabs: the user's coupons, and the store credits under a form
 * that redeems a code. The user model is the shared source: when it reports a change, the page
 * starts a refresh if the signed-in user is a different one, then redraws both lists from the
 * model. The rows are thrown away and made anew each time, so they hold only what they need to
 * open their route. Redeeming runs as a coroutine that checks the input, sends the code and shows
 * the result, and it tests after each wait that the form still exists.
 */
#include "rewards/pages/coupon_centre.h"

#include "account/account_inputs.h"
#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "account/widgets/sign_in_prompt.h"
#include "backend/api_client.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "foundation/app_models.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/route_records.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/user_account.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"
#include "foundation/widgets/page_frame.h"
#include "rewards/model/rewards_model.h"
#include "rewards/pages/coupon_texts.h"
#include "rewards/pages/reward_button.h"
#include "rewards/pages/reward_dialogs.h"
#include "store/model/payment_requests.h"
#include "store/model/store_model.h"
#include "store/records/price_format.h"
#include "store/records/store_records.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

QString text(const char* key)
{
    return translated(QString::fromLatin1(key));
}

// Tells whether a list is being fetched, by its key in the client's registry. Without a client the
// answer is no, so an empty list then shows its empty text and not a bar that would never end.
bool loading(const RewardsPageServices& services, const char* key)
{
    const auto client = provided(services.client);
    return client && client->registry().loading.value(QString::fromLatin1(key), false);
}

// The rows stand on the theme's card colour, under the theme's text colour.
QString cardCss()
{
    return colourCss(currentTheme().colours().card);
}

QProgressBar* busyBar(const QString& name)
{
    auto* bar = new QProgressBar;
    bar->setObjectName(name);
    // A range from 0 to 0 makes Qt show a moving bar without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    return bar;
}

// The list of coupons the server gave: every element was checked when the
// list was loaded, so none fails to read here.
QList<CouponRecord> couponsOf(const Json& list)
{
    QList<CouponRecord> coupons;
    for (const Json& entry : list) {
        // The try stands inside the loop, so an entry that throws costs only itself and the others
        // keep their order.
        try {
            coupons.append(CouponRecord::fromJson(entry));
        } catch (const std::exception&) {}
    }
    return coupons;
}

}  // namespace

// ----- RedeemCodeForm -----

RedeemCodeForm::RedeemCodeForm(RewardsPageServices services, std::optional<QString> code,
                               std::shared_ptr<ClipboardReader> clipboard, QWidget* parent)
    : QWidget(parent), services_(std::move(services))
{
    auto* column = new QVBoxLayout(this);
    title_ = plainLabel(QString(), QStringLiteral("redeem_code_title"),
                        QStringLiteral("font-size: 18px; font-weight: bold;"));
    // A given code is only filled in; it is sent when the user submits it.
    field_ = new QLineEdit(code.value_or(QString()));
    field_->setObjectName(QStringLiteral("redeem_code_field"));
    field_->setStyleSheet(QStringLiteral("background: white; color: black; border: 1px solid #333; padding: 6px;"));
    description_ = plainLabel(QString(), QStringLiteral("redeem_desc"));
    button_ = new RewardButton(QStringLiteral("redeem_button"), RewardButton::Width::wide, largeScreenOf(services_),
                               QStringLiteral("font-size: 20px; font-weight: bold;"));
    column->addWidget(title_);
    column->addWidget(field_);
    column->addWidget(description_);
    column->addWidget(button_, 0, button_->alignment());
    // Return and the button take the same path, so both go through the checks in submit().
    connect(field_, &QLineEdit::returnPressed, this,
            [this] { startDetached(submit(), QStringLiteral("[redeem] submit")); });
    connect(button_, &QPushButton::clicked, this,
            [this] { startDetached(submit(), QStringLiteral("[redeem] submit")); });
    // The description depends on the type of the user, so it follows the model after a sign-in or
    // a change of type.
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &RedeemCodeForm::updateDescription);
    retranslate();
    // The clipboard is read only if no code was handed in at all; a code that is present but empty
    // also counts as given.
    if (!code && clipboard)
        startDetached(fillFromClipboard(std::move(clipboard)), QStringLiteral("[redeem] clipboard"));
}

void RedeemCodeForm::retranslate()
{
    // The constructor leaves the texts empty and calls this, so a change of language and the first
    // display use the same lines.
    title_->setText(text("redeem_code"));
    field_->setPlaceholderText(
        translateKey(AppModels::instance().locale(), QStringLiteral("placeholder_redeem_code"), QString()));
    button_->setText(text("redeem_button"));
    updateDescription();
}

void RedeemCodeForm::updateDescription()
{
    const auto user = provided(services_.user);
    const QString type = user && user->current() ? user->current()->type : QString();
    // Shown to signed-in users of type "vip" or "regular" only. Without a user the type is empty
    // and the label stays hidden, though its text is still set.
    const bool shown = user && user->isSignedIn() && (type == QLatin1String("vip") || type == QLatin1String("regular"));
    description_->setText(text("redeem_desc"));
    description_->setVisible(shown);
}

// Fills the field from the parameters found in the clipboard. The reader is taken by value, so the
// coroutine keeps it alive during the wait.
QCoro::Task<> RedeemCodeForm::fillFromClipboard(std::shared_ptr<ClipboardReader> clipboard)
{
    const auto form = guardPage(this);
    co_await readClipboardParams(*clipboard);
    if (!form)
        co_return;
    // Looked up only after the wait, so that what the clipboard read has stored is included.
    const LaunchParams& params = launchParams();
    const QString card = params.value(QStringLiteral("sc"));
    // Both "sc" and "u" must have a value. The field is tested after the wait, so a code the user
    // typed in the meantime is not overwritten.
    if (!card.isEmpty() && !params.value(QStringLiteral("u")).isEmpty() && form->field_->text().isEmpty())
        form->field_->setText(card);
}

// Checks before sending: first the sign-in, then the characters, then whether a redemption is
// already running. The first two answer with a dialog, the last one does nothing.
QCoro::Task<> RedeemCodeForm::submit()
{
    const auto user = provided(services_.user);
    if (!user || !user->isSignedIn()) {
        co_await showAccountRequiredDialog(this);
        co_return;
    }
    // The text is tested as typed, before it is trimmed, and a rejected one stays in the field for
    // correction.
    if (containsInvalidInput(services_.configValue, field_->text())) {
        RewardDialog dialog{text("redeem_failed"), text("invalid_character"), std::nullopt};
        co_await showFailureDialog(FailureKind::error, std::move(dialog), QString::fromLatin1("redeem_failed_dialog"));
        co_return;
    }
    if (busy_)
        co_return;
    // Spaces around a pasted code are cut, so " AB12 " is sent as "AB12". No wait lies between the
    // busy test and redeem() setting the flag, so two submits cannot overlap.
    co_await redeem(field_->text().trimmed());
}

// Sends one code and shows the outcome. The code is taken by value because the field can change or
// vanish while the request runs.
QCoro::Task<> RedeemCodeForm::redeem(QString code)
{
    const auto store = AppModels::instance().store();
    const auto user = provided(services_.user);
    // Leaves before the busy flag is set, so there is nothing to undo here.
    if (!store || !user)
        co_return;
    const auto form = guardPage(this);
    busy_ = true;
    const std::shared_ptr<LoadingOverlay> overlay = LoadingOverlay::init();
    // Started by itself so the request can go on under the overlay. The values are passed as
    // parameters because the coroutine outlives the lambda object and its captures.
    if (AppRoot* root = AppRoot::current())
        startDetached(
            [](std::shared_ptr<LoadingOverlay> controller, QWidget* host) -> QCoro::Task<> {
                co_await LoadingOverlay::show(std::move(controller), host);
            }(overlay, root),
            QStringLiteral("[redeem] overlay"));
    // The end step runs exactly once, and always before the result's dialog.
    std::function<void()> onDone = [form, overlay] {
        hideLoadingDialog(*overlay);
        if (form)
            form->busy_ = false;
    };
    // Empty means no failure was reported, while a present but blank text means a failure without
    // a message; the second still opens the failure dialog.
    std::optional<QString> failure;
    bool succeeded = false;
    // Writes to a local of this coroutine by reference, which holds because the request is awaited
    // below and the frame lives until then.
    ErrorCallback onError = [&failure](std::exception_ptr error) {
        failure = errorMessageOf(error).value_or(QString());
    };
    StoreModel::ReplyCallback onSuccess = [&succeeded](const Json&) { succeeded = true; };
    co_await store->redeemCard(*user, code, std::move(onError), std::move(onDone), std::move(onSuccess));
    // A session that ended, or a page that closed meanwhile, shows nothing.
    if (!form)
        co_return;
    // With neither a success nor a failure reported, the method ends without a dialog.
    if (succeeded) {
        RewardDialog dialog{text("redeem_success"), QString(), std::nullopt};
        co_await showSuccessDialog(std::move(dialog), QString::fromLatin1("redeem_success_dialog"));
        // The page can close while the dialog is open, so the guard is tested once more. The field
        // is cleared only after a success; a refused code stays for another try.
        if (form)
            form->field_->clear();
    } else if (failure) {
        RewardDialog dialog{text("redeem_failed"), *failure, std::nullopt};
        co_await showFailureDialog(FailureKind::error, std::move(dialog), QString::fromLatin1("redeem_failed_dialog"));
    }
}

// ----- StoreCreditCardItem -----

StoreCreditCardItem::StoreCreditCardItem(const StoreCredit& card, ContextPointer context, QWidget* parent)
    : QWidget(parent), card_(QVariant::fromValue(card)), context_(std::move(context))
{
    // The number is part of the object name, so each card can be found by its credit.
    setObjectName(QStringLiteral("store_credit_card_") + card.number);
    // Takes focus by Tab and by click, which the key handling and the focus border below depend
    // on.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // A subclass of QWidget does not paint a style sheet background by itself; without this
    // attribute the card colour and the border would be missing.
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(
        plainLabel(card.number, QStringLiteral("store_credit_number"), QStringLiteral("font-weight: bold;")));
    const QString planName = card.planDisplayName();
    const QString date = storeCreditDateText(card);
    // The plan label is also added with an empty name if there is a date, which keeps a second
    // line on the left opposite the date on the right. With neither, both sides have one line.
    if (!planName.isEmpty() || !date.isEmpty())
        left->addWidget(plainLabel(planName, QStringLiteral("store_credit_plan"), QStringLiteral("color: #757575;")));
    row->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    // "enable" is the state of a credit not yet used and gets the accent colour; each other state
    // is grey. The count in StoreCreditTab::update() uses the same test.
    const bool unused = card.state == QLatin1String("enable");
    right->addWidget(plainLabel(storeCreditStateLabel(card), QStringLiteral("store_credit_state"),
                                QStringLiteral("color: white; border-radius: 4px; padding: 2px 6px; background: %1;")
                                    .arg(unused ? accentCss() : QStringLiteral("#9E9E9E"))),
                     0, Qt::AlignRight);
    if (!date.isEmpty())
        right->addWidget(plainLabel(storeCreditDateLine(card), QStringLiteral("store_credit_date"),
                                    QStringLiteral("color: #757575;")),
                         0, Qt::AlignRight);
    row->addLayout(right);
    // Sets the style for the first time; without it the card would have no background until the
    // focus first changed.
    setFocusedLook(false);
}

void StoreCreditCardItem::setFocusedLook(bool focused)
{
    // In a Qt style sheet the "::" of a namespace is written "--", so this selector means
    // app::StoreCreditCardItem. It has to follow a renaming of the class or the namespace, or the
    // rule silently stops matching.
    setStyleSheet(cardRule(QStringLiteral("app--StoreCreditCardItem"), cardCss(),
                           focused ? QStringLiteral("2px solid ") + accentCss() : QString()));
}

void StoreCreditCardItem::open()
{
    // The whole credit travels in the route's arguments as a QVariant, the form in which the card
    // has kept it since construction.
    openRouteWith(QStringLiteral("giftCode"), context_, {{QStringLiteral("card"), card_}},
                  QStringLiteral("[store credits] gift page"));
}

void StoreCreditCardItem::mouseReleaseEvent(QMouseEvent* event)
{
    // The base handler runs first, so nothing in this widget is touched after the route was
    // opened.
    QWidget::mouseReleaseEvent(event);
    open();
}

void StoreCreditCardItem::keyPressEvent(QKeyEvent* event)
{
    // Makes the card work like a button for the keyboard. Other keys go to the base class, which
    // leaves them unaccepted so that a parent can handle them.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        open();
    else
        QWidget::keyPressEvent(event);
}

void StoreCreditCardItem::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    setFocusedLook(true);
}

void StoreCreditCardItem::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    setFocusedLook(false);
}

// ----- StoreCreditTab -----

StoreCreditTab::StoreCreditTab(RewardsPageServices services, std::optional<QString> code,
                               std::shared_ptr<ClipboardReader> clipboard, ContextPointer context, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), context_(std::move(context))
{
    setObjectName(QStringLiteral("store_credit_tab"));
    auto* column = new QVBoxLayout(this);
    // The parameter was moved into the member above, so from here on the member has to be used.
    form_ = new RedeemCodeForm(services_, std::move(code), std::move(clipboard));
    column->addWidget(form_);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* header = new QHBoxLayout;
    heading_ =
        plainLabel(QString(), QStringLiteral("store_credit_my_cards_title"), QStringLiteral("font-weight: bold;"));
    count_ = plainLabel(QString(), QStringLiteral("store_credits_count"));
    header->addWidget(heading_, 1);
    header->addWidget(count_);
    column->addLayout(header);
    info_ = plainLabel(QString(), QStringLiteral("store_credit_info"),
                       QStringLiteral("color: %1;")
                           .arg(currentTheme().isBrask() ? QStringLiteral("#0A8FAF") : QStringLiteral("#0DCAF0")));
    column->addWidget(info_);
    // The cards have a column of their own, so clearing it on each update leaves the form, the
    // heading and the info text in place.
    auto* listHost = new QWidget;
    listHost->setObjectName(QStringLiteral("store_credit_list"));
    list_ = new QVBoxLayout(listHost);
    column->addWidget(listHost);
    column->addStretch();
    update();
}

void StoreCreditTab::retranslate()
{
    form_->retranslate();
    update();
}

// Redraws the heading, the count and the cards from the user model. The name hides
// QWidget::update(), so calling it on this type rebuilds the list and does not just ask for a
// repaint.
void StoreCreditTab::update()
{
    const auto user = provided(services_.user);
    const QList<StoreCredit> cards = user ? user->lists().storeCredits : QList<StoreCredit>();
    // Only unused credits are counted, though all are listed: with three cards of which two are
    // "enable", the text gets "2".
    const auto unused = std::count_if(cards.begin(), cards.end(),
                                      [](const StoreCredit& card) { return card.state == QLatin1String("enable"); });
    heading_->setText(text("store_credit_my_cards_title"));
    count_->setText(translateKey(AppModels::instance().locale(), QStringLiteral("store_credits_count"), std::nullopt,
                                 nullptr, Json{{"count", QString::number(unused).toStdString()}}));
    const QString info =
        translateKey(AppModels::instance().locale(), QStringLiteral("store_credit_info_msg"), QString());
    info_->setText(info);
    // A language without this text gives an empty string, and the label is then hidden so that it
    // leaves no gap.
    info_->setVisible(!info.isEmpty());
    clearColumn(list_);
    // The bar and the empty text appear only when there are no cards. During a refresh with cards
    // at hand those stay visible, and no bar is shown.
    if (cards.isEmpty() && loading(services_, "store_credits"))
        list_->addWidget(busyBar(QStringLiteral("store_credit_loading")));
    else if (cards.isEmpty())
        list_->addWidget(plainLabel(text("store_credit_empty_msg"), QStringLiteral("store_credit_empty")), 0,
                         Qt::AlignHCenter);
    for (const StoreCredit& card : cards)
        list_->addWidget(new StoreCreditCardItem(card, context_));
}

// ----- CouponCentre -----

CouponCentre::CouponCentre(RewardsPageServices services, int initialTab, std::optional<QString> code,
                           std::shared_ptr<ClipboardReader> clipboard, ContextPointer context,
                           ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), services_(std::move(services)), context_(std::move(context))
{
    setObjectName(QStringLiteral("couponCenter"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    tabs_ = pageTabBar(QStringLiteral("coupon_tabs"), 2);
    views_ = new QStackedWidget;
    auto* couponHost = new QWidget;
    couponHost->setObjectName(QStringLiteral("coupon_list"));
    coupons_ = new QVBoxLayout(couponHost);
    creditTab_ = new StoreCreditTab(services_, std::move(code), std::move(clipboard), context_);
    // The pages are added in the order of the tabs, coupons at 0 and store credits at 1, because
    // the tab index is used directly as the page index.
    views_->addWidget(pageScrollArea(couponHost, QStringLiteral("coupon_scroll")));
    views_->addWidget(pageScrollArea(creditTab_, QStringLiteral("credit_scroll")));
    column->addWidget(tabs_);
    column->addWidget(views_, 1);
    // Connected before the first tab is chosen below, so that choice already runs through this
    // handler when it changes the index.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        views_->setCurrentIndex(index);
        // Leaving the store-credit tab takes the focus from its code field.
        if (index != 1)
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
    });
    tabs_->setCurrentIndex(couponCentreTab(initialTab));
    // The tab bar sends no signal when the wanted tab is already the current one, so the page is
    // set here in any case.
    views_->setCurrentIndex(tabs_->currentIndex());
    frame_ = new PageFrame(body, titledFrame(text("coupon_center_title"), hostActions));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
    retranslate();
    watchSignIn(this, currentUserAccount());
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &CouponCentre::onDependenciesChanged);
    // The first call does the initial load if a user is signed in; later ones come from the
    // model's signal.
    onDependenciesChanged();
}

int CouponCentre::currentTab() const
{
    return tabs_->currentIndex();
}

void CouponCentre::retranslate()
{
    frame_->setTitle(text("coupon_center_title"));
    tabs_->setTabText(0, text("coupons_tab"));
    tabs_->setTabText(1, text("store_credit_tab"));
    creditTab_->retranslate();
    // The rows contain translated labels and dates, so they are rebuilt instead of being changed
    // one by one.
    rebuildCoupons();
}

// Decides whether to fetch, then redraws. It runs on each change of the user model, including
// changes that concern neither the user's identity nor the lists.
void CouponCentre::onDependenciesChanged()
{
    const auto user = provided(services_.user);
    const std::optional<QString> uid = user && user->isSignedIn() ? user->current()->uid : std::nullopt;
    // The flag remembers a change of user until it can be served. If a user appears while there is
    // no client, the next call sees the same uid again, but the flag still starts the refresh.
    // Signing out changes the uid too, so the same user coming back is fetched anew.
    refreshNeeded_ = refreshNeeded_ || uid != lastUid_;
    lastUid_ = uid;
    const auto client = provided(services_.client);
    if (uid && refreshNeeded_ && client) {
        // Cleared before the tasks start, because their results change the model and lead back
        // here; a flag still set would start the refresh again.
        refreshNeeded_ = false;
        startDetached(refreshCoupons(*user, *client), QStringLiteral("[coupon centre] coupons"));
        startDetached(refreshStoreCredits(*user, *client), QStringLiteral("[coupon centre] store credits"));
    }
    // Done even without a refresh, since the signal may mean that new lists have arrived. It
    // follows the start of the refreshes, so a loading flag set by then shows as a bar.
    rebuildCoupons();
    creditTab_->update();
}

void CouponCentre::rebuildCoupons()
{
    clearColumn(coupons_);
    const auto user = provided(services_.user);
    QList<CouponRecord> all;
    if (user) {
        // Unused coupons come first and used ones after them, each group in the order of its list.
        all = couponsOf(user->lists().unusedCoupons);
        all.append(couponsOf(user->lists().usedCoupons));
    }
    if (all.isEmpty() && loading(services_, "user_coupons"))
        coupons_->addWidget(busyBar(QStringLiteral("coupons_loading")));
    else if (all.isEmpty())
        coupons_->addWidget(plainLabel(text("coupons_empty_msg"), QStringLiteral("coupons_empty")), 0,
                            Qt::AlignHCenter);
    for (const CouponRecord& coupon : all)
        coupons_->addWidget(couponRow(coupon));
    // Goes in last on each rebuild and takes up the spare height, so a few rows stay at the top.
    coupons_->addStretch();
}

QWidget* CouponCentre::couponRow(const CouponRecord& coupon)
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("coupon_") + coupon.code);
    // The rule names this one card by its object name. QLabel derives from QFrame, so a rule for
    // plain QFrame would also style the labels inside it.
    card->setStyleSheet(cardRule(QStringLiteral("QFrame#") + card->objectName(), cardCss()));
    auto* row = new QHBoxLayout(card);
    const QString language = languageOf(services_);
    // Splitting gives at least one part even for an empty text, so first() below has something to
    // return.
    const QStringList lines = couponLabelText(coupon, language).split(QLatin1Char('\n'));
    auto* box = new QLabel;
    box->setObjectName(QStringLiteral("coupon_label"));
    box->setTextFormat(Qt::RichText);
    box->setAlignment(Qt::AlignCenter);
    box->setMinimumSize(64, 64);
    const QString accent = accentCss();
    // A label such as "20%\nOFF" becomes a large bold "20%" with a smaller "OFF" below; a single
    // line keeps the normal size. The three values are put in by one arg() call, so a percent sign
    // followed by a digit in the coupon's text is not taken for a place marker.
    QString shown = QStringLiteral("<b style=\"color:%1;%2\">%3</b>")
                        .arg(accent, lines.size() > 1 ? QStringLiteral("font-size:20px;") : QString(),
                             lines.first().toHtmlEscaped());
    // The text is escaped first and the line breaks are turned into tags afterwards; the other way
    // round the tags themselves would be escaped and shown as text.
    if (lines.size() > 1)
        shown += QStringLiteral("<br><span style=\"font-size:13px;\">%1</span>")
                     .arg(lines.mid(1)
                              .join(QLatin1Char('\n'))
                              .toHtmlEscaped()
                              .replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    box->setText(shown);
    box->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(accentCss(51)));
    row->addWidget(box);
    auto* details = new QVBoxLayout;
    details->addWidget(
        plainLabel(coupon.code, QStringLiteral("coupon_code"), QStringLiteral("font-size: 16px; font-weight: bold;")));
    if (const QString desc = localizedText(coupon.desc); !desc.isEmpty())
        details->addWidget(plainLabel(desc, QStringLiteral("coupon_desc"), QStringLiteral("font-size: 12px;")));
    // A minimum of 0 means there is no condition, and the line is left out.
    if (coupon.minimum_order_amount > 0)
        details->addWidget(plainLabel(
            translateKey(
                AppModels::instance().locale(), QStringLiteral("coupon_min_spend_label"), std::nullopt, nullptr,
                Json{{"amount", formatMoney(language, coupon.minimum_order_amount, coupon.currency, 0).toStdString()}}),
            QStringLiteral("coupon_min_spend"), QStringLiteral("font-size: 12px;")));
    if (const QString date = couponDateLine(coupon); !date.isEmpty())
        details->addWidget(plainLabel(date, QStringLiteral("coupon_date"), QStringLiteral("font-size: 12px;")));
    row->addLayout(details, 1);
    const LocaleModel& locale = AppModels::instance().locale();
    // A used coupon gets a grey mark and no button, so it cannot be taken to the store from here.
    if (couponIsUsed(coupon)) {
        row->addWidget(
            plainLabel(translateFirstOf(locale, {"coupon_used_label", "used"}), QStringLiteral("coupon_used"),
                       QStringLiteral("background: #757575; color: white; border-radius: 4px; padding: 2px 6px;")));
        // The effect covers the card with all its contents, so the single setting fades the texts
        // as well. The card takes ownership of it.
        auto* faded = new QGraphicsOpacityEffect(card);
        faded->setOpacity(0.5);
        card->setGraphicsEffect(faded);
    } else {
        auto* use = new RewardButton(
            QStringLiteral("coupon_use"), RewardButton::Width::natural, largeScreenOf(services_),
            QStringLiteral("border: 1px solid %1; border-radius: 4px; padding: 4px 10px;").arg(accent));
        use->setText(translateFirstOf(locale, {"coupon_use_btn", "use"}));
        // The code is copied into the handler, because the coupon belongs to a list that ends with
        // rebuildCoupons(), long before the button is clicked.
        connect(use, &QPushButton::clicked, this, [this, code = coupon.code] {
            openRouteWith(QStringLiteral("store"), context_, {{QStringLiteral("coupon"), code}},
                          QStringLiteral("[coupon centre] use"));
        });
        row->addWidget(use);
    }
    return card;
}

}  // namespace app
