/*
 * Builds the page for sharing a referral link, spending points and following the agent status, and
 * keeps it in step with the account and store models. A change of the user model enters through
 * onDependenciesChanged, which copies the user's fields, starts the loads that are due and ends in
 * render; the render functions rewrite the widgets from members and models, so a handler sets a
 * member and calls render. Redeeming and withdrawing first pass confirmAction, and together with
 * the agent application they go through runAccountAction, which admits one action at a time. The
 * page can be destroyed while a coroutine waits, so code that touches it afterwards tests a page
 * guard first.
 */
#include "rewards/pages/referral_centre.h"

#include "account/widgets/account_dialogs.h"
#include "backend/api_client.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "backend/tours.h"
#include "backend/web_contents.h"
#include "backend/widgets/html_body_view.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/route_records.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/qr_code.h"
#include "foundation/widgets/rendered_image.h"
#include "rewards/model/rewards_model.h"
#include "rewards/pages/reward_button.h"
#include "rewards/posters/poster_links.h"
#include "store/model/store_model.h"

#include <QComboBox>
#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr int checkGlyph = 0xE159;
constexpr int pendingGlyph = 0xE325;
constexpr int inactiveGlyph = 0xE491;
// Counted from the start of the fade-in, which itself takes 400 ms, so the full tint stands for
// about 800 ms before the fade-out begins.
constexpr auto highlightTime = 1200ms;

const LocaleModel& localeModel()
{
    return AppModels::instance().locale();
}

// A key's translation with an empty default: a missing key disappears.
QString optionalText(const QString& key)
{
    return translateKey(localeModel(), key, QString());
}
QString optionalText(const char* key)
{
    return optionalText(QString::fromLatin1(key));
}
QString text(const char* key)
{
    return translated(QString::fromLatin1(key));
}

// Reads the client's table of running requests. A missing client or an unknown key counts as not
// loading.
bool fetching(const RewardsPageServices& services, const QString& key)
{
    const auto client = provided(services.client);
    return client && client->registry().loading.value(key, false);
}

QColor alertColour()
{
    return currentTheme().isBrask() ? QColor(0xFFEB363A) : QColor(0xFFF76525);
}
QString cardColourCss()
{
    return currentTheme().isBrask() ? QStringLiteral("#FFFFFF") : QStringLiteral("#313F53");
}

// The name serves both as the object name and as the selector of the style rule, so it has to be a
// valid style-sheet id and the rule has to keep matching the frame if the name changes.
QFrame* card(const QString& name)
{
    auto* frame = new QFrame;
    frame->setObjectName(name);
    frame->setStyleSheet(cardRule(QStringLiteral("QFrame#") + name, cardColourCss()));
    return frame;
}

void addButton(QBoxLayout* column, RewardButton* button)
{
    column->addWidget(button, 0, button->alignment());
}

QLabel* accentLabel(const QString& name, bool centred = false)
{
    QLabel* label = plainLabel(QString(), name, QStringLiteral("color: %1; font-weight: bold;").arg(accentCss()));
    if (centred)
        label->setAlignment(Qt::AlignCenter);
    return label;
}

// Picks the widget by the content: a body that looks like HTML gets the HTML view with its images
// and links context, any other a plain label. Both carry the same object name, so lookups need not
// know which one was built.
QWidget* rulesBody(const ConfigValueSource& values, const QString& body, RemoteImages* images,
                   const ContextPointer& context)
{
    if (looksLikeHtml(values, body)) {
        auto* view = new HtmlBodyView(body, images, context);
        view->setObjectName(QStringLiteral("rules_body"));
        return view;
    }
    return plainLabel(body, QStringLiteral("rules_body"));
}

// The cubic the scroll follows: ease-in-out (0.42, 0, 0.58, 1).
QEasingCurve scrollCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Qt takes two control points and the end point; the last segment has to end at (1, 1) for the
    // curve to be complete.
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// A drop-down list; its light face shows the choice in black at 87 % under
// either theme.
QComboBox* choiceList(const QString& name)
{
    auto* list = new QComboBox;
    list->setObjectName(name);
    // Qt reads eight digits as alpha first: DD is 221 of 255, about 87 %.
    list->setStyleSheet(QStringLiteral("QComboBox { color: #DD000000; }"));
    return list;
}

// Fills a drop-down list with `labels`, the chosen row in the accent and the
// others in black at 87 %, without telling its listeners.
void fillChoices(QComboBox* list, const QStringList& labels, int chosen)
{
    // Clearing, adding and selecting would each emit index changes for what is merely a redraw.
    const QSignalBlocker quiet(list);
    list->clear();
    for (int row = 0; row < labels.size(); ++row) {
        list->addItem(labels[row]);
        list->setItemData(row, row == chosen ? accentColour() : QColor(0xDD000000), Qt::ForegroundRole);
    }
    // Set last, because adding the first item to an empty list can select row 0 by itself. With -1
    // no row is selected and the placeholder text shows.
    list->setCurrentIndex(chosen);
}

}  // namespace

