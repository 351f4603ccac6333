/*
 * Shows the agent's form and drives its loading, saving and onward navigation. The constructor
 * builds the widgets, sets their texts through `retranslate`, then listens to the user model and
 * tries to fill the fields; a model change tries again until `formLoaded_` is set. Saving is a
 * coroutine that passes the field texts to `updateAgentInfo` under a loading overlay and then
 * opens a dialog for the result. The asynchronous steps hold a page guard, since the page can be
 * closed while a reply is on its way.
 */
#include "rewards/pages/agent_page.h"

#include "account/user_model.h"
#include "account/widgets/form_field.h"
#include "backend/api_client.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "backend/widgets/html_body_view.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/navigation_context.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/loading_overlay.h"
#include "foundation/widgets/page_frame.h"
#include "rewards/model/rewards_model.h"
#include "rewards/pages/referral_texts.h"
#include "rewards/pages/reward_button.h"
#include "rewards/pages/reward_dialogs.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollArea>

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr int sideBySideWidth = 350;

const LocaleModel& localeModel()
{
    return AppModels::instance().locale();
}
QString text(const char* key)
{
    return translated(QString::fromLatin1(key));
}

QString labelStyle()
{
    return QStringLiteral("font-size: 18px; font-weight: bold; color: %1;").arg(accentCss());
}

RewardButton* agentPageButton(const QString& name, bool largeScreen)
{
    auto* pressed =
        new RewardButton(name, RewardButton::Width::natural, largeScreen,
                         currentTheme().isBrask()
                             ? QStringLiteral("font-weight: bold; background: white; border: none; border-radius: 8px;")
                             : QStringLiteral("font-weight: bold; background: #1F3044; border-radius: 25px;"));
    pressed->setMinimumHeight(50);
    pressed->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return pressed;
}

}  // namespace

// ----- AgentButtons -----

AgentButtons::AgentButtons(bool withdrawEnabled, bool largeScreen, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("agent_buttons"));
    row_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(10);
    share_ = agentPageButton(QStringLiteral("agent_share_button"), largeScreen);
    row_->addWidget(share_);
    // With withdrawal off the button is not made and `withdraw_` stays null, which is why the page
    // tests it before use.
    if (withdrawEnabled) {
        withdraw_ = agentPageButton(QStringLiteral("agent_withdraw_button"), largeScreen);
        row_->addWidget(withdraw_);
    }
}

bool AgentButtons::sideBySide() const
{
    return row_->direction() == QBoxLayout::LeftToRight;
}

