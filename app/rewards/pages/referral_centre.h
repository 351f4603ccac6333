#pragma once

// The referral centre of the route "share": the share code and the QR code
// of the referral link, the points balance with its redeem and withdraw
// forms, the rules, the way to the points history and the agent status.
// Everything it shows comes from the account model (the user, the agent
// record, the withdrawal options) and the store model (the points plans);
// the page keeps only its view state: the tabs, the two choices, the busy
// flag of the one action that may run, and the agent card's highlight.
//
// Sections ("referral", "redeem", "withdraw", "rules", "agent") name the
// cards `scrollToSection` brings into view; the agent page, pushed from
// here, hands one back as it closes.

#include "rewards/rewards_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/navigation_context.h"
#include "account/user_model.h"
#include "foundation/widgets/app_page.h"
#include "rewards/model/rewards_model.h"
#include "rewards/pages/referral_texts.h"
#include "store/records/store_records.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QVariantAnimation;
class QVBoxLayout;

namespace app {

class LoadingOverlay;
class PageFrame;
class RemoteImages;
class RewardButton;

// Objects: "share" (the page), "share_header", "referral_card" with
// "share_qr_block" ("share_qr_header", "share_qr_code" or
// "share_qr_fallback", "share_code_label", "share_code") and "share_button";
// "points_card" with "points_balance", "points_tabs", "redeem_form"
// ("plan_select", "redeem_pass", "send_to_friend") and "withdraw_form"
// ("withdraw_wallet", "withdraw_select", "withdraw_submit",
// "withdraw_notice"); "rules_card" with "rules_tabs" and "rules_header",
// "rules_body"; "history_button"; "agent_card" with "agent_badge",
// "agent_status_title", "agent_status_desc", "agent_button".
class ReferralCentre final : public AppPage {
    Q_OBJECT

public:
    // The rules' HTML loads its images through `images` (none: they fail);
    // the poster, history and gift pages open on `context`.
    ReferralCentre(RewardsPageServices services, std::optional<QString> scrollTo, RemoteImages* images,
                   ContextPointer context, ApiHostActions hostActions = {}, QWidget* parent = nullptr);
    ~ReferralCentre() override;

    void retranslate() override;

    // Brings a section's card into view over 400 ms; "agent" then
    // highlights the agent card for 1.2 s. "withdraw" (when offered) and
    // "redeem" select their tab first. Another name does nothing.
    void scrollToSection(const QString& section);

    // The buttons' actions: the confirmation, the local check, then one
    // action at a time with the loading overlay.
    QCoro::Task<> startRedeem(QString kind);
    QCoro::Task<> startWithdraw();
    QCoro::Task<> agentAction();
    // The dialog of a refusal's reason, and the way its button leads.
    QCoro::Task<> showWithdrawError(QString reason);

    bool withdrawEnabled() const { return withdrawEnabled_; }
    bool busy() const { return busy_; }
    bool agentHighlighted() const { return agentHighlight_; }
    int pointsTabIndex() const { return pointsTabIndex_; }
    int rulesTabIndex() const { return rulesTabIndex_; }
    int pointsBalance() const { return pointsBalance_; }
    const std::optional<PlanRecord>& selectedPlan() const { return selectedPlan_; }
    const std::optional<WithdrawalOption>& selectedWithdrawalOption() const { return selectedWithdrawalOption_; }
    QString referralLinkText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool isActiveAgent() const;
    bool isAgentInReview() const;
    void onDependenciesChanged();
    void render();
    void renderReferral();
    void renderPoints();
    void renderPlans();
    void renderWithdrawal();
    void renderRules();
    void renderAgent();
    void setAgentBackground(bool highlighted);
    void syncAgentRulesTab();
    void keepWithdrawalSelection();
    QWidget* anchorOf(const QString& section) const;
    void scrollToAnchor(const QString& section);

    // One account action at a time: the busy flag and the overlay while
    // `action` runs (cleared on every path), then the failure's message when
    // it failed; none also when another action was running.
    using AccountAction = std::function<QCoro::Task<>(UserModel&, ApiClient&, RewardsActionCallbacks)>;
    QCoro::Task<std::optional<QString>> runAccountAction(AccountAction action);
    // The confirmation every spending step shares; true to go on.
    QCoro::Task<bool> confirmAction(QString placement, QString message, QStringList titleKeys,
                                    std::optional<QString> refusal);
    QCoro::Task<> redeemPoints(QString pid, QString kind, PlanRecord plan);
    QCoro::Task<> withdrawUsdt(QString optionId);
    QCoro::Task<> applyForAgent();
    QCoro::Task<> openAgentPage();
    QCoro::Task<> showRedeemSuccess(QString kind, Json reply, PlanRecord plan);
    QCoro::Task<> showReason(ReasonDialog shown);
    // Sets `busy` and shows the overlay; false while an action runs.
    bool beginAction();
    void endAction();

    // View state.
    RewardsPageServices services_;
    RemoteImages* images_;
    ContextPointer context_;
    bool withdrawEnabled_;
    int pointsTabIndex_ = 0;
    int rulesTabIndex_ = 0;
    bool agentRulesChecked_ = false;
    bool agentHighlight_ = false;
    std::optional<WithdrawalOption> selectedWithdrawalOption_;
    bool reloadNeeded_ = false;
    bool busy_ = false;
    bool signedIn_ = false;
    int pointsBalance_ = 0;
    std::optional<PlanRecord> selectedPlan_;
    // The rows of the plan list: the points plans, and the choice when the
    // store no longer holds it.
    QList<PlanRecord> shownPlans_;
    std::chrono::milliseconds refreshAge_{60'000};
    // "0" until the first dependency pass; none without a signed-in user.
    std::optional<QString> userId_ = QStringLiteral("0");
    std::optional<QString> scrollTo_;
    bool firstFrameSeen_ = false;
    std::shared_ptr<LoadingOverlay> overlay_;

    PageFrame* frame_ = nullptr;
    QScrollArea* scroll_;
    QLabel* header_;
    QFrame* referralCard_;
    QFrame* qrBlock_;
    QLabel* qrHeader_;
    QVBoxLayout* qrHolder_;
    QString qrLink_;
    QLabel* shareCodeLabel_;
    QLabel* shareCode_;
    RewardButton* shareButton_;
    QFrame* pointsCard_;
    QLabel* balanceLabel_;
    QLabel* balance_;
    QTabBar* pointsTabs_;
    QStackedWidget* pointsForms_;
    QLabel* planLabel_;
    QComboBox* plans_;
    RewardButton* redeemPass_;
    RewardButton* sendToFriend_;
    QLabel* walletLabel_ = nullptr;
    QLabel* wallet_ = nullptr;
    QLabel* withdrawLabel_ = nullptr;
    QComboBox* options_ = nullptr;
    RewardButton* withdrawSubmit_ = nullptr;
    QLabel* notice_ = nullptr;
    QFrame* rulesCard_;
    QTabBar* rulesTabs_;
    QVBoxLayout* rulesText_;
    RewardButton* historyButton_;
    QFrame* agentCard_;
    QLabel* agentBadge_;
    QLabel* agentTitle_;
    QLabel* agentDesc_;
    RewardButton* agentButton_;
    QVariantAnimation* agentFade_;
};

}  // namespace app