// The withdraw setting is read once, here. When it is off, the withdraw form's widgets are not
// created and their pointers must not be used, so retranslate and renderPoints test
// withdrawEnabled_ before reaching for them.
ReferralCentre::ReferralCentre(RewardsPageServices services, std::optional<QString> scrollTo, RemoteImages* images,
                               ContextPointer context, ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), services_(std::move(services)), images_(images), context_(std::move(context)),
      withdrawEnabled_(withdrawEnabledSetting(services_.configValue)), scrollTo_(std::move(scrollTo))
{
    setObjectName(QStringLiteral("share"));
    const bool largeScreen = largeScreenOf(services_);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setSpacing(12);
    header_ = plainLabel(QString(), QStringLiteral("share_header"));
    header_->setAlignment(Qt::AlignCenter);
    column->addWidget(header_);

    // The referral card.
    referralCard_ = card(QStringLiteral("referral_card"));
    auto* referral = new QVBoxLayout(referralCard_);
    qrBlock_ = new QFrame;
    qrBlock_->setObjectName(QStringLiteral("share_qr_block"));
    qrBlock_->setStyleSheet(
        QStringLiteral("QFrame#share_qr_block { border: 1px solid %1; border-radius: 8px; background: %2; }")
            .arg(accentCss(), cardColourCss()));
    auto* block = new QVBoxLayout(qrBlock_);
    qrHeader_ = accentLabel(QStringLiteral("share_qr_header"), true);
    block->addWidget(qrHeader_);
    qrHolder_ = new QVBoxLayout;
    block->addLayout(qrHolder_);
    shareCodeLabel_ = accentLabel(QStringLiteral("share_code_label"), true);
    block->addWidget(shareCodeLabel_);
    shareCode_ =
        plainLabel(QString(), QStringLiteral("share_code"), QStringLiteral("font-size: 18px; font-weight: bold;"));
    shareCode_->setAlignment(Qt::AlignCenter);
    shareCode_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    block->addWidget(shareCode_);
    referral->addWidget(qrBlock_);
    shareButton_ = new RewardButton(QStringLiteral("share_button"), RewardButton::Width::wide, largeScreen);
    addButton(referral, shareButton_);
    column->addWidget(referralCard_);
    // The uid and the link are read at the click, not at construction, so the poster belongs to
    // the user signed in at that moment. With nobody signed in the uid is an invalid QVariant and
    // the link is empty.
    connect(shareButton_, &QPushButton::clicked, this, [this] {
        openRouteWith(QStringLiteral("sharePoster"), context_,
                      {{QStringLiteral("uid"), userId_ ? QVariant(*userId_) : QVariant()},
                       {QStringLiteral("referral_link"), referralLinkText()}},
                      QStringLiteral("[share] poster"));
    });

    // The points card and its two forms.
    pointsCard_ = card(QStringLiteral("points_card"));
    auto* points = new QVBoxLayout(pointsCard_);
    balanceLabel_ = accentLabel(QStringLiteral("points_balance_label"));
    balance_ =
        plainLabel(QString(), QStringLiteral("points_balance"), QStringLiteral("font-size: 24px; font-weight: bold;"));
    points->addWidget(balanceLabel_);
    points->addWidget(balance_);
    // The tab numbers equal the page numbers in pointsForms_: 0 is redeeming, 1 is withdrawing.
    // The second tab exists under the same condition as the second form, and the two have to stay
    // paired.
    pointsTabs_ = pageTabBar(QStringLiteral("points_tabs"), withdrawEnabled_ ? 2 : 1);
    points->addWidget(pointsTabs_);
    pointsForms_ = new QStackedWidget;
    auto* redeemForm = new QWidget;
    redeemForm->setObjectName(QStringLiteral("redeem_form"));
    auto* redeem = new QVBoxLayout(redeemForm);
    planLabel_ = plainLabel(QString(), QStringLiteral("plan_select_label"));
    plans_ = choiceList(QStringLiteral("plan_select"));
    redeemPass_ = new RewardButton(QStringLiteral("redeem_pass"), RewardButton::Width::wide, largeScreen);
    sendToFriend_ = new RewardButton(QStringLiteral("send_to_friend"), RewardButton::Width::spans, largeScreen);
    redeem->addWidget(planLabel_);
    redeem->addWidget(plans_);
    addButton(redeem, redeemPass_);
    addButton(redeem, sendToFriend_);
    pointsForms_->addWidget(redeemForm);
    // The row is an index into shownPlans_, which renderPlans fills in the same order as the
    // labels. The activated signal comes from the user's choice and not from fillChoices, so
    // render cannot loop back here.
    connect(plans_, &QComboBox::activated, this, [this](int row) {
        if (row >= 0 && row < shownPlans_.size()) {
            selectedPlan_ = shownPlans_[row];
            render();
        }
    });
    connect(redeemPass_, &QPushButton::clicked, this,
            [this] { startDetached(startRedeem(QStringLiteral("plan")), QStringLiteral("[share] redeem")); });
    connect(sendToFriend_, &QPushButton::clicked, this, [this] {
        startDetached(startRedeem(QStringLiteral("store_credit")), QStringLiteral("[share] send to a friend"));
    });
    if (withdrawEnabled_) {
        auto* withdrawForm = new QWidget;
        withdrawForm->setObjectName(QStringLiteral("withdraw_form"));
        auto* withdraw = new QVBoxLayout(withdrawForm);
        walletLabel_ = plainLabel(QString(), QStringLiteral("withdraw_wallet_label"));
        wallet_ = plainLabel(QString(), QStringLiteral("withdraw_wallet"), QStringLiteral("font-weight: bold;"));
        withdrawLabel_ = plainLabel(QString(), QStringLiteral("withdraw_select_label"));
        options_ = choiceList(QStringLiteral("withdraw_select"));
        withdrawSubmit_ = new RewardButton(QStringLiteral("withdraw_submit"), RewardButton::Width::spans, largeScreen);
        notice_ = plainLabel(QString(), QStringLiteral("withdraw_notice"),
                             QStringLiteral("background: %1; border: 1px solid %2; border-radius: 6px; padding: 8px;")
                                 .arg(accentCss(26), accentCss(77)));
        for (QWidget* widget : {static_cast<QWidget*>(walletLabel_), static_cast<QWidget*>(wallet_),
                                static_cast<QWidget*>(withdrawLabel_), static_cast<QWidget*>(options_)})
            withdraw->addWidget(widget);
        addButton(withdraw, withdrawSubmit_);
        withdraw->addWidget(notice_);
        pointsForms_->addWidget(withdrawForm);
        // The rows follow the model's list, which is read again at the click. The range test
        // covers a missing user or a list that has become shorter than the one on show.
        connect(options_, &QComboBox::activated, this, [this](int row) {
            const auto user = provided(services_.user);
            if (user && row >= 0 && row < user->lists().withdrawalOptions.size()) {
                selectedWithdrawalOption_ = user->lists().withdrawalOptions[row];
                render();
            }
        });
        connect(withdrawSubmit_, &QPushButton::clicked, this,
                [this] { startDetached(startWithdraw(), QStringLiteral("[share] withdraw")); });
    }
    points->addWidget(pointsForms_);
    column->addWidget(pointsCard_);
    // Also reached when code moves the tab: scrollToSection calls setCurrentIndex and relies on
    // this handler to store the index and switch the form. The index is -1 when a tab bar has no
    // current tab.
    connect(pointsTabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index != pointsTabIndex_ && isLivePage(this)) {
            pointsTabIndex_ = index;
            render();
        }
    });

    // The rules, the history and the agent card.
    rulesCard_ = card(QStringLiteral("rules_card"));
    auto* rules = new QVBoxLayout(rulesCard_);
    rulesTabs_ = pageTabBar(QStringLiteral("rules_tabs"), 2);
    rules->addWidget(rulesTabs_);
    rulesText_ = new QVBoxLayout;
    rules->addLayout(rulesText_);
    column->addWidget(rulesCard_);
    // syncAgentRulesTab and showReason switch the rules by moving this tab bar, so storing the
    // index and rendering happen here for them too.
    connect(rulesTabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index != rulesTabIndex_ && isLivePage(this)) {
            rulesTabIndex_ = index;
            render();
        }
    });
    historyButton_ = new RewardButton(QStringLiteral("history_button"), RewardButton::Width::wide, largeScreen);
    addButton(column, historyButton_);
    connect(historyButton_, &QPushButton::clicked, this,
            [this] { openRouteWith(QStringLiteral("shareHistory"), context_, {}, QStringLiteral("[share] history")); });

    agentCard_ = new QFrame;
    agentCard_->setObjectName(QStringLiteral("agent_card"));
    auto* agent = new QVBoxLayout(agentCard_);
    auto* agentRow = new QHBoxLayout;
    agentBadge_ = new QLabel;
    agentBadge_->setObjectName(QStringLiteral("agent_badge"));
    agentBadge_->setFixedSize(44, 44);
    agentBadge_->setAlignment(Qt::AlignCenter);
    agentRow->addWidget(agentBadge_, 0, Qt::AlignTop);
    auto* agentTexts = new QVBoxLayout;
    agentTitle_ = plainLabel(QString(), QStringLiteral("agent_status_title"), QStringLiteral("font-weight: bold;"));
    agentDesc_ = plainLabel(QString(), QStringLiteral("agent_status_desc"));
    agentTexts->addWidget(agentTitle_);
    agentTexts->addWidget(agentDesc_);
    agentRow->addLayout(agentTexts, 1);
    agent->addLayout(agentRow);
    agentButton_ = new RewardButton(QStringLiteral("agent_button"), RewardButton::Width::spans, largeScreen);
    addButton(agent, agentButton_);
    column->addWidget(agentCard_);
    column->addStretch();
    connect(agentButton_, &QPushButton::clicked, this,
            [this] { startDetached(agentAction(), QStringLiteral("[share] agent")); });
    agentFade_ = new QVariantAnimation(this);
    agentFade_->setDuration(400);
    agentFade_->setEasingCurve(QEasingCurve::OutCubic);
    // A style sheet colour cannot be animated directly, so each step of the fade writes the card's
    // rule anew with the current colour.
    connect(agentFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        agentCard_->setStyleSheet(cardRule(QStringLiteral("QFrame#agent_card"), colourCss(value.value<QColor>())));
    });
    // On this first call no earlier colour exists, so the fade starts and ends in the card colour,
    // and jumping to its end finishes it at once. The page therefore opens with the card at rest.
    // The connection above has to exist by now, since it writes the style.
    setAgentBackground(false);
    agentFade_->setCurrentTime(agentFade_->duration());

    scroll_ = pageScrollArea(body, QStringLiteral("share_scroll"));
    frame_ = new PageFrame(scroll_, titledFrame(text("share_title"), hostActions));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    // A user change can mean another account and goes through the reload logic. A store change
    // brings new plans to show and needs no more than a redraw.
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &ReferralCentre::onDependenciesChanged);
    if (const auto store = AppModels::instance().store())
        connect(store.get(), &StoreModel::changed, this, &ReferralCentre::render);
    // Both calls end in render, which touches the widgets of every card, so they have to follow
    // the whole construction. The first also copies the user's fields that render reads.
    onDependenciesChanged();
    retranslate();
}

