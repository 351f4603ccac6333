#pragma once

// The agent page of the route "agentPage": the agent's USDT wallet address
// and contact e-mail, prefilled once from the agent record (or the account's
// e-mail while the record loads) and saved as typed; the server judges
// them. Its buttons lead to the share poster and to the withdrawal section
// of the referral centre: back to the centre that pushed it (the route's
// "onBack"), else to a new one opened on that section.

#include "rewards/rewards_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_page.h"

#include <QString>
#include <qcoro/qcorotask.h>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace app {

class PageFrame;
class RemoteImages;
class RewardButton;

// The two buttons under the form: side by side from 350 points of width
// on, else one above the other. Objects: "agent_buttons",
// "agent_share_button", "agent_withdraw_button" (only when withdrawal is on).
class AgentButtons final : public QWidget {
    Q_OBJECT

public:
    // `largeScreen` as the window's; see `RewardButton`.
    AgentButtons(bool withdrawEnabled, bool largeScreen, QWidget* parent = nullptr);

    QPushButton* share() const { return share_; }
    QPushButton* withdraw() const { return withdraw_; }
    bool sideBySide() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QBoxLayout* row_;
    QPushButton* share_;
    QPushButton* withdraw_ = nullptr;
};

// Objects: "agentPage" (the page), "agent_scroll", "agent_desc", "agent_wallet_label",
// "agent_wallet_field", "agent_email_label", "agent_email_field",
// "agent_save_button" and the buttons of `AgentButtons`.
class AgentPage final : public AppPage {
    Q_OBJECT

public:
    // `returnsSection`: the page that pushed this one waits for a section.
    // The description's HTML loads its images through `images` (none: they fail).
    // The share button opens the poster page on `context`.
    AgentPage(RewardsPageServices services, bool returnsSection, RemoteImages* images, ContextPointer context,
              ApiHostActions hostActions = {}, QWidget* parent = nullptr);

    void retranslate() override;

    QLineEdit* walletField() const { return wallet_; }
    QLineEdit* emailField() const { return email_; }
    AgentButtons* buttons() const { return buttons_; }
    bool withdrawEnabled() const { return withdrawEnabled_; }
    bool busy() const { return busy_; }
    // One save at a time; the two texts go exactly as typed.
    QCoro::Task<> saveAgentInfo();

private:
    // Fills the fields once: from the agent record, else from the account's
    // e-mail while the record loads; waits for a sign-in.
    void loadAgentForm();
    void showDescription();
    void openWithdrawal();

    RewardsPageServices services_;
    bool returnsSection_;
    RemoteImages* images_;
    ContextPointer context_;
    bool withdrawEnabled_;
    bool busy_ = false;
    bool formLoaded_ = false;
    PageFrame* frame_ = nullptr;
    QVBoxLayout* description_;
    QLabel* walletLabel_;
    QLineEdit* wallet_;
    QLabel* emailLabel_;
    QLineEdit* email_;
    RewardButton* save_;
    AgentButtons* buttons_;
};

}  // namespace app