void AgentButtons::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The widget's own width decides, not the window's. The page adds margins of 20 on both sides,
    // so a body 390 wide leaves 350 and gives a row, while 389 leaves 349 and gives a column.
    row_->setDirection(event->size().width() >= sideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// ----- AgentPage -----

AgentPage::AgentPage(RewardsPageServices services, bool returnsSection, RemoteImages* images, ContextPointer context,
                     ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), services_(std::move(services)), returnsSection_(returnsSection), images_(images),
      context_(std::move(context)), withdrawEnabled_(withdrawEnabledSetting(services_.configValue))
{
    // The withdrawal setting was read from `services_` after the move, which works because
    // `services_` is declared before `withdrawEnabled_`. It is read once, so a later config change
    // does not add or remove the button.
    setObjectName(QStringLiteral("agentPage"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    // A layout of its own, so that `showDescription` can empty and refill it without disturbing
    // the widgets below.
    description_ = new QVBoxLayout;
    column->addLayout(description_);
    column->addSpacing(20);
    walletLabel_ = plainLabel(QString(), QStringLiteral("agent_wallet_label"), labelStyle());
    column->addWidget(walletLabel_);
    column->addSpacing(8);
    wallet_ = new QLineEdit;
    wallet_->setObjectName(QStringLiteral("agent_wallet_field"));
    column->addWidget(wallet_);
    column->addSpacing(15);
    emailLabel_ = plainLabel(QString(), QStringLiteral("agent_email_label"), labelStyle());
    column->addWidget(emailLabel_);
    column->addSpacing(8);
    email_ = new QLineEdit;
    email_->setObjectName(QStringLiteral("agent_email_field"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addWidget(email_);
    column->addSpacing(20);
    save_ = new RewardButton(QStringLiteral("agent_save_button"), RewardButton::Width::spans, largeScreenOf(services_),
                             QStringLiteral("font-size: 20px; font-weight: bold;"));
    column->addWidget(save_, 0, save_->alignment());
    column->addSpacing(15);
    buttons_ = new AgentButtons(withdrawEnabled_, largeScreenOf(services_));
    column->addWidget(buttons_);
    column->addStretch();
    connect(wallet_, &QLineEdit::returnPressed, email_, [this] { email_->setFocus(); });
    connect(email_, &QLineEdit::returnPressed, this,
            [this] { startDetached(saveAgentInfo(), QStringLiteral("[agent] save")); });
    connect(save_, &QPushButton::clicked, this,
            [this] { startDetached(saveAgentInfo(), QStringLiteral("[agent] save")); });
    connect(buttons_->share(), &QPushButton::clicked, this, [this] {
        OpenRouteOptions options;
        options.replace = true;
        startDetached(openRoute(QStringLiteral("sharePoster"), context_, std::move(options)),
                      QStringLiteral("[agent] poster"));
    });
    if (buttons_->withdraw())
        connect(buttons_->withdraw(), &QPushButton::clicked, this, &AgentPage::openWithdrawal);

    frame_ = new PageFrame(pageScrollArea(body, QStringLiteral("agent_scroll")),
                           titledFrame(text("agent_page_title"), hostActions));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
    // The widgets have to exist by now, since `retranslate` uses the frame, labels and fields
    // without a null test.
    retranslate();
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &AgentPage::loadAgentForm);
    loadAgentForm();
}

void AgentPage::retranslate()
{
    frame_->setTitle(text("agent_page_title"));
    // Rebuilt rather than given a new text, because another language may switch the description
    // between HTML and plain text.
    showDescription();
    walletLabel_->setText(text("usdt_wallet_addr"));
    emailLabel_->setText(translateFirstOf(localeModel(), {"agent_contact_email", "email"}));
    const ThemeBase& theme = currentTheme();
    applyFormFieldDecoration(
        wallet_, nullptr,
        formFieldDecoration(theme,
                            translateKey(localeModel(), QStringLiteral("placeholder_usdt_wallet_addr"), QString())));
    // Appended after the decoration, so it extends the sheet in place by then. The colour reads as
    // #AARRGGBB: DD is 221 of 255, which makes black about 87% opaque.
    wallet_->setStyleSheet(wallet_->styleSheet() + QStringLiteral(" QLineEdit { color: #DD000000; }"));
    applyFormFieldDecoration(
        email_, nullptr,
        formFieldDecoration(
            theme,
            translateFirstOf(localeModel(), {"placeholder_agent_contact_email", "placeholder_email"}, QString())));
    save_->setText(text("save"));
    buttons_->share()->setText(text("go_to_share_btn"));
    if (buttons_->withdraw())
        buttons_->withdraw()->setText(text("agent_withdraw_btn"));
}

void AgentPage::showDescription()
{
    clearColumn(description_);
    const QString desc = text("agent_desc");
    if (looksLikeHtml(services_.configValue, desc)) {
        auto* view = new HtmlBodyView(desc, images_, context_,
                                      {{QStringLiteral("body"),
                                        {{QStringLiteral("text-align"), QStringLiteral("center")},
                                         {QStringLiteral("font-size"), QStringLiteral("16px")}}}});
        view->setObjectName(QStringLiteral("agent_desc"));
        description_->addWidget(view);
        return;
    }
    QLabel* shown = plainLabel(desc, QStringLiteral("agent_desc"), QStringLiteral("font-size: 16px;"));
    shown->setAlignment(Qt::AlignCenter);
    description_->addWidget(shown);
}

void AgentPage::loadAgentForm()
{
    // Once filled, the fields belong to the user: without this test, a later model change would
    // overwrite what was typed.
    if (formLoaded_)
        return;
    const auto user = provided(services_.user);
    if (!user)
        return;
    if (const std::optional<AgentStatus>& agent = user->agentStatus()) {
        wallet_->setText(agent->usdt_wallet_address);
        email_->setText(agent->email);
        formLoaded_ = true;
        return;
    }
    // Leaves `formLoaded_` unset, so a model change after the sign-in can still fill the form.
    if (!user->isSignedIn())
        return;
    email_->setText(user->current() ? user->current()->email.value_or(QString()) : QString());
    // Set before the request starts, because the refresh notifies the model's listeners and this
    // method is one of them; unset, it could start over from inside its own load.
    formLoaded_ = true;
    const auto client = provided(services_.client);
    if (!client)
        return;
    const auto page = guardPage(this);
    // Checks the page guard, as the reply may come after the page has closed. With no agent
    // record, the account's e-mail stays in the field.
    AgentCallback onLoaded = [page](const std::optional<AgentStatus>& agent) {
        if (!page || !agent)
            return;
        page->wallet_->setText(agent->usdt_wallet_address);
        page->email_->setText(agent->email);
    };
    // The shared pointers are parameters, so the coroutine's frame keeps model and client alive
    // while `refreshAgentStatus` uses them by reference. Captures would not do: they live in the
    // lambda object, which is gone after this statement.
    startDetached(
        [](std::shared_ptr<UserModel> model, std::shared_ptr<ApiClient> api, AgentCallback loaded) -> QCoro::Task<> {
            const std::optional<std::chrono::milliseconds> age = 60s;
            co_await refreshAgentStatus(*model, *api, age, std::move(loaded));
        }(user, client, std::move(onLoaded)),
        QStringLiteral("[agent] status"));
}

QCoro::Task<> AgentPage::saveAgentInfo()
{
    const auto user = provided(services_.user);
    const auto client = provided(services_.client);
    // A second click or Enter during a save ends here, as does a save without a model or client.
    if (busy_ || !user || !client)
        co_return;
    busy_ = true;
    const auto page = guardPage(this);
    const std::shared_ptr<LoadingOverlay> overlay = LoadingOverlay::init();
    // Started detached, so the save below does not wait for the overlay. Without a root widget the
    // save goes on uncovered.
    if (AppRoot* root = AppRoot::current())
        startDetached(
            [](std::shared_ptr<LoadingOverlay> controller, QWidget* host) -> QCoro::Task<> {
                co_await LoadingOverlay::show(std::move(controller), host);
            }(overlay, root),
            QStringLiteral("[agent] overlay"));
    // Also passed as `onDone`, so the overlay is told to close before a result dialog opens. It is
    // hidden even when the page is gone; just the flag needs the page.
    const auto ended = [page, overlay] {
        hideLoadingDialog(*overlay);
        if (page)
            page->busy_ = false;
    };
    // The overlay closes and the flag clears on every path.
    const auto guard = qScopeGuard(ended);
    // Both live in this coroutine's frame and are captured by reference, which holds because
    // `updateAgentInfo` is awaited before they are read.
    bool saved = false;
    std::optional<QString> failure;
    // An error without a message still sets `failure`, to an empty text, so the failure dialog
    // opens all the same.
    RewardsActionCallbacks callbacks{
        ended, [&failure](std::exception_ptr error) { failure = errorMessageOf(error).value_or(QString()); }};
    AgentCallback onSuccess = [&saved](const std::optional<AgentStatus>&) { saved = true; };
    QString email = email_->text();
    QString wallet = wallet_->text();
    co_await updateAgentInfo(*user, *client, std::move(email), std::move(wallet), std::move(onSuccess),
                             std::move(callbacks));
    // The page may have been destroyed during the wait; then no dialog follows.
    if (!page)
        co_return;
    // When neither callback has run, both branches are passed over and the save ends without a
    // dialog.
    if (saved) {
        RewardDialog dialog{text("agent_save_success_title"),
                            translateKey(localeModel(), QStringLiteral("agent_save_success_msg"), QString()),
                            std::nullopt};
        QString name = QStringLiteral("agent_save_success_dialog");
        co_await showSuccessDialog(std::move(dialog), std::move(name));
    } else if (failure) {
        RewardDialog dialog{translateFirstOf(localeModel(), {"agent_update_failed_title", "agent_apply_failed_title"}),
                            *failure, std::nullopt};
        QString name = QStringLiteral("agent_save_failed_dialog");
        co_await showFailureDialog(FailureKind::error, std::move(dialog), std::move(name));
    }
}

void AgentPage::openWithdrawal()
{
    AppRoot* root = AppRoot::current();
    // Popping needs a page that waits for a section, a root and something to go back to. If one is
    // missing, a new "share" route is opened with "withdraw" as its scroll target.
    if (returnsSection_ && root && root->router().canPop()) {
        // The referral centre below shows its withdrawal section.
        root->router().pop(QStringLiteral("withdraw"));
        return;
    }
    openRouteWith(QStringLiteral("share"), context_, {{QStringLiteral("scrollTo"), QStringLiteral("withdraw")}},
                  QStringLiteral("[agent] withdrawal"));
}

}  // namespace app