// An action may still be waiting when the page goes. Its page guard is then empty and it will not
// call endAction, so the overlay it opened has to be closed here or it would stay up.
ReferralCentre::~ReferralCentre()
{
    if (overlay_)
        hideLoadingDialog(*overlay_);
}

void ReferralCentre::showEvent(QShowEvent* event)
{
    AppPage::showEvent(event);
    // The flag is set on the first show even without a section to scroll to, so a page that is
    // hidden and shown again keeps its scroll position.
    if (std::exchange(firstFrameSeen_, true) || !scrollTo_)
        return;
    // After the first frame, once the cards have their places.
    QTimer::singleShot(0, this, [this] { scrollToSection(*scrollTo_); });
}

// A missing user model or a status that has not been loaded counts as neither active nor in
// review, and renderAgent then shows the inactive state.
bool ReferralCentre::isActiveAgent() const
{
    const auto user = provided(services_.user);
    return user && user->agentStatus() && user->agentStatus()->status == QLatin1String("active");
}

bool ReferralCentre::isAgentInReview() const
{
    const auto user = provided(services_.user);
    return user && user->agentStatus() && user->agentStatus()->status == QLatin1String("in_review");
}

// An empty result stands for nobody signed in; renderReferral takes it as the sign to show no
// code.
QString ReferralCentre::referralLinkText() const
{
    return userId_ ? referralLink(services_.configValue, *userId_) : QString();
}

// Runs on every change of the user model, not just on a sign-in, so the loads are tied to a change
// of uid while the copied fields, the tour and the redraw are repeated each time.
void ReferralCentre::onDependenciesChanged()
{
    const auto user = provided(services_.user);
    signedIn_ = user && user->isSignedIn();
    const std::optional<QString> previous = userId_;
    userId_ = signedIn_ && user->current() ? std::optional<QString>(user->current()->uid) : std::nullopt;
    pointsBalance_ = user && user->current() ? user->current()->point : 0;
    // The request for a reload is remembered until the loads have started. If the client is
    // missing or a load is still running, this call just redraws, and a later model change tries
    // again.
    reloadNeeded_ = reloadNeeded_ || previous != userId_;
    // A previous uid of "0" still causes a reload but skips this reset, so the age limit and the
    // rules tab stay as they are. Signing out skips it as well, since there is no new uid. Going
    // from no user to a uid does pass.
    if (previous != QLatin1String("0") && previous != userId_ && userId_) {
        // Another user signed in: fresh data at once, and the rules as new.
        refreshAge_ = 0ms;
        agentRulesChecked_ = false;
        // Blocked because the tab's handler would render in the middle of this update; the index
        // it would have stored is set by hand below.
        const QSignalBlocker quiet(rulesTabs_);
        rulesTabs_->setCurrentIndex(0);
        rulesTabIndex_ = 0;
    }
    const auto client = provided(services_.client);
    if (reloadNeeded_ && client && !fetching(services_, QStringLiteral("planspoint"))) {
        // Returns with reloadNeeded_ still set, so the loads are put off until a model change that
        // finds the status request finished. The tour and the redraw must not wait for that, so
        // they are done here too.
        if (signedIn_ && fetching(services_, QStringLiteral("agent_status"))) {
            startTourOfPage(QStringLiteral("share"));
            render();
            return;
        }
        const std::chrono::milliseconds age = refreshAge_;
        if (signedIn_) {
            // These coroutines are lambdas without captures that take what they need as
            // parameters. Parameters are copied into the coroutine, while captures would vanish
            // with the temporary lambda at the first wait. The shared pointers keep the model and
            // client alive, and the guard tells whether the page still exists.
            const auto page = guardPage(this);
            startDetached(
                [](std::shared_ptr<UserModel> model, std::shared_ptr<ApiClient> api, std::chrono::milliseconds maxAge,
                   PageGuard<ReferralCentre> guard) -> QCoro::Task<> {
                    const std::optional<std::chrono::milliseconds> age = maxAge;
                    AgentCallback none;
                    co_await refreshAgentStatus(*model, *api, age, std::move(none));
                    // The tab depends on whether the agent is active, which is known once the
                    // status has been refreshed.
                    if (guard)
                        guard->syncAgentRulesTab();
                }(user, client, age, page),
                QStringLiteral("[share] agent status"));
            startDetached(
                [](std::shared_ptr<UserModel> model, std::shared_ptr<ApiClient> api, std::chrono::milliseconds maxAge,
                   PageGuard<ReferralCentre> guard) -> QCoro::Task<> {
                    const std::optional<std::chrono::milliseconds> age = maxAge;
                    co_await refreshWithdrawalOptions(*model, *api, age);
                    if (guard)
                        guard->keepWithdrawalSelection();
                }(user, client, age, page),
                QStringLiteral("[share] withdrawal options"));
        }
        // Outside the signed-in branch on purpose of the flow: plans are loaded for a visitor too,
        // with an empty token.
        if (const auto store = AppModels::instance().store()) {
            const QString token = user && user->current() ? user->current()->token : QString();
            startDetached(
                [](std::shared_ptr<StoreModel> plans, QString userToken,
                   std::chrono::milliseconds maxAge) -> QCoro::Task<> {
                    QString kind = QStringLiteral("point");
                    const std::optional<std::chrono::milliseconds> age = maxAge;
                    co_await plans->loadPlans(std::move(kind), std::move(userToken), age);
                }(store, token, age),
                QStringLiteral("[share] points plans"));
        }
        // Cleared as the loads start, not as they finish, so a model change while they run does
        // not start them again. The age limit goes back to 60 seconds after a new user's load with
        // 0.
        reloadNeeded_ = false;
        refreshAge_ = 60s;
    }
    startTourOfPage(QStringLiteral("share"));
    render();
}

// Opens the agent rules for an active agent, once for each newly signed-in user. The flag is used
// up by the first call whatever its outcome, so a later refresh cannot pull the user away from a
// tab they chose; onDependenciesChanged clears it when another user signs in.
void ReferralCentre::syncAgentRulesTab()
{
    if (std::exchange(agentRulesChecked_, true))
        return;
    if (isActiveAgent() && !translated(QStringLiteral("rule_agent_body")).isEmpty())
        rulesTabs_->setCurrentIndex(1);
}

// Runs after the options were refreshed. Options are compared by id, so a choice survives when the
// new list still has it. Otherwise the first option is taken, or none if the list is empty, and
// the redraw shows or hides the submit button to match.
void ReferralCentre::keepWithdrawalSelection()
{
    const auto user = provided(services_.user);
    const QList<WithdrawalOption> options = user ? user->lists().withdrawalOptions : QList<WithdrawalOption>();
    const bool kept = selectedWithdrawalOption_
        && std::any_of(options.begin(), options.end(),
                       [this](const WithdrawalOption& option) { return option.id == selectedWithdrawalOption_->id; });
    if (kept)
        return;
    selectedWithdrawalOption_ = options.isEmpty() ? std::nullopt : std::optional<WithdrawalOption>(options.first());
    render();
}

// Sets the fixed labels and leaves the composed texts, such as the option lists, the rules and the
// agent card, to render at the end. Tab 1 of the points card and the withdraw labels exist when
// withdrawing is enabled, hence the two tests.
void ReferralCentre::retranslate()
{
    frame_->setTitle(text("share_title"));
    header_->setText(text("share_header"));
    shareCodeLabel_->setText(text("share_code"));
    shareButton_->setText(text("share_button"));
    balanceLabel_->setText(text("balance_point"));
    pointsTabs_->setTabText(0, text("redeem_plan_label"));
    if (withdrawEnabled_)
        pointsTabs_->setTabText(1, text("withdraw_label"));
    planLabel_->setText(text("plan_select_label"));
    plans_->setPlaceholderText(optionalText("placeholder_plan_select"));
    redeemPass_->setText(text("redeem_pass"));
    sendToFriend_->setText(text("send_to_friend"));
    if (withdrawEnabled_) {
        walletLabel_->setText(text("usdt_wallet_addr"));
        withdrawLabel_->setText(text("withdraw_select_label"));
        options_->setPlaceholderText(optionalText("placeholder_withdraw_select"));
        withdrawSubmit_->setText(text("withdraw_submit"));
    }
    rulesTabs_->setTabText(0, text("rule_normal_tab"));
    rulesTabs_->setTabText(1, text("rule_agent_tab"));
    historyButton_->setText(text("history_button"));
    render();
}

// Can be called at any time after construction and as often as needed. The tab bars and drop-down
// lists are moved under signal blockers, so a redraw does not set off the handlers that would call
// render again.
void ReferralCentre::render()
{
    renderReferral();
    renderPoints();
    renderRules();
    renderAgent();
}

void ReferralCentre::renderReferral()
{
    qrBlock_->setVisible(userId_.has_value());
    const QString qrHeader = optionalText("share_qr_code_header");
    qrHeader_->setText(qrHeader);
    qrHeader_->setVisible(!qrHeader.isEmpty());
    shareCode_->setText(userId_.value_or(QString()));
    const QString link = referralLinkText();
    // Model changes come often, so the code is drawn again only when the link differs. An empty
    // link leaves the holder empty, fails the count test and ends at the return below.
    if (link == qrLink_ && qrHolder_->count() > 0)
        return;
    qrLink_ = link;
    clearColumn(qrHolder_);
    if (link.isEmpty())
        return;
    QLabel* code = qrCodeLabel(link, 180, QrCodeStyle{}, QStringLiteral("share_qr_code"));
    // Without a pixmap the link itself is shown as text. It takes over the same place, alignment
    // and accessible name, so the code below treats both labels alike.
    if (code->pixmap().isNull()) {
        delete code;
        code = plainLabel(link, QStringLiteral("share_qr_fallback"), QStringLiteral("font-weight: bold;"));
    }
    code->setAccessibleName(QStringLiteral("qr code"));
    code->setAlignment(Qt::AlignCenter);
    qrHolder_->addWidget(code, 0, Qt::AlignHCenter);
}

void ReferralCentre::renderPoints()
{
    balance_->setText(QString::number(pointsBalance_));
    {
        const QSignalBlocker quiet(pointsTabs_);
        // Keeps the index within the existing tabs: with withdrawing disabled there is one tab, so
        // a stored index of 1 becomes 0. The stored index itself is left alone.
        pointsTabs_->setCurrentIndex(std::min(pointsTabIndex_, pointsTabs_->count() - 1));
    }
    const bool withdrawing = withdrawEnabled_ && pointsTabIndex_ == 1;
    pointsForms_->setCurrentIndex(withdrawing ? 1 : 0);
    renderPlans();
    if (withdrawEnabled_)
        renderWithdrawal();
}

// Rebuilds shownPlans_, the list that the rows of the drop-down refer to, so labels and records
// have to be made together here. Without an earlier choice the first plan is selected as soon as
// the store has one.
void ReferralCentre::renderPlans()
{
    const auto store = AppModels::instance().store();
    shownPlans_ = store ? store->pointPlans() : QList<PlanRecord>();
    if (!selectedPlan_ && !shownPlans_.isEmpty())
        selectedPlan_ = shownPlans_.first();
    // A choice the reloaded list no longer holds stays chosen and listed.
    if (selectedPlan_ && !shownPlans_.contains(*selectedPlan_))
        shownPlans_.append(*selectedPlan_);
    QStringList labels;
    for (const PlanRecord& plan : shownPlans_)
        labels.append(planOptionLabel(plan));
    // The chosen plan is in the list by now, because it was appended if it was missing, so its
    // index is found. With no plan at all the row is -1 and the two buttons are hidden.
    fillChoices(plans_, labels, selectedPlan_ ? int(shownPlans_.indexOf(*selectedPlan_)) : -1);
    redeemPass_->setVisible(selectedPlan_.has_value());
    sendToFriend_->setVisible(selectedPlan_.has_value());
}

void ReferralCentre::renderWithdrawal()
{
    const auto user = provided(services_.user);
    const std::optional<AgentStatus> agent = user ? user->agentStatus() : std::nullopt;
    wallet_->setText(agent && !agent->usdt_wallet_address.isEmpty() ? agent->usdt_wallet_address
                                                                    : text("not_applicable"));
    const QList<WithdrawalOption> options = user ? user->lists().withdrawalOptions : QList<WithdrawalOption>();
    QStringList labels;
    int chosen = -1;
    const QString language = languageOf(services_);
    for (const WithdrawalOption& option : options) {
        // The number of labels before this one is added is the row of this option: at the third
        // option two labels exist, so the row is 2. If no id matches, -1 remains and the
        // placeholder shows.
        if (selectedWithdrawalOption_ && option.id == selectedWithdrawalOption_->id)
            chosen = int(labels.size());
        labels.append(withdrawalOptionLabel(option, language));
    }
    fillChoices(options_, labels, chosen);
    options_->setEnabled(!options.isEmpty());
    // Depends on the choice, not on the list, so after a refresh it is keepWithdrawalSelection
    // that settles whether the button is there.
    withdrawSubmit_->setVisible(selectedWithdrawalOption_.has_value());
    const QString notice = optionalText("withdraw_notice");
    notice_->setText(notice);
    notice_->setVisible(!notice.isEmpty());
}

// Chooses among three sources: the agent rules when they are translated and their tab is open,
// then the configured normal rules, then the built-in texts below. When the agent body is empty
// the tabs are hidden and the normal rules show, even if the stored tab index is still 1.
void ReferralCentre::renderRules()
{
    const QString normalHeader = optionalText("rule_normal_header");
    const QString normalBody = optionalText("rule_normal_body");
    const QString agentHeader = optionalText("rule_agent_header");
    const QString agentBody = optionalText("rule_agent_body");
    const bool agentRules = !agentBody.isEmpty();
    rulesTabs_->setVisible(agentRules);
    {
        const QSignalBlocker quiet(rulesTabs_);
        rulesTabs_->setCurrentIndex(rulesTabIndex_);
    }
    // The rules are built from new on every redraw, so no pointer to a widget in this column may
    // be kept between calls.
    clearColumn(rulesText_);
    const auto rulesText = [this](const QString& header, const QString& body) {
        if (!header.isEmpty()) {
            QLabel* shown = accentLabel(QStringLiteral("rules_header"), true);
            shown->setText(header);
            rulesText_->addWidget(shown);
        }
        rulesText_->addWidget(rulesBody(services_.configValue, body, images_, context_));
    };
    if (agentRules && rulesTabIndex_ == 1) {
        rulesText(agentHeader, agentBody);
        return;
    }
    // An empty body means there is no translation of its own for the normal rules, and the header
    // is then left out with it.
    if (!normalBody.isEmpty()) {
        rulesText(normalHeader, normalBody);
        return;
    }
    // The built-in rules.
    const auto heading = [this](const char* key, bool centred) {
        QLabel* shown = accentLabel(QString::fromLatin1(key), centred);
        shown->setText(text(key));
        rulesText_->addWidget(shown);
    };
    heading("referral_header", true);
    heading("share_method_header", false);
    rulesText_->addWidget(plainLabel(text("share_method_body"), QStringLiteral("share_method_body")));
    heading("point_reward_header", false);
    rulesText_->addWidget(plainLabel(text("point_reward_body"), QStringLiteral("point_reward_body")));
    if (const QString footnote = text("point_reward_footnote"); !footnote.isEmpty())
        rulesText_->addWidget(plainLabel(footnote, QStringLiteral("point_reward_footnote")));
}

// Begins with the inactive look and replaces what differs. An application in review changes the
// glyph and the texts but keeps the alert colours; the active state replaces the colours as well.
void ReferralCentre::renderAgent()
{
    int glyph = inactiveGlyph;
    QColor colour = alertColour();
    QColor ground = alertColour();
    ground.setAlphaF(0.15);
    const char* title = "agent_inactive_title";
    const char* desc = "agent_inactive_desc";
    if (isActiveAgent()) {
        glyph = checkGlyph;
        colour = QColor(0xFF388E3C);
        ground = QColor(0xFFC8E6C9);
        title = "agent_active_title";
        desc = "agent_active_desc";
    } else if (isAgentInReview()) {
        glyph = pendingGlyph;
        title = "agent_pending_title";
        desc = "agent_pending_desc";
    }
    agentBadge_->setText(iconGlyphText(glyph));
    // A radius of 22 is half of the badge's fixed size of 44, which makes it a circle.
    agentBadge_->setStyleSheet(iconFontCss(24, colour)
                               + QStringLiteral(" background: %1; border-radius: 22px;").arg(colourCss(ground)));
    agentTitle_->setText(text(title));
    agentDesc_->setText(text(desc));
    agentButton_->setText(text(isActiveAgent() || isAgentInReview() ? "agent_page_btn" : "become_agent_btn"));
}

// Fades the agent card to the tint or back to its plain colour. A call during a running fade
// continues from the colour on show, so a second highlight causes no jump.
void ReferralCentre::setAgentBackground(bool highlighted)
{
    agentHighlight_ = highlighted;
    QColor target = highlighted ? accentColour() : QColor(cardColourCss());
    if (highlighted)
        target.setAlphaF(0.28);
    // Read before the new start and end are set, because setting them makes the animation compute
    // its current value again.
    const QVariant from = agentFade_->currentValue().isValid() ? agentFade_->currentValue() : QVariant(target);
    agentFade_->stop();
    agentFade_->setStartValue(from);
    agentFade_->setEndValue(target);
    agentFade_->start();
}

// "redeem" and "withdraw" lead to the same card, as they are two tabs of it. An unknown name gives
// null, and scrollToAnchor then does nothing.
QWidget* ReferralCentre::anchorOf(const QString& section) const
{
    if (section == QLatin1String("referral"))
        return referralCard_;
    if (section == QLatin1String("redeem") || section == QLatin1String("withdraw"))
        return pointsCard_;
    if (section == QLatin1String("rules"))
        return rulesCard_;
    if (section == QLatin1String("agent"))
        return agentCard_;
    return nullptr;
}

// Opens the right form first, then scrolls. With withdrawing disabled, "withdraw" changes no tab
// but still scrolls to the points card. The section names come from the route, from the agent
// page's answer and from showReason.
void ReferralCentre::scrollToSection(const QString& section)
{
    if (section == QLatin1String("withdraw") && withdrawEnabled_)
        pointsTabs_->setCurrentIndex(1);
    else if (section == QLatin1String("redeem"))
        pointsTabs_->setCurrentIndex(0);
    // After the next frame, once the tab's form has its height.
    QTimer::singleShot(0, this, [this, section] { scrollToAnchor(section); });
}

void ReferralCentre::scrollToAnchor(const QString& section)
{
    QWidget* anchor = anchorOf(section);
    if (!anchor || !isLivePage(this))
        return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The position is taken within the scrolled content, so the present scroll offset does not
    // matter. A card near the end may lie beyond the last scroll position: at 900 with a maximum
    // of 600, the target is 600.
    const int target = std::clamp(anchor->mapTo(scroll_->widget(), QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
    auto* move = new QPropertyAnimation(bar, "value", this);
    move->setDuration(400);
    move->setEasingCurve(scrollCurve());
    move->setStartValue(bar->value());
    move->setEndValue(target);
    // The highlight waits for the end of the scroll, so that the card is in view when its tint
    // fades in. The page may have been left during either wait, so both steps check it again.
    connect(move, &QPropertyAnimation::finished, this, [this, section] {
        if (section != QLatin1String("agent") || !isLivePage(this))
            return;
        setAgentBackground(true);
        QTimer::singleShot(highlightTime, this, [this] {
            if (isLivePage(this))
                setAgentBackground(false);
        });
    });
    // Each scroll makes its own animation, which deletes itself when it stops; until then the page
    // owns it.
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

// ----- actions -----

bool ReferralCentre::beginAction()
{
    // A second click during a running action ends here. The caller gets false, starts nothing and
    // must not call endAction, which would release the first action's flag.
    if (busy_)
        return false;
    busy_ = true;
    overlay_ = LoadingOverlay::init();
    // Without a root widget there is no place for the overlay, but the action still counts as
    // begun and runs without it.
    if (AppRoot* root = AppRoot::current())
        startDetached(
            [](std::shared_ptr<LoadingOverlay> controller, QWidget* host) -> QCoro::Task<> {
                co_await LoadingOverlay::show(std::move(controller), host);
            }(overlay_, root),
            QStringLiteral("[share] overlay"));
    return true;
}

// Can run twice for one action, from its callback and from the scope guard in runAccountAction.
// The exchange leaves overlay_ null, so the second call has nothing left to hide.
void ReferralCentre::endAction()
{
    busy_ = false;
    if (const std::shared_ptr<LoadingOverlay> overlay = std::exchange(overlay_, nullptr))
        hideLoadingDialog(*overlay);
}

// Gives true when the user is signed in, nothing speaks against the action and the dialog was
// confirmed. The parameters are taken by value because the coroutine goes on after its first wait,
// when a caller's temporaries may be gone.
QCoro::Task<bool> ReferralCentre::confirmAction(QString placement, QString message, QStringList titleKeys,
                                                std::optional<QString> refusal)
{
    // Started before the checks and not waited for, so the content for this placement is being
    // prepared even if the action is refused.
    if (const auto contents = provided(services_.contents))
        startDetached(contents->prepareContentItem(placement), QStringLiteral("[share] content"));
    const auto page = guardPage(this);
    // Comes before the refusal, so a signed-out user is asked for an account instead of being told
    // about missing points.
    if (!signedIn_) {
        co_await showAccountRequiredDialog(this);
        co_return false;
    }
    if (refusal) {
        co_await showWithdrawError(*refusal);
        co_return false;
    }
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return false;
    ConfirmOptions options;
    options.title = translateFirstOf(localeModel(), titleKeys);
    // The message is copied into the builder, which therefore does not depend on this coroutine's
    // variables.
    options.content = {[message] {
        QLabel* shown = plainLabel(message, QStringLiteral("confirm_message"), QStringLiteral("color: black;"));
        shown->setAlignment(Qt::AlignCenter);
        return static_cast<QWidget*>(shown);
    }};
    options.confirmLabel = text("confirm");
    options.cancelLabel = text("cancel");
    auto* dialog = new ConfirmDialog(std::move(options));
    dialog->setObjectName(QStringLiteral("share_confirm_dialog"));
    const std::optional<bool> answer = co_await showDialog(root, dialog);
    // A dialog closed without an answer gives an empty optional, which does not equal true and so
    // counts as a refusal. The page has to exist still as well.
    co_return page&& answer == true;
}

QCoro::Task<> ReferralCentre::startRedeem(QString kind)
{
    // A copy taken before the dialog opens, so the cost in the message, the refusal check and the
    // plan sent afterwards agree even if the selection changes meanwhile.
    const std::optional<PlanRecord> plan = selectedPlan_;
    const int cost = plan ? planPointsCost(*plan) : 0;
    // The kind selects the texts: "store_credit" tries "redeem_store_credit_confirmation_msg" and
    // then "redeem_confirmation_msg". The same value is later passed on with the redeem request.
    const QString kindKey = QStringLiteral("redeem_") + kind;
    const QString message = translateFirstOf(
        localeModel(), {kindKey + QStringLiteral("_confirmation_msg"), QStringLiteral("redeem_confirmation_msg")},
        QString(), nullptr,
        Json{{"points", QString::number(cost).toStdString()},
             {"plan", (plan ? localizedText(plan->name) : QString()).toStdString()},
             {"devices", QString::number(plan ? plan->link : 0).toStdString()}});
    const QStringList titles{kindKey + QStringLiteral("_confirmation_title"),
                             QStringLiteral("redeem_confirmation_title")};
    const auto page = guardPage(this);
    QString placement = QStringLiteral("redeem_point");
    // Worked out from the balance at the click and handed over, so that confirmAction can report
    // it after its sign-in check.
    std::optional<QString> refusal = redeemRefusal(pointsBalance_, cost);
    const bool confirmed = co_await confirmAction(std::move(placement), message, titles, std::move(refusal));
    if (!confirmed || !page)
        co_return;
    QString pid = plan && plan->pid ? *plan->pid : QString();
    PlanRecord chosen = plan.value_or(PlanRecord{});
    co_await page->redeemPoints(std::move(pid), std::move(kind), std::move(chosen));
}

// Runs one account action under the overlay and returns its error message. An empty optional does
// not mean success: it also comes back when a service is missing or another action is running.
// Callers therefore learn of success through a variable that their own callback sets.
QCoro::Task<std::optional<QString>> ReferralCentre::runAccountAction(AccountAction action)
{
    const auto user = provided(services_.user);
    const auto client = provided(services_.client);
    // beginAction has to be the last test, because it sets the busy flag and opens the overlay.
    // Before the others, a missing client would leave both in place with nothing to end them.
    if (!user || !client || !beginAction())
        co_return std::nullopt;
    const auto page = guardPage(this);
    // The overlay closes and the flag clears on every path.
    const auto ended = qScopeGuard([page] {
        if (page)
            page->endAction();
    });
    // The callbacks write to this local by reference, which holds because this coroutine stays
    // suspended until the action has finished. An error without a message becomes an empty string,
    // not an empty optional, so the caller still sees a failure.
    std::optional<QString> failure;
    RewardsActionCallbacks callbacks{
        [page] {
            if (page)
                page->endAction();
        },
        [&failure](std::exception_ptr error) { failure = errorMessageOf(error).value_or(QString()); }};
    // The action receives plain references, kept valid by the shared pointers that this coroutine
    // holds across the wait.
    QCoro::Task<> running = action(*user, *client, std::move(callbacks));
    co_await std::move(running);
    co_return failure;
}

QCoro::Task<> ReferralCentre::redeemPoints(QString pid, QString kind, PlanRecord plan)
{
    const auto page = guardPage(this);
    // Filled by the success callback and read after the wait, so it has to live in this coroutine,
    // which outlasts the action.
    std::optional<Json> reply;
    AccountAction action = [&reply, pid, kind](UserModel& user, ApiClient& client, RewardsActionCallbacks callbacks) {
        RewardsReplyCallback onSuccess = [&reply](const Json& data) { reply = data; };
        // The qualifier is needed: inside the class the plain name finds the member function of
        // the same name instead of the free one.
        return app::redeemPoints(user, client, pid, kind, std::move(onSuccess), std::move(callbacks));
    };
    QCoro::Task<std::optional<QString>> running = runAccountAction(std::move(action));
    const std::optional<QString> failure = co_await std::move(running);
    if (!page)
        co_return;
    // With neither a reply nor a failure, as when another action was already running, no dialog
    // appears.
    if (reply) {
        co_await page->showRedeemSuccess(std::move(kind), *reply, std::move(plan));
    } else if (failure) {
        ReasonDialog shown = redeemFailureDialog(*failure);
        co_await page->showReason(std::move(shown));
    }
}

QCoro::Task<> ReferralCentre::showRedeemSuccess(QString kind, Json reply, PlanRecord plan)
{
    std::optional<StoreCredit> credit;
    if (reply.is_object() && reply.contains("card") && reply["card"].is_object()) {
        // The plan's name goes in first and the card's fields follow, so a "plan_name" in the
        // reply replaces it.
        Json map = Json{{"plan_name", plan.name}};
        for (const auto& [key, value] : reply["card"].items())
            map[key] = value;
        credit = StoreCredit::fromJson(map);
    }
    // The "cardno" of the reply has priority over the number within the card. If neither is there
    // the number stays empty, and the dialog then gets no action label and leads to no gift page.
    QString number;
    if (reply.is_object() && reply.contains("cardno") && !reply["cardno"].is_null())
        number = textOf(reply["cardno"]);
    else if (credit)
        number = credit->number;
    const QString kindKey = QStringLiteral("redeem_") + kind;
    RewardDialog dialog;
    dialog.title =
        translateFirstOf(localeModel(), {kindKey + QStringLiteral("_success"), QStringLiteral("redeem_success")});
    dialog.message = translateFirstOf(localeModel(),
                                      {kindKey + QStringLiteral("_success_msg"), QStringLiteral("redeem_success_msg")},
                                      QString(), nullptr, Json{{"code", number.toStdString()}});
    if (!number.isEmpty())
        dialog.actionLabel = translateFirstOf(
            localeModel(),
            {kindKey + QStringLiteral("_success_action_btn"), QStringLiteral("redeem_success_action_btn")}, QString());
    const auto page = guardPage(this);
    QString name = QStringLiteral("redeem_success_dialog");
    const bool chosen = co_await showSuccessDialog(std::move(dialog), std::move(name));
    if (!page || !chosen || number.isEmpty())
        co_return;
    // The card may be missing although the number is known; the route then gets an invalid
    // QVariant for it and has just the number to go by.
    openRouteWith(QStringLiteral("giftCode"), context_,
                  {{QStringLiteral("card_no"), number},
                   {QStringLiteral("card"), credit ? QVariant::fromValue(*credit) : QVariant()}},
                  QStringLiteral("[share] gift card"));
}

// Follows the same path as startRedeem, with the agent status as a further condition. The option
// and status are copied before the dialog, and without an option the refusal is worked out for 0
// points.
QCoro::Task<> ReferralCentre::startWithdraw()
{
    const auto user = provided(services_.user);
    const std::optional<WithdrawalOption> option = selectedWithdrawalOption_;
    const std::optional<AgentStatus> agent = user ? user->agentStatus() : std::nullopt;
    const std::optional<QString> refusal = withdrawRefusal(agent, pointsBalance_, option ? option->points : 0);
    const auto page = guardPage(this);
    QString placement = QStringLiteral("withdraw");
    QString message = optionalText("withdraw_confirmation_msg");
    QStringList titles{QStringLiteral("withdraw_confirmation_title")};
    const bool confirmed = co_await confirmAction(std::move(placement), std::move(message), std::move(titles), refusal);
    if (!confirmed || !page)
        co_return;
    QString optionId = option ? option->id : QString();
    co_await page->withdrawUsdt(std::move(optionId));
}

QCoro::Task<> ReferralCentre::withdrawUsdt(QString optionId)
{
    const auto page = guardPage(this);
    // The reply's content is not needed, so a flag records that the success callback ran. It tells
    // success from an action that was not started, since both return no failure.
    bool succeeded = false;
    AccountAction action = [&succeeded, optionId](UserModel& user, ApiClient& client,
                                                  RewardsActionCallbacks callbacks) {
        RewardsReplyCallback onSuccess = [&succeeded](const Json&) { succeeded = true; };
        return app::withdrawUsdt(user, client, optionId, std::move(onSuccess), std::move(callbacks));
    };
    QCoro::Task<std::optional<QString>> running = runAccountAction(std::move(action));
    const std::optional<QString> failure = co_await std::move(running);
    if (!page)
        co_return;
    if (succeeded) {
        RewardDialog dialog{text("withdraw_success_title"), text("withdraw_success_msg"), std::nullopt};
        QString name = QStringLiteral("withdraw_success_dialog");
        co_await showSuccessDialog(std::move(dialog), std::move(name));
    } else if (failure) {
        co_await page->showWithdrawError(*failure);
    }
}

// The button's meaning follows the status at the click: an active or pending agent goes to the
// agent page, and anyone else applies.
QCoro::Task<> ReferralCentre::agentAction()
{
    if (!signedIn_) {
        co_await showAccountRequiredDialog(this);
        co_return;
    }
    if (isActiveAgent() || isAgentInReview()) {
        co_await openAgentPage();
        co_return;
    }
    co_await applyForAgent();
}

QCoro::Task<> ReferralCentre::applyForAgent()
{
    const auto page = guardPage(this);
    bool succeeded = false;
    AccountAction action = [&succeeded](UserModel& user, ApiClient& client, RewardsActionCallbacks callbacks) {
        AgentCallback onSuccess = [&succeeded](const std::optional<AgentStatus>&) { succeeded = true; };
        return app::applyForAgent(user, client, std::move(onSuccess), std::move(callbacks));
    };
    QCoro::Task<std::optional<QString>> running = runAccountAction(std::move(action));
    const std::optional<QString> failure = co_await std::move(running);
    if (!page)
        co_return;
    if (succeeded) {
        // The message is put on the root's window instead of this page, because the agent page is
        // opened right after it.
        if (AppRoot* root = AppRoot::current())
            showTransientMessage(root->window(), text("agent_apply_success"), 4000);
        co_await page->openAgentPage();
    } else if (failure) {
        ReasonDialog shown = agentApplyFailureDialog(*failure);
        co_await page->showReason(std::move(shown));
    }
}

QCoro::Task<> ReferralCentre::openAgentPage()
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return;
    const auto page = guardPage(this);
    // The agent page answers with the section to show as it closes.
    const QString route = QStringLiteral("agentPage");
    const QVariant extra = QVariantMap{{QStringLiteral("onBack"), true}};
    const QVariant section = co_await root->router().pushForResult(route, extra);
    // Any result other than a string leaves the page where it is. A string goes through
    // scrollToSection, so "agent" also highlights the card.
    if (page && section.metaType() == QMetaType::fromType<QString>())
        page->scrollToSection(section.toString());
}

// Serves two callers: confirmAction passes a refusal found before the request, for redeeming as
// well as withdrawing, and withdrawUsdt passes the failure message of the request.
QCoro::Task<> ReferralCentre::showWithdrawError(QString reason)
{
    ReasonDialog shown = withdrawReasonDialog(reason);
    co_await showReason(std::move(shown));
}

// Shows the dialog for a reason and, if the user takes up its button, carries out the step that
// belongs to it. Closing the dialog in another way ends here without a step.
QCoro::Task<> ReferralCentre::showReason(ReasonDialog shown)
{
    const auto page = guardPage(this);
    // Copied out first, since parts of `shown` are moved into the dialog call below.
    const ReasonAction action = shown.action;
    QString name = QStringLiteral("share_reason_dialog");
    const bool chosen = co_await showFailureDialog(shown.kind, std::move(shown.dialog), std::move(name));
    if (!page || !chosen)
        co_return;
    switch (action) {
    case ReasonAction::none:
        break;
    case ReasonAction::highlightAgent:
        page->scrollToSection(QStringLiteral("agent"));
        break;
    case ReasonAction::openAgentPage:
        co_await page->openAgentPage();
        break;
    case ReasonAction::showRules:
        if (!translated(QStringLiteral("rule_agent_body")).isEmpty())
            page->rulesTabs_->setCurrentIndex(1);
        // Comes after the tab change, so that the rules have been rebuilt before scrollToAnchor
        // measures where the card lies.
        page->scrollToSection(QStringLiteral("rules"));
        break;
    }
}

}  // namespace app
